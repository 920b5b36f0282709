// Widths in columns. Under "#encoding bytes", the starting rule, a byte is a
// column. Under "#encoding utf-8" a text is read as UTF-8 characters: two
// columns for East Asian Width W or F, none for a combining or format
// character, one for any other (width_table.inc, made by
// tools/width_table.py, lists the code points that do not take one). A byte
// that neither begins nor continues a valid sequence is one column of its
// own. A cut never splits a character; one of two columns that the cut
// would halve gives way to a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class gfile;
class body_writer;
struct line_layout;

// One character of TEXT at AT, or one byte that is no part of a valid
// sequence: its bytes and its columns.
struct char_step {
    std::size_t bytes;
    int columns;
};
char_step next_char(std::string_view text, std::size_t at);

// The columns of code point CP, a valid scalar value: 0, 1 or 2.
int code_point_columns(char32_t cp);

// The columns of TEXT read as UTF-8.
std::int64_t text_columns(std::string_view text);

// The longest start of TEXT, in whole characters, that takes at most LIMIT
// columns (LIMIT >= 0), with the characters of no column that follow it.
// SPACE: the next character takes two columns and only one was left, so a
// space stands in its place, counted in COLUMNS.
struct column_cut {
    std::size_t bytes;
    std::int64_t columns;
    bool space;
};
column_cut cut_columns(std::string_view text, std::int64_t limit);

// write_field (folio.h) counting columns of UTF-8 text: at most PRECISION
// columns of TEXT (all of it when PRECISION is negative), cut by
// cut_columns, then set in WIDTH columns as write_field sets it.
template <class Out>
void write_columns_field(Out& out, const char* text, std::int64_t width, std::int64_t precision = -1,
                         bool left = false);

// An expanded template line in columns, laid out from its runs: bytes of
// the work text (LENGTH > 0), or SPACES spaces.
struct column_piece {
    const char* text;
    std::size_t length;
    std::uint64_t spaces;
};
struct column_layout {
    std::vector<std::int64_t> ends;  // each run's end column
    std::vector<std::int64_t> cuts;
    std::vector<column_piece> pieces;
};
// L's runs, their columns and lengths counted in UTF-8 columns, as the line
// of L.width columns that shows them: later runs over earlier ones, columns
// outside [0, width) dropped, and a character of two columns that an edge
// halves written as a space. Fills C.pieces; none when the width is 0 or
// less.
void place_columns(const line_layout& l, column_layout& c);
