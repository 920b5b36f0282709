// Directive lines: the split into keyword and argument, keyword matching
// and number reading.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "folio.h"

// Only a space, byte 32, ends the keyword, so a tab stays part of it. Nothing after that first
// space is trimmed or split again: "#header   two  " gives the argument "  two  " with its blanks
// at both ends.
TEST(directive_split, keyword_ends_at_the_first_space_only) {
    struct row {
        const char* line;
        const char* keyword;
        std::optional<std::string> arg;  // nullopt: the line has no space
    };
    const row rows[] = {
        {"#page", "page", std::nullopt},
        {"#page ", "page", ""},
        {"#header   two  ", "header", "  two  "},
        {"#pagewidth 80", "pagewidth", "80"},
        {"#page\t3", "page\t3", std::nullopt},
        {"#page\t3 x", "page\t3", "x"},
        {"#", "", std::nullopt},
        {"# any text", "", "any text"},
        {"#a b c", "a", "b c"},
        {"#include \t name ", "include", "\t name "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // split_directive is given writable characters, which a literal must not supply, so each
        // row is split in a copy of its own that lives until the row's checks are done.
        std::string line = r.line;
        split_line s = split_directive(line.data());
        EXPECT_STREQ(s.keyword, r.keyword);
        if (r.arg) {
            // A std::string must not be built from a null pointer, so a missing argument ends the
            // test here.
            ASSERT_NE(s.arg, nullptr);
            EXPECT_EQ(std::string(s.arg), *r.arg);
        } else {
            // Null and the empty text are different answers: "#page" has no argument at all,
            // "#page " has an empty one.
            EXPECT_EQ(s.arg, nullptr);
        }
    }
}

// A prefix must fail in both directions, "toc" against "tocbegin" and the reverse. Case folding
// covers the letters A to Z alone: '@' is 0x40 and '`' is 0x60, so a comparison that just ignored
// 0x20 would wrongly join them.
TEST(directive_split, keyword_match_is_whole_and_ascii_case_blind) {
    struct row {
        const char* keyword;
        const char* name;
        bool matches;
    };
    const row rows[] = {
        {"page", "page", true},
        {"PAGE", "page", true},
        {"Page", "page", true},
        {"pAgEnUmBeR", "pagenumber", true},
        {"pages", "page", false},
        {"pag", "page", false},
        {"", "page", false},
        {"page\t3", "page", false},
        {"toc", "tocbegin", false},
        {"tocbegin", "toc", false},
        // Bytes that differ only in bit 5 but are no letters stay apart.
        {"@", "`", false},
        {"[", "{", false},
        {"\xc1", "\xe1", false},
        {"reM", "rem", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.keyword) + " / " + r.name);
        EXPECT_EQ(keyword_matches(r.keyword, r.name), r.matches);
    }
}

// After the blanks comes at most one sign, then digits up to the first other byte; with no digit
// there the result is 0. Values wrap modulo 4294967296 into 32 signed bits: 4294967302 leaves 6,
// and 99999999999 less 23 times 4294967296 leaves 1215752191.
TEST(directive_numbers, read_number_rules) {
    struct row {
        const char* text;
        std::int32_t value;
    };
    const row rows[] = {
        {"66", 66},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-7", -7},
        {"--7", 0},
        {"+-7", 0},
        {"- 7", 0},
        {"", 0},
        {"abc", 0},
        {"80 columns", 80},
        {"12x3", 12},
        {"0012", 12},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"-2147483648", INT32_MIN},
        {"4294967295", -1},
        {"4294967296", 0},
        {"4294967302", 6},
        {"99999999999", 1215752191},
        {"-4294967297", -1},
        // Only bytes 9 to 13 and 32 are blanks.
        {"\b5", 0},
        {"\x0e" "5", 0},
        {"\x1c" "5", 0},
        {"\xa0" "5", 0},
        {"\x85" "5", 0},
    };
    for (const row& r : rows) {
        // PrintToString escapes control bytes, which keeps the blanks of a failing row readable.
        SCOPED_TRACE(testing::PrintToString(std::string(r.text)));
        EXPECT_EQ(read_number(r.text), r.value);
    }
}

TEST(directive_numbers, read_count_reads_as_read_number_does_but_never_wraps) {
    struct row {
        const char* text;
        // The sign is reported even where no digits follow it, as in "- 3", and for "-0", whose
        // value could not carry it.
        bool negative;
        std::int64_t value;
        // Leading zeros are dropped but one zero stays for "000", which tells a written zero from
        // no number. The digits stay whole even where the value stops at count_cap.
        const char* digits;  // "": none
    };
    const row rows[] = {
        {"3", false, 3, "3"},
        {" \t\n\v\f\r3", false, 3, "3"},
        {"+3", false, 3, "3"},
        {"-3", true, 3, "3"},
        {"3 lines", false, 3, "3"},
        {"0", false, 0, "0"},
        {"-0", true, 0, "0"},
        {"000", false, 0, "0"},
        {"0042", false, 42, "42"},
        {"-0042", true, 42, "42"},
        {"", false, 0, ""},
        {"lines", false, 0, ""},
        {"- 3", true, 0, ""},
        {"+-3", false, 0, ""},
        {"\xa0" "3", false, 0, ""},
        // Where read_number wraps, a count stays large.
        {"4294967298", false, 4294967298, "4294967298"},
        {"2147483648", false, 2147483648, "2147483648"},
        {"1099511627775", false, count_cap - 1, "1099511627775"},
        {"1099511627776", false, count_cap, "1099511627776"},
        {"99999999999999999999999999", false, count_cap, "99999999999999999999999999"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(r.text)));
        count_reading c = read_count(r.text);
        EXPECT_EQ(c.negative, r.negative);
        EXPECT_EQ(c.value, r.value);
        EXPECT_EQ(std::string(c.digits), r.digits);
        // The syntax of read_number: where it does not wrap, the same value.
        if (c.value < INT32_MAX) {
            // The value is a magnitude, so the sign is put back before comparing; below INT32_MAX
            // its negative fits 32 bits too.
            EXPECT_EQ(read_number(r.text), c.negative ? -c.value : c.value);
        }
    }
}

// A tie for the smallest distance gives null, but a keyword farther off does not spoil the
// nearest: "ende" is one edit from end and two from need, so end is suggested.
TEST(directive_keywords, the_nearest_keyword_is_suggested_when_it_alone_is_within_two_edits) {
    struct row {
        const char* keyword;
        const char* nearest;  // null: nothing to suggest
    };
    const row rows[] = {
        {"pagelenght", "pagelength"},    // two neighbours swapped: one edit
        {"PAGELENGHT", "pagelength"},    // in any case
        {"pagelngth", "pagelength"},     // a deletion
        {"pagelengthh", "pagelength"},   // an insertion
        {"tocbgeinn", "tocbegin"},       // a swap and an insertion: two
        {"tcobgeinn", nullptr},          // three
        {"nheader", nullptr},            // as near to header as to noheader
        {"zzz", nullptr},
        {"leftmargin\t4", "leftmargin"},
        {"x", nullptr},
        {"chapternumberchapternumber", nullptr},
        // "need" among the others.
        {"needs", "need"},
        {"nede", "need"},
        {"NEEED", "need"},
        {"nee", "need"},
        {"ned", nullptr},                // one edit from end and from need
        {"ende", "end"},                 // one from end, two from need
        {"pag", "page"},
        {"nedd", "need"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.keyword);
        const char* got = folio::nearest_keyword(r.keyword);
        if (r.nearest) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.nearest);
        } else {
            // The message is streamed only when the check fails, and got is then not null.
            EXPECT_EQ(got, nullptr) << got;
        }
    }
}
