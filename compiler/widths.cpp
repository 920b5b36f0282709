// Widths in columns of UTF-8 text: decoding, the width table, cuts, the
// contents entry's fields and the template line laid out in columns.

#include "widths.h"

#include <algorithm>
#include <iterator>

#include "folio.h"

namespace {

struct width_range {
    char32_t first, last;
    unsigned char columns;
};

constexpr width_range width_table[] = {
#include "width_table.inc"
};

// The first code point the table lists: every one below takes one column.
constexpr char32_t first_listed = width_table[0].first;

// The bounds a continuation byte must keep: the second byte after E0, ED,
// F0 and F4 is narrower, which rules out overlong forms, surrogates and
// code points above U+10FFFF.
struct lead {
    std::size_t bytes;  // 0: the byte begins no sequence
    char32_t bits;
    unsigned low, high;
};

lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, b & 0x1Fu, 0x80u, 0xBFu};
    if (b >= 0xE0 && b <= 0xEF) return {3, b & 0x0Fu, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu};
    if (b >= 0xF0 && b <= 0xF4) return {4, b & 0x07u, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu};
    return {0, 0, 0, 0};
}

constexpr char_step stray_byte{1, 1};

}  // namespace

int code_point_columns(char32_t cp) {
    if (cp < first_listed) return 1;
    const auto* end = std::end(width_table);
    const auto* r = std::upper_bound(std::begin(width_table), end, cp,
                                     [](char32_t c, const width_range& w) { return c < w.first; });
    // R is the first range that starts after CP; the one before may hold it.
    --r;
    return cp <= r->last ? r->columns : 1;
}

char_step next_char(std::string_view text, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    if (p[0] < 0x80) return stray_byte;
    lead l = lead_of(p[0]);
    if (l.bytes == 0 || text.size() - at < l.bytes) return stray_byte;
    char32_t cp = l.bits;
    unsigned low = l.low, high = l.high;
    for (std::size_t i = 1; i < l.bytes; ++i) {
        if (p[i] < low || p[i] > high) return stray_byte;
        cp = cp << 6 | (p[i] & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {l.bytes, code_point_columns(cp)};
}

std::int64_t text_columns(std::string_view text) {
    std::int64_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++columns;
            ++i;
            continue;
        }
        const char_step c = next_char(text, i);
        columns += c.columns;
        i += c.bytes;
    }
    return columns;
}

column_cut cut_columns(std::string_view text, std::int64_t limit) {
    std::int64_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char_step c = next_char(text, i);
        if (columns + c.columns > limit) {
            // Only a character of two columns can overrun by one.
            const bool space = columns < limit;
            return {i, columns + (space ? 1 : 0), space};
        }
        columns += c.columns;
        i += c.bytes;
    }
    return {text.size(), columns, false};
}

template <class Out>
void write_columns_field(Out& out, const char* text, std::int64_t width, std::int64_t precision, bool left) {
    const std::string_view whole(text);
    column_cut cut{whole.size(), 0, false};
    if (precision < 0)
        cut.columns = text_columns(whole);
    else
        cut = cut_columns(whole, precision);
    if (width < 0) {
        left = true;
        width = -width;
    }
    const std::uint64_t pad = width > cut.columns ? static_cast<std::uint64_t>(width - cut.columns) : 0;
    if (pad && !left) out.fill(' ', pad);
    if (cut.bytes) out.write(text, cut.bytes);
    if (cut.space) out.write(" ", 1);
    if (pad && left) out.fill(' ', pad);
}

template void write_columns_field(gfile&, const char*, std::int64_t, std::int64_t, bool);
template void write_columns_field(body_writer&, const char*, std::int64_t, std::int64_t, bool);

namespace {

std::string_view run_text(const line_layout& l, const template_run& r) {
    return std::string_view(l.work).substr(r.offset, r.length);
}

void add_spaces(column_layout& c, std::uint64_t n) {
    if (n == 0) return;
    if (!c.pieces.empty() && c.pieces.back().length == 0)
        c.pieces.back().spaces += n;
    else
        c.pieces.push_back({nullptr, 0, n});
}

void add_text(column_layout& c, const char* text, std::size_t n) {
    if (n) c.pieces.push_back({text, n, 0});
}

// The characters of run R that show in the columns [from, to): each one
// wholly inside, with the characters of no column that follow it; a space
// for each column inside of one that an edge cuts. A character of no column
// that begins the run shows when the run's first column does.
void show_window(const line_layout& l, const template_run& r, std::int64_t from, std::int64_t to,
                 column_layout& c) {
    const std::string_view text = run_text(l, r);
    std::int64_t at = r.column;
    bool base_shown = from <= at && at < to;
    bool gathering = false;
    std::size_t begun = 0, i = 0;
    while (i < text.size()) {
        const char_step ch = next_char(text, i);
        const bool shown = ch.columns > 0 ? at >= from && at + ch.columns <= to : base_shown;
        if (ch.columns > 0) base_shown = shown;
        if (shown && !gathering) begun = i;
        if (!shown && gathering) add_text(c, text.data() + begun, i - begun);
        gathering = shown;
        const std::int64_t inside = std::min(at + ch.columns, to) - std::max(at, from);
        if (!shown && inside > 0) add_spaces(c, static_cast<std::uint64_t>(inside));
        at += ch.columns;
        i += ch.bytes;
    }
    if (gathering) add_text(c, text.data() + begun, i - begun);
}

// The latest run that covers all of the columns [a, b), or -1.
std::ptrdiff_t shown_over(const line_layout& l, const column_layout& c, std::int64_t a, std::int64_t b) {
    std::ptrdiff_t shown = -1;
    for (std::size_t k = 0; k < l.runs.size(); ++k)
        if (l.runs[k].column <= a && b <= c.ends[k]) shown = static_cast<std::ptrdiff_t>(k);
    return shown;
}

}  // namespace

void place_columns(const line_layout& l, column_layout& c) {
    c.pieces.clear();
    if (l.width <= 0) return;
    c.ends.clear();
    c.cuts.assign({0, l.width});
    for (const template_run& r : l.runs) {
        const std::int64_t end = r.column + text_columns(run_text(l, r));
        c.ends.push_back(end);
        const std::int64_t from = std::max<std::int64_t>(r.column, 0), to = std::min(end, l.width);
        if (from >= to) continue;
        c.cuts.push_back(from);
        c.cuts.push_back(to);
    }
    std::sort(c.cuts.begin(), c.cuts.end());
    c.cuts.erase(std::unique(c.cuts.begin(), c.cuts.end()), c.cuts.end());
    // Neighbouring pieces that one run shows are written as one, so that a
    // cut between them halves none of its characters.
    for (std::size_t k = 0; k + 1 < c.cuts.size();) {
        const std::ptrdiff_t shown = shown_over(l, c, c.cuts[k], c.cuts[k + 1]);
        std::size_t j = k + 1;
        while (j + 1 < c.cuts.size() && shown_over(l, c, c.cuts[j], c.cuts[j + 1]) == shown) ++j;
        if (shown < 0)
            add_spaces(c, static_cast<std::uint64_t>(c.cuts[j] - c.cuts[k]));
        else
            show_window(l, l.runs[static_cast<std::size_t>(shown)], c.cuts[k], c.cuts[j], c);
        k = j;
    }
}
