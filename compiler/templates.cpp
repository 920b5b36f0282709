// Template expansion: "<page>" and "<chapter>" substituted in a work copy,
// then the text laid out from the left margin, with "<center>" and "<right>"
// moving the write position. The line is a window of the output width.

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

void folio::lay_out(const char* tmpl) {
    line_layout& l = layout;
    const std::string_view text(tmpl);
    l.runs.clear();
    std::int32_t w = wrap(static_cast<std::int64_t>(page_width) - right_margin);
    std::int32_t u = wrap(static_cast<std::int64_t>(page_width) - left_margin - right_margin);
    l.width = w;

    std::int64_t column = left_margin;
    std::size_t start = 0;
    auto close_run = [&](std::size_t end) {
        if (end > start) l.runs.push_back({column, start, end - start});
    };
    // Every tag begins with "<": a line without one (a rule, an empty
    // footer) is its own text at the left margin.
    if (find_short(text, '<') == std::string_view::npos) {
        l.work.assign(text);
        close_run(l.work.size());
        return;
    }

    const std::string& page = in_toc ? toc_page_number : page_number;
    const char* chapter = in_toc ? toc_chapter_title : chapter_title;
    auto place = [&](std::size_t at, std::size_t tag) {
        close_run(at);
        at += tag;
        // R counts everything after the tag, later tags included.
        std::int64_t rest = static_cast<std::int64_t>(l.work.size() - at);
        column = tag == 8 ? static_cast<std::int64_t>(left_margin) + u / 2 - rest / 2 : static_cast<std::int64_t>(w) - rest;
        start = at;
    };

    // The usual template: each "<" begins one of the four tags, and the
    // values hold none, so no substitution can make or break a tag and the
    // line is built in one pass, exactly as the substitutions would build it.
    if (find_short(page, '<') == std::string_view::npos && !std::strchr(chapter, '<')) {
        l.work.clear();
        l.tags.clear();
        std::size_t p = 0;
        for (std::size_t lt; (lt = find_short(text, '<', p)) != std::string_view::npos;) {
            l.work.append(text.substr(p, lt - p));
            if (matches_at(text, lt, "<page>")) {
                l.work.append(page);
                p = lt + 6;
            } else if (matches_at(text, lt, "<chapter>")) {
                l.work.append(chapter);
                p = lt + 9;
            } else if (std::size_t tag = matches_at(text, lt, "<center>") ? 8 : matches_at(text, lt, "<right>") ? 7 : 0) {
                l.tags.push_back({l.work.size(), tag});
                l.work.append(text.substr(lt, tag));
                p = lt + tag;
            } else {
                p = std::string_view::npos;  // a "<" of the text's own
                break;
            }
        }
        if (p != std::string_view::npos) {
            l.work.append(text.substr(p));
            for (const auto& [at, tag] : l.tags) place(at, tag);
            close_run(l.work.size());
            return;
        }
    }
    l.work.assign(text);

    replace_all(l.work, "<page>", page);
    replace_all(l.work, "<chapter>", chapter);

    const std::string& work = l.work;
    std::size_t i = 0;
    while ((i = work.find('<', i)) != std::string::npos) {
        std::size_t tag = matches_at(work, i, "<center>") ? 8 : matches_at(work, i, "<right>") ? 7 : 0;
        if (!tag) {
            ++i;
            continue;
        }
        place(i, tag);
        i += tag;
    }
    close_run(work.size());
}

template <class Sink>
void folio::emit_layout(Sink&& sink) {
    line_layout& l = layout;
    if (l.width <= 0) return;
    if (l.runs.size() <= 1) {
        // One run or none, the usual line: spaces, its visible part, spaces.
        std::int64_t a = l.width, b = l.width;
        if (!l.runs.empty()) {
            const template_run& r = l.runs.front();
            a = std::max<std::int64_t>(r.column, 0);
            b = std::min<std::int64_t>(r.column + static_cast<std::int64_t>(r.length), l.width);
            if (a >= b) a = b = l.width;
        }
        if (a > 0) sink.spaces(static_cast<std::uint64_t>(a));
        if (b > a) {
            const template_run& r = l.runs.front();
            sink.text(l.work.data() + r.offset + static_cast<std::size_t>(a - r.column), static_cast<std::size_t>(b - a));
        }
        if (l.width > b) sink.spaces(static_cast<std::uint64_t>(l.width - b));
        return;
    }
    // Runs that follow one another from left to right without overlapping,
    // the usual header with text at the left and the right, are written in
    // order with the spaces between them.
    std::int64_t at = 0;
    bool in_order = true;
    for (const template_run& r : l.runs) {
        std::int64_t a = std::max<std::int64_t>(r.column, 0);
        std::int64_t b = std::min<std::int64_t>(r.column + static_cast<std::int64_t>(r.length), l.width);
        if (a < b && a < at) {
            in_order = false;
            break;
        }
        if (a < b) at = b;
    }
    if (in_order) {
        at = 0;
        for (const template_run& r : l.runs) {
            std::int64_t a = std::max<std::int64_t>(r.column, 0);
            std::int64_t b = std::min<std::int64_t>(r.column + static_cast<std::int64_t>(r.length), l.width);
            if (a >= b) continue;
            if (a > at) sink.spaces(static_cast<std::uint64_t>(a - at));
            sink.text(l.work.data() + r.offset + static_cast<std::size_t>(a - r.column), static_cast<std::size_t>(b - a));
            at = b;
        }
        if (l.width > at) sink.spaces(static_cast<std::uint64_t>(l.width - at));
        return;
    }
    l.cuts.assign({0, l.width});
    for (const template_run& r : l.runs) {
        std::int64_t a = std::max<std::int64_t>(r.column, 0);
        std::int64_t b = std::min<std::int64_t>(r.column + static_cast<std::int64_t>(r.length), l.width);
        if (a < b) {
            l.cuts.push_back(a);
            l.cuts.push_back(b);
        }
    }
    std::sort(l.cuts.begin(), l.cuts.end());
    l.cuts.erase(std::unique(l.cuts.begin(), l.cuts.end()), l.cuts.end());
    for (std::size_t k = 0; k + 1 < l.cuts.size(); ++k) {
        std::int64_t a = l.cuts[k], b = l.cuts[k + 1];
        // The latest run covering a column is the one that shows there.
        const template_run* shown = nullptr;
        for (const template_run& r : l.runs)
            if (r.column <= a && b <= r.column + static_cast<std::int64_t>(r.length)) shown = &r;
        if (shown)
            sink.text(l.work.data() + shown->offset + static_cast<std::size_t>(a - shown->column),
                      static_cast<std::size_t>(b - a));
        else
            sink.spaces(static_cast<std::uint64_t>(b - a));
    }
}

const char* folio::expand_template(std::string& out, const char* tmpl) {
    struct string_sink {
        std::string& out;
        void text(const char* p, std::size_t n) { out.append(p, n); }
        void spaces(std::uint64_t n) { out.append(static_cast<std::size_t>(n), ' '); }
    };
    out.clear();
    lay_out(tmpl);
    emit_layout(string_sink{out});
    return out.c_str();
}

template <class Out>
void folio::write_template(Out& file, const char* tmpl) {
    struct string_sink {
        std::string& out;
        void text(const char* p, std::size_t n) { out.append(p, n); }
        void spaces(std::uint64_t n) { out.append(static_cast<std::size_t>(n), ' '); }
    };
    struct file_sink {
        Out& file;
        void text(const char* p, std::size_t n) { file.write(p, n); }
        void spaces(std::uint64_t n) { file.fill(' ', n); }
    };
    lay_out(tmpl);
    // A line of usual width is built whole and written with its line end
    // in one call. Only a number text can bring a line feed into it (an
    // advance from a tab makes one; titles come from lines, which end at
    // theirs), and the file's own writing then translates it.
    constexpr std::int64_t built_width = 4096;
    if (layout.width <= built_width) {
        scratch.clear();
        emit_layout(string_sink{scratch});
        const std::string& number = in_toc ? toc_page_number : page_number;
        if (find_short(number, '\n') == std::string_view::npos || !std::memchr(scratch.data(), '\n', scratch.size())) {
            file.write_line(0, scratch.data(), scratch.size());
            return;
        }
        file.write(scratch.data(), scratch.size());
    } else {
        emit_layout(file_sink{file});
    }
    file.write("\n", 1);
}

template void folio::write_template(gfile&, const char*);
template void folio::write_template(body_writer&, const char*);
