// Template expansion: "<page>" and "<chapter>" substituted in a work copy,
// then the text laid out from the left margin, with "<center>" and "<right>"
// moving the write position. The line is a window of the output width.
//
// Header, footer and heading lines are written for every page, and on
// short pages their layout is a large share of the run. Each line of those
// lists keeps its layout and line in a slot, with what they were made
// from: the template, the geometry, the page text and the chapter title
// shown (of the body or the contents, by the mode). The inputs are compared
// at each use, so no directive has to know of the slots. A new page text as
// long as the old one is written over it in place: the runs keep their
// places. expand_template lays out afresh every time, the plain twin.
//
// Under "#encoding utf-8" the rests are measured and the window cut in
// columns of UTF-8 characters (widths.h).

#include <algorithm>
#include <cstring>

#include "folio.h"

namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool matches_at(std::string_view text, std::size_t pos, std::string_view pattern) {
    if (text.size() - pos < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (lower(static_cast<unsigned char>(text[pos + i])) != lower(static_cast<unsigned char>(pattern[i])))
            return false;
    return true;
}

// The first C in TEXT from FROM on: templates and number texts are a few
// dozen bytes at most, shorter than a library search costs to start.
std::size_t find_short(std::string_view text, char c, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == c) return i;
    return std::string_view::npos;
}

}  // namespace

std::size_t find_nocase(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty() ? std::string::npos : 0;
    if (text.size() < pattern.size()) return std::string::npos;
    // Only a position that holds the pattern's first character, in either
    // case, is compared further; the tags all begin with "<", found by search.
    const unsigned char first = lower(static_cast<unsigned char>(pattern[0]));
    const unsigned char other = first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - 'a' + 'A') : first;
    const std::size_t starts = text.size() - pattern.size() + 1;
    if (first == other) {
        for (std::size_t pos = 0; pos < starts; ++pos) {
            const void* hit = std::memchr(text.data() + pos, first, starts - pos);
            if (!hit) break;
            pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
            if (matches_at(text, pos, pattern)) return pos;
        }
        return std::string::npos;
    }
    for (std::size_t pos = 0; pos < starts; ++pos) {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if ((c == first || c == other) && matches_at(text, pos, pattern)) return pos;
    }
    return std::string::npos;
}

bool replace_all(std::string& text, std::string_view pattern, std::string_view value) {
    int count = 0;
    std::size_t p = find_nocase(pattern, text);
    while (p != std::string::npos) {
        // The occurrence is at P: replaced there without a second search.
        text.replace(p, pattern.size(), value);
        // Resume behind the value: a tag inside it is never expanded again.
        p += value.size();
        ++count;
        std::size_t next = find_nocase(pattern, std::string_view(text).substr(p));
        p = next == std::string::npos ? next : p + next;
    }
    return count > 0;
}

namespace {

constexpr std::string_view page_tag = "<page>";
constexpr std::string_view chapter_tag = "<chapter>";
constexpr std::string_view center_tag = "<center>";
constexpr std::string_view right_tag = "<right>";

// The length of the "<center>" or "<right>" at POS in TEXT, else 0. Inlined,
// so that the compiler writes the tag with a move of its known length.
[[gnu::always_inline]] inline std::size_t move_tag_at(std::string_view text, std::size_t pos) {
    if (matches_at(text, pos, center_tag)) return center_tag.size();
    return matches_at(text, pos, right_tag) ? right_tag.size() : 0;
}

// The usual template: each "<" begins one of the four tags, and the values
// hold none, so no substitution can make or break a tag and the line is
// built in one pass, exactly as the substitutions would build it. Fills
// L's work text and its moves from TEXT; false, leaving them half built,
// at a "<" of the text's own. Where the page text goes is kept in PAGE_AT,
// and whether the chapter title went anywhere in CHAPTER_USED.
bool substitute_in_one_pass(line_layout& l, std::string_view text, const std::string& page, const char* chapter,
                            std::vector<std::size_t>& page_at, bool& chapter_used) {
    l.work.clear();
    l.tags.clear();
    page_at.clear();
    chapter_used = false;
    std::size_t p = 0;
    for (std::size_t lt; (lt = find_short(text, '<', p)) != std::string_view::npos;) {
        l.work.append(text.substr(p, lt - p));
        if (matches_at(text, lt, page_tag)) {
            page_at.push_back(l.work.size());
            l.work.append(page);
            p = lt + page_tag.size();
        } else if (matches_at(text, lt, chapter_tag)) {
            l.work.append(chapter);
            chapter_used = true;
            p = lt + chapter_tag.size();
        } else if (std::size_t tag = move_tag_at(text, lt)) {
            l.tags.push_back({l.work.size(), tag});
            l.work.append(text.substr(lt, tag));
            p = lt + tag;
        } else {
            return false;
        }
    }
    l.work.append(text.substr(p));
    return true;
}

// Any template: "<page>" substituted over the whole text, then "<chapter>"
// over the result, then the moves found in what they made.
void substitute_in_turn(line_layout& l, std::string_view text, const std::string& page, const char* chapter) {
    l.work.assign(text);
    replace_all(l.work, page_tag, page);
    replace_all(l.work, chapter_tag, chapter);
    l.tags.clear();
    const std::string& work = l.work;
    std::size_t i = 0;
    while ((i = work.find('<', i)) != std::string::npos) {
        std::size_t tag = move_tag_at(work, i);
        if (!tag) {
            ++i;
            continue;
        }
        l.tags.push_back({i, tag});
        i += tag;
    }
}

// Cuts L's work text into runs at its moves. The text starts at the left
// margin LEFT; behind a move it goes on from the column that puts all that
// follows the tag (later tags included) centred in the usable width U, or
// ending at the line's width W. COLUMNS: the rest is measured in UTF-8
// columns (widths.h), else in bytes.
void place_runs(line_layout& l, std::int32_t left, std::int32_t w, std::int32_t u, bool columns) {
    l.runs.clear();
    std::int64_t column = left;
    std::size_t start = 0;
    for (const auto& [at, tag] : l.tags) {
        if (at > start) l.runs.push_back({column, start, at - start});
        start = at + tag;
        const std::int64_t rest = columns ? text_columns(std::string_view(l.work).substr(start))
                                          : static_cast<std::int64_t>(l.work.size() - start);
        column = tag == center_tag.size() ? static_cast<std::int64_t>(left) + u / 2 - rest / 2
                                          : static_cast<std::int64_t>(w) - rest;
    }
    if (l.work.size() > start) l.runs.push_back({column, start, l.work.size() - start});
}

// The columns [from, to) of R within a line of WIDTH; none when from >= to.
struct span {
    std::int64_t from, to;
};
[[gnu::always_inline]] inline span visible(const template_run& r, std::int64_t width) {
    return {std::max<std::int64_t>(r.column, 0),
            std::min<std::int64_t>(r.column + static_cast<std::int64_t>(r.length), width)};
}

// Writes the columns S of run R.
template <class Sink>
[[gnu::always_inline]] inline void emit_text(const line_layout& l, const template_run& r, span s, Sink& sink) {
    sink.text(l.work.data() + r.offset + static_cast<std::size_t>(s.from - r.column),
              static_cast<std::size_t>(s.to - s.from));
}

// One run or none, the usual line: spaces, its visible part, spaces.
template <class Sink>
[[gnu::always_inline]] inline void emit_one_run(const line_layout& l, Sink& sink) {
    span s{l.width, l.width};
    if (!l.runs.empty()) {
        s = visible(l.runs.front(), l.width);
        if (s.from >= s.to) s = {l.width, l.width};
    }
    if (s.from > 0) sink.spaces(static_cast<std::uint64_t>(s.from));
    if (s.to > s.from) emit_text(l, l.runs.front(), s, sink);
    if (l.width > s.to) sink.spaces(static_cast<std::uint64_t>(l.width - s.to));
}

// Whether the visible runs follow one another from left to right without
// overlapping, as in the usual header with text at the left and the right.
bool runs_in_order(const line_layout& l) {
    std::int64_t at = 0;
    for (const template_run& r : l.runs) {
        const span s = visible(r, l.width);
        if (s.from >= s.to) continue;
        if (s.from < at) return false;
        at = s.to;
    }
    return true;
}

// Runs in order: each written where it shows, with the spaces between them.
template <class Sink>
[[gnu::always_inline]] inline void emit_in_order(const line_layout& l, Sink& sink) {
    std::int64_t at = 0;
    for (const template_run& r : l.runs) {
        const span s = visible(r, l.width);
        if (s.from >= s.to) continue;
        if (s.from > at) sink.spaces(static_cast<std::uint64_t>(s.from - at));
        emit_text(l, r, s, sink);
        at = s.to;
    }
    if (l.width > at) sink.spaces(static_cast<std::uint64_t>(l.width - at));
}

// The latest run that covers all of the columns [a, b), the one that shows
// there, or null.
const template_run* shown_over(const line_layout& l, std::int64_t a, std::int64_t b) {
    const template_run* shown = nullptr;
    for (const template_run& r : l.runs)
        if (r.column <= a && b <= r.column + static_cast<std::int64_t>(r.length)) shown = &r;
    return shown;
}

// Runs in any order: the line cut at every visible run's ends, and each
// piece written from the run that shows there, or as spaces.
template <class Sink>
void emit_overlapping(line_layout& l, Sink& sink) {
    l.cuts.assign({0, l.width});
    for (const template_run& r : l.runs) {
        const span s = visible(r, l.width);
        if (s.from >= s.to) continue;
        l.cuts.push_back(s.from);
        l.cuts.push_back(s.to);
    }
    std::sort(l.cuts.begin(), l.cuts.end());
    l.cuts.erase(std::unique(l.cuts.begin(), l.cuts.end()), l.cuts.end());
    for (std::size_t k = 0; k + 1 < l.cuts.size(); ++k) {
        const span s{l.cuts[k], l.cuts[k + 1]};
        if (const template_run* shown = shown_over(l, s.from, s.to))
            emit_text(l, *shown, s, sink);
        else
            sink.spaces(static_cast<std::uint64_t>(s.to - s.from));
    }
}

template <class Sink>
void emit_line(line_layout& l, Sink&& sink) {
    if (l.width <= 0) return;
    if (l.runs.size() <= 1)
        emit_one_run(l, sink);
    else if (runs_in_order(l))
        emit_in_order(l, sink);
    else
        emit_overlapping(l, sink);
}

struct string_sink {
    std::string& out;
    void text(const char* p, std::size_t n) { out.append(p, n); }
    void spaces(std::uint64_t n) { out.append(static_cast<std::size_t>(n), ' '); }
};

// A line of usual width is built whole and written with its line end in
// one call; a wider one is written to the file as it is laid out.
constexpr std::int64_t built_width = 4096;

}  // namespace

// TMPL laid out into L under the record's geometry and mode. True when it
// was built in one pass or holds no tag, so that PAGE_AT tells where the
// page text went and CHAPTER_USED whether the chapter title did.
bool folio::lay_out_into(line_layout& l, const char* tmpl, std::vector<std::size_t>& page_at, bool& chapter_used) {
    const std::string_view text(tmpl);
    const std::int32_t w = wrap(static_cast<std::int64_t>(page_width) - right_margin);
    const std::int32_t u = wrap(static_cast<std::int64_t>(page_width) - left_margin - right_margin);
    l.width = w;
    page_at.clear();
    chapter_used = false;
    bool one_pass = true;
    // Every tag begins with "<": a line without one (a rule, an empty
    // footer) is its own text at the left margin.
    if (find_short(text, '<') == std::string_view::npos) {
        l.work.assign(text);
        l.tags.clear();
    } else {
        const std::string& page = in_toc ? toc_page_number : page_number;
        const char* chapter = in_toc ? toc_chapter_title : chapter_title;
        const bool values_tagless = find_short(page, '<') == std::string_view::npos && !std::strchr(chapter, '<');
        if (!values_tagless || !substitute_in_one_pass(l, text, page, chapter, page_at, chapter_used)) {
            substitute_in_turn(l, text, page, chapter);
            one_pass = false;
        }
    }
    place_runs(l, left_margin, w, u, utf8_widths);
    return one_pass;
}

void folio::lay_out(const char* tmpl) {
    std::vector<std::size_t> page_at;
    bool chapter_used = false;
    lay_out_into(layout, tmpl, page_at, chapter_used);
    if (utf8_widths) place_columns(layout, columns);
}

template <class Sink>
void folio::emit_layout(Sink&& sink) {
    if (utf8_widths) {
        if (layout.width <= 0) return;
        for (const column_piece& p : columns.pieces) {
            if (p.length)
                sink.text(p.text, p.length);
            else
                sink.spaces(p.spaces);
        }
        return;
    }
    emit_line(layout, sink);
}

const char* folio::expand_template(std::string& out, const char* tmpl) {
    out.clear();
    lay_out(tmpl);
    emit_layout(string_sink{out});
    return out.c_str();
}

template_slot* folio::slot_for(const char* tmpl) {
    // The lists are rows of one record: TMPL is one of their rows or none.
    const auto row_in = [tmpl](const char (*list)[line_size], int rows) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(tmpl);
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(list[0]);
        if (at < first || at >= first + static_cast<std::uintptr_t>(rows) * line_size) return -1;
        const std::uintptr_t off = at - first;
        return off % line_size == 0 ? static_cast<int>(off / line_size) : -1;
    };
    if (int r = row_in(headers, max_headers); r >= 0) return &template_slots[r];
    if (int r = row_in(footers, max_footers); r >= 0) return &template_slots[max_headers + r];
    if (int r = row_in(headings, max_headings); r >= 0) return &template_slots[max_headers + max_footers + r];
    return nullptr;
}

namespace {

// Whether the line kept in S shows PAGE and CHAPTER as it would be laid out
// now, its template and geometry being the same: a line built in one pass
// shows a value only where the template names it; any other shows both.
bool shows_same_values(const template_slot& s, const std::string& page, const char* chapter) {
    if (!s.tagged) return true;
    const bool page_same = (s.patchable && s.page_at.empty()) || s.page == page;
    const bool chapter_same = (s.patchable && !s.chapter_used) || s.chapter == chapter;
    return page_same && chapter_same;
}

// Whether S's line can take PAGE by writing it over the old page text: the
// line was built in one pass and the new text is as long as the old, so
// that the runs keep their places and lengths; the chapter title it shows
// must be the same.
bool page_patchable(const template_slot& s, const std::string& page, const char* chapter) {
    return s.patchable && s.page.size() == page.size() && (!s.chapter_used || s.chapter == chapter);
}

// Copies what the work text holds at the page texts (each N bytes) to the
// columns of S's line where run R shows them. Only for runs in order, where
// each column shows one run at most.
void copy_page_shown(template_slot& s, const template_run& r, std::size_t n) {
    const span v = visible(r, s.layout.width);
    if (v.from >= v.to) return;
    const std::size_t first = r.offset + static_cast<std::size_t>(v.from - r.column);
    const std::size_t last = r.offset + static_cast<std::size_t>(v.to - r.column);
    for (std::size_t at : s.page_at) {
        const std::size_t a = std::max(at, first), b = std::min(at + n, last);
        if (a < b)
            std::memcpy(s.line.data() + r.column + static_cast<std::int64_t>(a - r.offset), s.layout.work.data() + a,
                        b - a);
    }
}

// The page text PAGE, as long as the old one, written over it in S: in the
// work text, then in the line where it shows; with runs out of order the
// line is written again from the layout.
void patch_page(template_slot& s, const std::string& page) {
    for (std::size_t at : s.page_at) std::memcpy(s.layout.work.data() + at, page.data(), page.size());
    std::memcpy(s.page.data(), page.data(), page.size());
    if (s.layout.runs.size() > 1 && !runs_in_order(s.layout)) {
        s.line.clear();
        emit_line(s.layout, string_sink{s.line});
        return;
    }
    for (const template_run& r : s.layout.runs) copy_page_shown(s, r, page.size());
}

}  // namespace

// Whether S was laid out from TMPL under the record's geometry.
bool folio::slot_frame_holds(const template_slot& s, const char* tmpl) const {
    return s.valid && s.page_width == page_width && s.left_margin == left_margin && s.right_margin == right_margin &&
           s.tmpl == tmpl;
}

// S laid out afresh from TMPL under the record's geometry, mode, page
// number and chapter title.
void folio::fill_slot(template_slot& s, const char* tmpl, const std::string& page, const char* chapter) {
    s.valid = false;
    s.tmpl = tmpl;
    s.page_width = page_width;
    s.left_margin = left_margin;
    s.right_margin = right_margin;
    s.tagged = find_short(s.tmpl, '<') != std::string_view::npos;
    s.patchable = lay_out_into(s.layout, tmpl, s.page_at, s.chapter_used);
    s.page = page;
    s.chapter = chapter;
    s.line.clear();
    emit_line(s.layout, string_sink{s.line});
    s.valid = true;
}

// The line of S for TMPL under the record's geometry, mode, page number and
// chapter title: kept while none of what it shows changes, the new page
// text written over the old one when it is as long and nothing else
// changed (the places and lengths of the runs stay), else laid out afresh.
// The values must hold no "<" when the template does.
const std::string& folio::slot_line(template_slot& s, const char* tmpl) {
    const std::string& page = in_toc ? toc_page_number : page_number;
    const char* chapter = in_toc ? toc_chapter_title : chapter_title;
    const bool frame_holds = slot_frame_holds(s, tmpl);
    if (frame_holds && shows_same_values(s, page, chapter)) return s.line;
    if (frame_holds && page_patchable(s, page, chapter))
        patch_page(s, page);
    else
        fill_slot(s, tmpl, page, chapter);
    return s.line;
}

template <class Out>
void folio::write_template(Out& file, const char* tmpl) {
    struct file_sink {
        Out& file;
        void text(const char* p, std::size_t n) { file.write(p, n); }
        void spaces(std::uint64_t n) { file.fill(' ', n); }
    };
    const std::int32_t w = wrap(static_cast<std::int64_t>(page_width) - right_margin);
    if (w > built_width) {
        lay_out(tmpl);
        emit_layout(file_sink{file});
        file.write("\n", 1);
        return;
    }
    const std::string& number = in_toc ? toc_page_number : page_number;
    const char* chapter = in_toc ? toc_chapter_title : chapter_title;
    // A slot is kept only for values without a "<", where what the line
    // shows follows from the template, the values and the geometry alone.
    // Lines counted in UTF-8 columns are laid out afresh each time: the
    // slots keep lines of the byte rule only.
    template_slot* slot = utf8_widths ? nullptr : slot_for(tmpl);
    if (slot && (find_short(number, '<') != std::string_view::npos || std::strchr(chapter, '<'))) slot = nullptr;
    const std::string* line = &expanded_line;
    if (slot) {
        line = &slot_line(*slot, tmpl);
    } else {
        lay_out(tmpl);
        expanded_line.clear();
        emit_layout(string_sink{expanded_line});
    }
    // Only a number text can bring a line feed into the line (an advance
    // from a tab makes one; titles come from lines, which end at theirs),
    // and the file's own writing then translates it.
    if (find_short(number, '\n') == std::string_view::npos || !std::memchr(line->data(), '\n', line->size())) {
        file.write_line(0, line->data(), line->size());
        return;
    }
    file.write(line->data(), line->size());
    file.write("\n", 1);
}

template void folio::write_template(gfile&, const char*);
template void folio::write_template(body_writer&, const char*);
