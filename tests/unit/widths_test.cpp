// Widths in UTF-8 columns: the width of a code point against the generated
// table, the decoding of valid and invalid sequences, cuts, the contents
// entry's fields, and template lines laid out in columns against a model
// that writes each character into the cells of the line.

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folio.h"
#include "scratch.h"

namespace {

// One entry of the table: the code points first to last, both included, and the columns each of
// them takes. The members stand in the order in which the included list gives its values.
struct listed_range {
    char32_t first, last;
    int columns;
};
// The included text stands inside the braces, so it has to be a list of initialisers for
// listed_range. Its order and spacing are checked further down, in the walk over every boundary.
constexpr listed_range listed[] = {
#include "width_table.inc"
};

}  // namespace

// Rows come in pairs on either side of an edge where they can, such as 0x02FF and 0x0300 or 0x115F
// and 0x1160, so that a bound off by one shows up. The rows for 0x302A and 0x3099 fix which rule
// wins: a nonspacing mark takes no column even where it is also classed as wide.
TEST(widths, code_points_of_each_class) {
    struct row {
        char32_t cp;
        int columns;
        const char* what;
    };
    const row rows[] = {
        {U'A', 1, "ASCII letter"},
        {0x00E9, 1, "e with acute, precomposed"},
        {0x00AD, 1, "soft hyphen, shown as a hyphen"},
        {0x02FF, 1, "last code point before the combining marks"},
        {0x0300, 0, "combining grave accent (Mn), first listed"},
        {0x036F, 0, "last of the combining diacritical marks"},
        {0x0370, 1, "Greek, after them"},
        {0x0488, 0, "combining Cyrillic hundred thousands sign (Me)"},
        {0x0903, 1, "Devanagari sign visarga (Mc), a spacing mark"},
        {0x093E, 1, "Devanagari vowel sign aa (Mc)"},
        {0x093F, 1, "Devanagari vowel sign i (Mc)"},
        {0x0941, 0, "Devanagari vowel sign u (Mn)"},
        {0x200B, 0, "zero width space (Cf)"},
        {0x200D, 0, "zero width joiner (Cf)"},
        {0xFEFF, 0, "zero width no-break space (Cf)"},
        {0x20DD, 0, "combining enclosing circle (Me)"},
        {0x10FF, 1, "before the Hangul leading jamo"},
        {0x1100, 2, "Hangul choseong kiyeok (W)"},
        {0x115F, 2, "Hangul choseong filler (W)"},
        {0x1160, 1, "Hangul jungseong filler (N)"},
        {0x3000, 2, "ideographic space (F)"},
        {0x302A, 0, "ideographic level tone mark: Mn, though W"},
        {0x3099, 0, "combining kana voiced sound mark: Mn, though W"},
        {0x3042, 2, "hiragana a (W)"},
        {0x4E00, 2, "CJK unified ideograph, first"},
        {0x9FFF, 2, "CJK unified ideographs, last"},
        {0xAC00, 2, "Hangul syllable, first"},
        {0xD7A3, 2, "Hangul syllable, last"},
        {0xD7A4, 1, "after the Hangul syllables"},
        {0xFF01, 2, "fullwidth exclamation mark (F)"},
        {0xFF61, 1, "halfwidth ideographic full stop (H)"},
        {0x1F600, 2, "grinning face (W)"},
        {0x20000, 2, "CJK extension B, first"},
        {0x2FFFD, 2, "plane 2, last W"},
        {0x2FFFE, 1, "plane 2 noncharacter"},
        {0x3FFFD, 2, "plane 3, last W"},
        {0xE0001, 0, "language tag (Cf)"},
        {0xE0100, 0, "variation selector 17 (Mn)"},
        {0x10FFFF, 1, "last code point"},
    };
    for (const row& r : rows) EXPECT_EQ(code_point_columns(r.cp), r.columns) << r.what;
}

// Walks the table once, with the variable "after" holding the first code point behind the range
// last seen. Each range is probed at its ends and middle, each gap at its two ends, so a wrong
// bound on either side fails.
TEST(widths, the_width_function_follows_the_table_at_every_boundary) {
    // A table cut down to a few entries would still pass the loop, having checked next to nothing.
    ASSERT_GT(std::size(listed), 100u);
    // Starting at 0 makes the stretch in front of the first range a gap like the others.
    char32_t after = 0;
    for (std::size_t k = 0; k < std::size(listed); ++k) {
        const listed_range& r = listed[k];
        // The casts make plain integers of the code points, which print as numbers in hex; C++20
        // deletes the output of a char32_t to a narrow stream.
        SCOPED_TRACE(testing::Message() << "range " << std::hex << static_cast<std::uint32_t>(r.first) << ".."
                                         << static_cast<std::uint32_t>(r.last));
        // In order, apart, of width 0 or 2, and none touching one of its own width.
        ASSERT_LE(r.first, r.last);
        ASSERT_TRUE(r.columns == 0 || r.columns == 2);
        if (k > 0) {
            ASSERT_GT(r.first, listed[k - 1].last);
            // Neighbours may touch only when their widths differ, as when a range of 0 runs
            // straight into one of 2. Two of equal width would be one range written as two.
            if (r.first == listed[k - 1].last + 1) {
                ASSERT_NE(r.columns, listed[k - 1].columns);
            }
        }
        EXPECT_EQ(code_point_columns(r.first), r.columns);
        EXPECT_EQ(code_point_columns(r.last), r.columns);
        // For 0x1100 to 0x115F this would probe 0x112F. In a range of one code point all three
        // probes fall on the same one.
        EXPECT_EQ(code_point_columns(r.first + (r.last - r.first) / 2), r.columns);
        // The code points between two ranges take one column.
        if (r.first > after) {
            // Reached only when the gap holds a code point, so first - 1 lies inside it and cannot
            // wrap below 0. A gap of one code point is probed twice.
            EXPECT_EQ(code_point_columns(r.first - 1), 1);
            EXPECT_EQ(code_point_columns(after), 1);
        }
        after = r.last + 1;
    }
    // Behind the last range no further entry closes the gap, so its first code point is checked
    // here.
    EXPECT_EQ(code_point_columns(after), 1);
}

// Looks at the first step from offset 0 only. A sequence that is not valid gives a step of one
// byte and one column, whatever follows, so a caller goes on at the very next byte: E4 B8 followed
// by "x" takes three steps, not one.
TEST(widths, decoding_valid_and_invalid_sequences) {
    struct row {
        const char* bytes;
        std::size_t length;  // of the first step
        int columns;
        const char* what;
    };
    const row rows[] = {
        {"A", 1, 1, "ASCII"},
        {"\t", 1, 1, "a tab, a byte like any other"},
        {"\xC2\x80", 2, 1, "U+0080, the first of two bytes"},
        {"\xC3\xA9", 2, 1, "e acute"},
        {"\xCC\x81", 2, 0, "combining acute"},
        {"\xE4\xB8\xAD", 3, 2, "a CJK ideograph"},
        {"\xE2\x80\x8B", 3, 0, "zero width space"},
        {"\xEF\xBF\xBF", 3, 1, "U+FFFF"},
        {"\xF0\x9F\x98\x80", 4, 2, "an emoji"},
        {"\xF4\x8F\xBF\xBF", 4, 1, "U+10FFFF"},
        {"\x80", 1, 1, "a lone continuation byte"},
        {"\xBF\xBF", 1, 1, "continuation bytes with no lead"},
        {"\xC0\x80", 1, 1, "overlong NUL"},
        {"\xC1\xBF", 1, 1, "overlong, two bytes"},
        {"\xE0\x80\x80", 1, 1, "overlong, three bytes"},
        {"\xE0\x9F\xBF", 1, 1, "overlong U+07FF"},
        {"\xF0\x8F\xBF\xBF", 1, 1, "overlong, four bytes"},
        {"\xED\xA0\x80", 1, 1, "a high surrogate"},
        {"\xED\xBF\xBF", 1, 1, "a low surrogate"},
        {"\xED\x9F\xBF", 3, 1, "U+D7FF, just below the surrogates"},
        {"\xF4\x90\x80\x80", 1, 1, "above U+10FFFF"},
        {"\xF5\x80\x80\x80", 1, 1, "a lead byte of no sequence"},
        {"\xFF", 1, 1, "byte 255"},
        {"\xE4\xB8", 1, 1, "a sequence cut short by the end"},
        {"\xE4\xB8x", 1, 1, "a sequence cut short by a letter"},
        {"\xF0\x9F\x98", 1, 1, "four bytes cut to three"},
    };
    for (const row& r : rows) {
        const char_step s = next_char(r.bytes, 0);
        EXPECT_EQ(s.bytes, r.length) << r.what;
        EXPECT_EQ(s.columns, r.columns) << r.what;
    }
}

// Sums over whole texts. E4 B8 before "a" makes 3 columns, one for each stray byte and one for the
// letter, while a combining accent behind "e" adds nothing, so both spellings of the accented word
// make 4.
TEST(widths, columns_of_texts) {
    struct row {
        std::string text;
        std::int64_t columns;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // AD directly before the letter "a" would be read as one overlong escape.
    const row rows[] = {
        {"", 0},
        {"Title", 5},
        {"Caf\xC3\xA9", 4},
        {"Cafe\xCC\x81", 4},
        {"\xE4\xB8\xAD\xE6\x96\x87", 4},
        {"\xE4\xB8\xAD" "a\xE6\x96\x87", 5},
        {"\xE4\xB8" "a", 3},
        {"\xFF\xFE", 2},
        {"a\xE2\x80\x8B" "b", 2},
    };
    for (const row& r : rows) EXPECT_EQ(text_columns(r.text), r.columns) << testing::PrintToString(r.text);
}

TEST(widths, cuts_never_split_a_character) {
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87";  // two characters of two columns
    struct row {
        std::string text;
        // Counted in columns, not bytes.
        std::int64_t limit;
        // Bytes to keep, columns filled, and whether a space fills the last of them. The space
        // counts among the columns: two wide characters cut at 3 give 3 bytes, 3 columns and a
        // space, that is 2 columns of text and 1 blank.
        column_cut cut;
        const char* what;
    };
    const row rows[] = {
        {"Title", 3, {3, 3, false}, "ASCII"},
        {"Title", 9, {5, 5, false}, "shorter than the limit"},
        {"Title", 0, {0, 0, false}, "limit 0"},
        {cjk, 4, {6, 4, false}, "two wide characters in four columns"},
        {cjk, 3, {3, 3, true}, "the second straddles: a space"},
        {cjk, 1, {0, 1, true}, "the first straddles"},
        {cjk, 2, {3, 2, false}, "one wide character exactly"},
        {"Caf\xC3\xA9!", 4, {5, 4, false}, "a two-byte letter kept whole"},
        {"Caf\xC3\xA9!", 3, {3, 3, false}, "a two-byte letter cut off whole"},
        {"Cafe\xCC\x81!", 4, {6, 4, false}, "the combining mark stays with its letter"},
        {"ab\xE2\x80\x8B" "c", 2, {5, 2, false}, "a zero width space after the cut is kept"},
        {"a\xFF\xFE" "b", 2, {2, 2, false}, "invalid bytes cut one by one"},
        {"a\xE4\xB8" "b", 2, {2, 2, false}, "a truncated sequence cut in its middle"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const column_cut c = cut_columns(r.text, r.limit);
        // Compared member by member, so a failure names the part that is wrong.
        EXPECT_EQ(c.bytes, r.cut.bytes);
        EXPECT_EQ(c.columns, r.cut.columns);
        EXPECT_EQ(c.space, r.cut.space);
    }
}

namespace {

// Writes one field between brackets, which make blanks at either end visible, and returns the
// bytes of the file. The checks are EXPECT because ASSERT returns without a value, which a
// function returning a string cannot do. The file is opened as binary, so no line end is
// translated.
std::string through_columns_field(const char* text, std::int64_t width, std::int64_t precision, bool left) {
    scratch_dir dir;
    gfile f;
    EXPECT_NE(f.open("out.txt", "wb", platform::share_deny_none), nullptr);
    f.write("[", 1);
    write_columns_field(f, text, width, precision, left);
    f.write("]", 1);
    // Closed before it is read back, so that nothing written is still waiting in the buffer.
    EXPECT_EQ(f.close(), 0);
    return read_bytes("out.txt");
}

}  // namespace

// The width pads and the precision cuts, both in columns. The accented word has 4 columns in 5
// bytes, so a width of 6 leaves 2 blanks where counting bytes would leave 1. A precision of -1
// cuts nothing, and a negative width aligns left even when the flag says otherwise.
TEST(widths, contents_fields_in_columns) {
    const char* cafe = "Caf\xC3\xA9";
    const char* cjk = "\xE4\xB8\xAD\xE6\x96\x87";
    struct row {
        const char* text;
        std::int64_t width, precision;
        bool left;
        std::string expected;
        const char* what;
    };
    const row rows[] = {
        {cafe, 6, -1, false, "[  Caf\xC3\xA9]", "right-aligned by columns, not bytes"},
        {cafe, 6, -1, true, "[Caf\xC3\xA9  ]", "left-aligned"},
        {cafe, -6, -1, false, "[Caf\xC3\xA9  ]", "negative width: left-aligned"},
        {cafe, 4, 4, false, "[Caf\xC3\xA9]", "exactly its columns"},
        {cafe, 3, 3, false, "[Caf]", "cut before the two-byte letter"},
        {cjk, 3, 3, false, "[\xE4\xB8\xAD ]", "a wide character straddling the cut: a space"},
        {cjk, 1, 1, false, "[ ]", "the only character straddles"},
        {"\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6", 5, 2, false, "[   \xE2\x80\xA6\xE2\x80\xA6]",
         "a leader of three-byte points cut to two, set right"},
        {"", 3, 3, false, "[   ]", "empty"},
        {cafe, 2, -1, false, "[Caf\xC3\xA9]", "a width never cuts"},
    };
    for (const row& r : rows)
        EXPECT_EQ(through_columns_field(r.text, r.width, r.precision, r.left), r.expected) << r.what;
    // A width beyond every buffer on the way: spaces by columns, then the text.
    const std::string wide = through_columns_field(cjk, 300000, -1, false);
    // The text takes 4 columns but 6 bytes, and the brackets add 2: 299996 spaces and 8 bytes
    // more, 300004 in all.
    EXPECT_EQ(wide.size(), 300000u - 4 + 6 + 2);
    // The text begins behind the opening bracket and the 299996 spaces, at offset 299997.
    EXPECT_EQ(wide.find_first_not_of(' ', 1), 300000u - 4 + 1);
    // The last 8 bytes are one space, the 6 bytes of the text and the closing bracket.
    EXPECT_EQ(wide.substr(wide.size() - 8), std::string(" ") + cjk + "]");
}

namespace {

// The unnamed namespace keeps this type and line_of apart from those of the same names in
// templates_test.cpp, where the text is a plain pointer and columns are bytes.
struct placed {
    int column;
    std::string text;
};

// A line of WIDTH spaces with each text written from its column, which is
// counted in columns: every text here is ASCII and wide characters, the
// wide ones given as their column count in spaces first.
std::string line_of(int width, std::vector<placed> texts) {
    // One string for each column, joined at the end, so that a character of several bytes still
    // fills just its own columns.
    std::vector<std::string> cells(static_cast<std::size_t>(width), " ");
    for (const placed& p : texts) {
        std::size_t column = static_cast<std::size_t>(p.column);
        for (std::size_t i = 0; i < p.text.size();) {
            const char_step c = next_char(p.text, i);
            // Nothing checks the column: a text has to fit the line, and a wide character may not
            // begin in the last cell. Texts that overlap half a wide character are not repaired
            // either, so rows of that kind spell out the line they expect.
            cells[column] = p.text.substr(i, c.bytes);
            // Emptied rather than left a space, or the joined line would be one column too wide.
            if (c.columns == 2) cells[column + 1] = "";
            column += static_cast<std::size_t>(c.columns);
            i += c.bytes;
        }
    }
    std::string line;
    for (const std::string& c : cells) line += c;
    return line;
}

}  // namespace

// Each row goes through both expand_template and write_template, which must agree but for the line
// end.
TEST(widths, template_lines_in_columns) {
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87";  // two columns each
    struct row {
        const char* what;
        int page_width, left_margin, right_margin;
        std::string tmpl;
        std::string expected;
        std::string chapter = "";
    };
    // A centred or right-set tag measures everything behind it, later tags included as plain
    // characters. In the 9000-column row the text behind "<center>" is 4 columns, "<right>" as 7
    // and 1 more, 12 in all, so it starts at 4500 - 6 = 4494. The nine-letter title in 20 columns
    // starts at 10 - 4 = 6, though its 10 bytes would give 5.
    const std::vector<row> rows = {
        {"accented title centred", 20, 0, 0, "<center><chapter>", line_of(20, {{6, "\xC3\x9C" "bersicht"}}),
         "\xC3\x9C" "bersicht"},
        {"CJK title centred", 20, 2, 2, "<center><chapter>", line_of(18, {{6, cjk + cjk}}), cjk + cjk},
        {"CJK right-aligned", 12, 0, 0, "<right>" + cjk, line_of(12, {{8, cjk}})},
        {"left, centre, right", 20, 0, 0, "\xC3\xA9<center>\xC3\xA9<right>\xE2\x80\xA6",
         line_of(20, {{0, "\xC3\xA9"}, {6, "\xC3\xA9"}, {19, "\xE2\x80\xA6"}})},
        {"clipped at the width, whole characters", 6, 0, 0, "ab" + cjk + "cd", line_of(6, {{0, "ab" + cjk}})},
        {"a wide character halved by the width", 5, 0, 0, "ab" + cjk, "ab\xE4\xB8\xAD "},
        {"a wide character halved at column 0", 4, 0, 0, "<right>" + cjk + "x", " \xE6\x96\x87x"},
        {"later text over half a wide character", 4, 0, 0, cjk + "<right>x", "\xE4\xB8\xAD x"},
        {"later text over a wide character's first half", 6, 0, 0, "a" + cjk + "<center>xy",
         "a xy  "},
        {"combining marks take no column", 10, 0, 0, "<right>e\xCC\x81t\xC3\xA9", "       e\xCC\x81t\xC3\xA9"},
        {"invalid bytes one column each", 10, 0, 0, "<right>\xFF\xE4\xB8", "       \xFF\xE4\xB8"},
        {"wide: written straight to the file", 9000, 0, 0, "<center>" + cjk + "<right>\xC3\xA9",
         line_of(9000, {{4494, cjk}, {8999, "\xC3\xA9"}})},
        {"wide: a wide character in the last two columns", 5001, 0, 0, std::string(4999, 'x') + cjk,
         std::string(4999, 'x') + "\xE4\xB8\xAD"},
        {"wide: halved at the width", 5000, 0, 0, std::string(4999, 'x') + cjk, std::string(4999, 'x') + " "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        folio f;
        f.utf8_widths = true;
        f.page_width = r.page_width;
        f.left_margin = r.left_margin;
        f.right_margin = r.right_margin;
        std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", r.chapter.c_str());
        std::string out;
        f.expand_template(out, r.tmpl.c_str());
        EXPECT_EQ(out, r.expected);
        scratch_dir dir;
        gfile file;
        ASSERT_NE(file.open_temporary(), nullptr);
        f.write_template(file, r.tmpl.c_str());
        ASSERT_EQ(file.rewind(), 0);
        std::string written;
        // Long lines come back in pieces of at most 511 bytes and are joined. Appending the buffer
        // as a C string is enough, since no row holds a zero byte.
        char buf[512];
        while (file.read_unit(buf, sizeof buf) >= 0) written += buf;
        EXPECT_EQ(written, r.expected + "\n");
    }
}

namespace {

// The layout in columns the plain way: "<page>", then "<chapter>",
// substituted; each character of the result written into the cells of a
// line of W columns at its column, later ones over earlier ones, a wide
// character into two cells; characters of no column kept with the
// character before them in their run (before the run's first cell when none
// is). A wide character that lost a cell shows a space in the one left.
std::string model_columns(const folio& f, std::string work) {
    auto replace = [&work](const std::string& tag, const std::string& value) {
        // Going on behind the value keeps a tag inside it from being replaced again, and ends the
        // loop when a value holds its own tag. Only lower-case tags are found, the only ones the
        // random pieces contain.
        for (std::size_t p = 0; (p = work.find(tag, p)) != std::string::npos; p += value.size())
            work.replace(p, tag.size(), value);
    };
    replace("<page>", f.page_number);
    replace("<chapter>", f.chapter_title);
    // The line runs from column 0 to the right margin, left margin included; u is the part between
    // the margins. Width 20 with margins of 2 gives w = 18 and u = 16. A negative right margin
    // makes the line wider than the page.
    const std::int64_t w = static_cast<std::int64_t>(f.page_width) - f.right_margin;
    const std::int64_t u = static_cast<std::int64_t>(f.page_width) - f.left_margin - f.right_margin;
    if (w <= 0) return "";
    // What one column shows. The offset in work tells characters apart, even two equal ones side
    // by side, and npos marks a column never written. For a wide character, part says which half
    // the cell holds.
    struct cell {
        std::size_t at = std::string::npos, bytes = 0;  // the character's bytes, with its marks
        int part = 0, columns = 1;
        std::size_t lead = 0, lead_bytes = 0;  // marks that begin the run
    };
    std::vector<cell> cells(static_cast<std::size_t>(w));
    std::int64_t column = f.left_margin;
    // Stays valid while the loop runs, since cells is never resized.
    cell* last = nullptr;  // the cell of the run's last character, when it shows
    // Separates marks that open a run, which wait for its first character, from marks behind a
    // character that is off the line, which are dropped.
    bool based = false;    // the run has had a character of a column
    std::size_t lead_at = 0, lead_bytes = 0;
    for (std::size_t i = 0; i < work.size();) {
        // The length of the tag also tells which one it is; 0 means plain text.
        const std::size_t tag = work.compare(i, 8, "<center>") == 0 ? 8 : work.compare(i, 7, "<right>") == 0 ? 7 : 0;
        if (tag) {
            const std::int64_t rest = text_columns(std::string_view(work).substr(i + tag));
            // The two halves are truncated separately, which is not the same as halving the
            // difference: u = 20 and rest = 9 give 10 - 4 = 6, where (20 - 9) / 2 would give 5.
            // The column may come out negative; characters then advance it unseen until it reaches
            // the line.
            column = tag == 8 ? f.left_margin + u / 2 - rest / 2 : w - rest;
            i += tag;
            // A tag begins a new run, so marks behind it must not join the character before it.
            // The run's own marks start at i, which by now stands behind the tag.
            last = nullptr;
            based = false;
            lead_at = i;
            lead_bytes = 0;
            continue;
        }
        const char_step c = next_char(work, i);
        if (c.columns == 0) {
            // Marks follow their character directly in work, so lengthening its byte count takes
            // them in.
            if (last)
                last->bytes += c.bytes;
            else if (!based)
                lead_bytes += c.bytes;
        } else {
            // Cleared first, because this character may fall off the line, and its marks must not
            // go to the one before.
            last = nullptr;
            based = true;
            for (int p = 0; p < c.columns; ++p) {
                // Each half is clipped on its own. With w = 4, two wide characters and "x" set
                // right start at column -1: the first character loses its left half, its right
                // half lands in column 0 and later turns into a space.
                if (column + p < 0 || column + p >= w) continue;
                cell& k = cells[static_cast<std::size_t>(column + p)];
                // Replaces all the cell held, marks of an earlier character included. Leading
                // marks go with the first half only, so they are not written twice.
                k = {i, c.bytes, p, c.columns, p == 0 ? lead_at : 0, p == 0 ? lead_bytes : 0};
                if (p == 0) last = &k;
            }
            column += c.columns;
            // The leading marks belong to the first character of the run alone, and are lost with
            // it when it is off the line.
            lead_bytes = 0;
        }
        i += c.bytes;
    }
    std::string line;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const cell& c = cells[k];
        if (c.at == std::string::npos) {
            line += ' ';
            continue;
        }
        // Written before the test for a whole character, so leading marks stay even where only a
        // space is left of it.
        if (c.part == 0) line += work.substr(c.lead, c.lead_bytes);
        // A first half is whole only if the next cell holds the second half of the same character,
        // not of an equal one. A second half met here has lost its first and shows a space.
        const bool whole = c.columns == 1 || (c.part == 0 && k + 1 < cells.size() && cells[k + 1].at == c.at &&
                                              cells[k + 1].part == 1);
        if (!whole) {
            line += ' ';
            continue;
        }
        line += work.substr(c.at, c.bytes);
        // The second half was written with the first, so its cell is passed over.
        if (c.columns == 2) ++k;
    }
    return line;
}

}  // namespace

// Random templates of up to six pieces against the model, with bytes that are not valid UTF-8,
// marks that open a run and values that bring tags of their own. Widths are small beside the
// margins, so clipping at both ends and lines of no columns come up too.
TEST(widths, template_lines_agree_with_the_cell_model_on_random_templates) {
    const char* pieces[] = {"<page>", "<chapter>", "<center>", "<right>", "<", "x", "ab", " ",
                            "\xC3\xA9", "\xE4\xB8\xAD", "\xE6\x96\x87", "\xCC\x81", "\xE2\x80\x8B", "\xFF", "\xE4\xB8"};
    const char* values[] = {"", "7", "iv", "\xE4\xB8\xAD\xE6\x96\x87", "Caf\xC3\xA9", "<right>\xE4\xB8\xAD",
                            "e\xCC\x81", "<center>"};
    // The seed is fixed and the standard defines the generator's output, so a failing round comes
    // back on the next run.
    std::mt19937 rng(2424);
    for (int round = 0; round < 20000; ++round) {
        std::string tmpl;
        for (auto k = rng() % 7; k > 0; --k) tmpl += pieces[rng() % std::size(pieces)];
        folio f;
        f.utf8_widths = true;
        f.page_width = static_cast<std::int32_t>(rng() % 30);
        // Cast before the subtraction: the generator's type is unsigned, and taking 3 from a
        // smaller number would wrap. The margin runs from -3 to 8.
        f.left_margin = static_cast<std::int32_t>(rng() % 12) - 3;
        f.right_margin = static_cast<std::int32_t>(rng() % 8) - 2;
        const char* page = values[rng() % std::size(values)];
        const char* chapter = values[rng() % std::size(values)];
        f.page_number = page;
        std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", chapter);
        std::string out;
        f.expand_template(out, tmpl.c_str());
        ASSERT_EQ(out, model_columns(f, tmpl))
            << "template " << testing::PrintToString(tmpl) << ", page " << testing::PrintToString(std::string(page))
            << ", chapter " << testing::PrintToString(std::string(chapter)) << ", width " << f.page_width
            << ", margins " << f.left_margin << " " << f.right_margin;
        // ASCII lines are the same under either rule.
        auto ascii = [](std::string_view t) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and pass as ASCII.
            for (char c : t)
                if (static_cast<unsigned char>(c) >= 0x80) return false;
            return true;
        };
        // The values count as well as the template, since they become part of the line.
        if (ascii(tmpl) && ascii(page) && ascii(chapter)) {
            std::string bytes;
            // Each round makes its own folio, so the switch to byte widths does not reach the next
            // one.
            f.utf8_widths = false;
            f.expand_template(bytes, tmpl.c_str());
            ASSERT_EQ(out, bytes) << testing::PrintToString(tmpl);
        }
    }
}
