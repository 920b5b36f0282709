// Number texts: the one advance rule and the lower-case roman conversions.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "folio.h"

TEST(number_text, next_number_by_first_byte) {
    struct row {
        std::string before, after;
    };
    const row rows[] = {
        // Empty never changes.
        {"", ""},
        // Decimal: the leading digits plus one, whatever follows dropped.
        {"007", "8"},
        {"9", "10"},
        {"99", "100"},
        {"0", "1"},
        {"12b", "13"},
        {"1a", "2"},
        {"999999999", "1000000000"},
        {"1000000000", "1000000001"},
        // Lower-case roman, non-digits counting 0.
        {"i", "ii"},
        {"iv", "v"},
        {"viii", "ix"},
        {"ix", "x"},
        {"x", "xi"},
        {"xxxix", "xl"},
        {"xlix", "l"},
        {"cmxcix", "m"},
        {"mcmxcix", "mm"},
        {"mmmcmxcix", "mmmm"},
        {"iv-2", "v"},
        {"a", "i"},
        {"z", "i"},
        {"a1", "i"},
        {"cclxxxvii", "cclxxxviii"},  // grows past nine characters
        // Any other first byte: that byte plus one, the rest unchanged.
        {"A", "B"},
        {"Z", "["},
        {"A1", "B1"},
        {"A-1", "B-1"},
        {"I", "J"},
        {"-1", ".1"},
        {" 5", "!5"},
        {"/5", "05"},
        {"`", "a"},
        {"{", "|"},
        {"\xe9", "\xea"},
        {"\xff", ""},
        {"\xff" "12", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.before));
        std::string text = r.before;
        next_number(text);
        EXPECT_EQ(text, r.after);
    }
}

TEST(number_text, roman_digit_values) {
    const std::string digits = "cdilmvx";
    const std::int32_t values[] = {100, 500, 1, 50, 1000, 5, 10};
    for (int ch = 0; ch < 256; ++ch) {
        std::size_t at = ch == 0 ? std::string::npos : digits.find(static_cast<char>(ch));
        std::int32_t expected = at == std::string::npos ? 0 : values[at];
        EXPECT_EQ(roman_digit(static_cast<unsigned char>(ch)), expected) << "byte " << ch;
    }
}

TEST(number_text, roman_to_int_rows) {
    struct row {
        const char* text;
        std::int64_t value;
    };
    const row rows[] = {
        {"", 0},         {"i", 1},          {"ii", 2},      {"iv", 4},    {"iiii", 4},
        {"ic", 99},      {"iix", 10},       {"xm", 990},    {"mmmm", 4000}, {"x-v", 15},
        {"vx", 5},       {"xlix", 49},      {"cmxcix", 999}, {"mcmxcix", 1999}, {"abc", 100},
        {"IV", 0},       {"-1", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(roman_to_int(r.text), r.value);
    }
}

TEST(number_text, int_to_roman_rows) {
    struct row {
        std::int64_t value;
        const char* text;
    };
    const row rows[] = {
        {0, ""},       {-1, ""},         {-4000, ""},     {1, "i"},      {4, "iv"},
        {9, "ix"},     {14, "xiv"},      {40, "xl"},      {49, "xlix"},  {90, "xc"},
        {400, "cd"},   {900, "cm"},      {288, "cclxxxviii"}, {888, "dccclxxxviii"},
        {1999, "mcmxcix"}, {3999, "mmmcmxcix"}, {4000, "mmmm"}, {4001, "mmmmi"}, {12345, "mmmmmmmmmmmmcccxlv"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        std::string out = "left over";
        std::string& back = int_to_roman(out, r.value);
        EXPECT_EQ(&back, &out);
        EXPECT_EQ(out, r.text);
    }
}

TEST(number_text, roman_forms_agree_over_a_range) {
    // Writing then reading gives the value back, and advancing a written
    // numeral gives the next one.
    for (std::int64_t n = 1; n <= 5000; ++n) {
        std::string text, next;
        int_to_roman(text, n);
        ASSERT_EQ(roman_to_int(text), n) << text;
        next_number(text);
        ASSERT_EQ(text, int_to_roman(next, n + 1)) << n;
    }
}
