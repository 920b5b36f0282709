// Number texts: the one advance rule and the lower-case roman conversions.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folio.h"

// Allocations of this test program, counted while `counting` is on: an
// advance that rebuilt its text would make one at every step.
namespace {
bool counting = false;
std::size_t allocations = 0;
}  // namespace

// They replace every form of the program's plain new and delete, so that
// whatever one form allocates another frees (under AddressSanitizer too);
// kept out of line, so that the compiler does not pair them with malloc
// and free.
namespace {
void* counted(std::size_t size) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
}  // namespace
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    // The seven digits in rising order, each worth five times the one before
    // it and the next two times that: 1, 5, 10, 50, 100, 500, 1000. Every
    // other byte, the upper-case letters and byte 0 among them, is worth 0.
    std::int32_t worth[256] = {};
    std::int32_t value = 1;
    const std::string rising = "ivxlcdm";
    for (std::size_t k = 0; k < rising.size(); ++k) {
        worth[static_cast<unsigned char>(rising[k])] = value;
        value *= k % 2 == 0 ? 5 : 2;
    }
    for (int ch = 0; ch < 256; ++ch)
        EXPECT_EQ(roman_digit(static_cast<unsigned char>(ch)), worth[ch]) << "byte " << ch;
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
        // The numeral is both returned and left in OUT, whatever OUT held.
        std::string out = "left over";
        EXPECT_EQ(int_to_roman(out, r.value), r.text);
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

TEST(number_text, long_roman_texts) {
    // Longer than a directive stores: advanced at the tail where the tail
    // is a canonical remainder, by the whole rule where it is not.
    struct row {
        std::string before, after;
    };
    const row rows[] = {
        {"cclxxxviii", "cclxxxix"},
        {"dccclxxxviii", "dccclxxxix"},
        {"mmmmmmmmmm", "mmmmmmmmmmi"},
        {"mmmmmmmmmcmxcix", "mmmmmmmmmm"},
        {"mmmmmmmmmmcm", "mmmmmmmmmmcmi"},
        {"mmmmmmmmmmcmxcviii", "mmmmmmmmmmcmxcix"},
        {"mmmmmmmmmmdccclxxxviii", "mmmmmmmmmmdccclxxxix"},
        {"mmmmmmmmmmcdxcix", "mmmmmmmmmmd"},
        // Tails that are no canonical remainder.
        {"mmmmmmmmmmiiii", "mmmmmmmmmmv"},
        {"mmmmmmmmmmic", "mmmmmmmmmmc"},
        {"iiiiiiiiiiii", "xiii"},
        {"xxxxxxxxxxxxxx", "cxli"},
        {"mmmmmmmmmmdcccccc", "mmmmmmmmmmmci"},
        {"abcdefghijklmnop", "mccclii"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.before);
        std::string text = r.before;
        next_number(text);
        EXPECT_EQ(text, r.after);
        text = r.before;
        next_number_plain(text);
        EXPECT_EQ(text, r.after);
    }
}

namespace {

// Advances START STEPS times with next_number (into GOT) and with the plain
// rule (into WANT), comparing after every step; the first step that
// differs, or -1.
int first_difference(const std::string& start, int steps, std::string& got, std::string& want) {
    got = want = start;
    for (int step = 0; step < steps; ++step) {
        next_number(got);
        next_number_plain(want);
        if (got != want) return step;
    }
    return -1;
}

}  // namespace

TEST(number_text, advances_agree_with_the_plain_rule_across_thousands) {
    // Canonical starts below, at and above the thousands, the remainders
    // that change length, short and long runs of "m", each advanced past
    // at least one thousand.
    const std::int64_t thousands[] = {0, 1, 2, 3, 4, 9, 10, 11, 12, 99, 1000, 20000};
    const std::int64_t remainders[] = {0, 1, 3, 8, 287, 288, 399, 400, 487, 888, 899, 900, 987, 988, 998, 999};
    for (std::int64_t k : thousands)
        for (std::int64_t r : remainders) {
            std::string start, got, want;
            int_to_roman(start, k * 1000 + r);
            if (start.empty()) start.push_back('a');  // the value 0 has no numeral
            int at = first_difference(start, 1100, got, want);
            ASSERT_EQ(at, -1) << "from " << k * 1000 + r << ", after " << at + 1 << " steps: got " << got
                              << ", want " << want;
        }
}

TEST(number_text, advances_agree_with_the_plain_rule_from_any_short_text) {
    // Whatever a directive can store, canonical or not, in every form.
    const char named[][10] = {"iiii", "ic", "xm", "iv-2", "mmmcmxcix", "iix", "mmmmmmmmm", "cmcmcmcmc",
                              "xxxxxxxxx", "ixixixixi", "mcmxcix", "dccclxxx", "999999999", "A", "\xff"};
    std::vector<std::string> starts(std::begin(named), std::end(named));
    const std::string bytes = "mdclxvimmmdcclxvi-aZ1 \xff";
    std::mt19937 rng(1801);
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (auto n = rng() % (number_limit + 1); n > 0; --n) text += bytes[rng() % bytes.size()];
        starts.push_back(text);
    }
    for (const std::string& start : starts) {
        std::string got, want;
        int at = first_difference(start, 1 + static_cast<int>(rng() % 1200), got, want);
        ASSERT_EQ(at, -1) << "from " << testing::PrintToString(start) << ", after " << at + 1
                          << " steps: got " << got << ", want " << want;
    }
}

TEST(number_text, decimal_advances_agree_with_the_plain_rule) {
    // Decimal texts around the carries, with leading zeros, with what
    // follows the digits, and near and past the largest value 64 bits
    // hold, then random digits with and without a tail.
    std::vector<std::string> starts = {"0",
                                       "1",
                                       "8",
                                       "9",
                                       "00",
                                       "09",
                                       "007",
                                       "0099",
                                       "99",
                                       "199",
                                       "909",
                                       "999999999",
                                       "12b",
                                       "9x",
                                       "9 9",
                                       "99999999999999999",
                                       "999999999999999999",
                                       "9999999999999999999",
                                       "18446744073709551614",
                                       "18446744073709551615",
                                       "99999999999999999999",
                                       "123456789012345678901234"};
    std::mt19937 rng(1902);
    const std::string tails = "9ai- \xff";
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        for (auto n = 1 + rng() % 21; n > 0; --n) text += static_cast<char>('0' + rng() % 10);
        if (rng() % 4 == 0) text += tails[rng() % tails.size()];
        starts.push_back(text);
    }
    for (const std::string& start : starts) {
        std::string got, want;
        int at = first_difference(start, 1 + static_cast<int>(rng() % 1200), got, want);
        ASSERT_EQ(at, -1) << "from " << testing::PrintToString(start) << ", after " << at + 1
                          << " steps: got " << got << ", want " << want;
    }
}

TEST(number_text, long_roman_texts_advance_in_place) {
    // Thousands of advances of a numeral of 20000 "m"s, across three
    // thousands: with room for the longest text they reach (three "m"s and
    // a remainder more), the text is changed where it stands and nothing
    // is allocated.
    std::string text, plain;
    int_to_roman(text, 20000 * 1000 + 990);
    plain = text;
    text.reserve(text.size() + 16);
    allocations = 0;
    counting = true;
    for (int i = 0; i < 3000; ++i) next_number(text);
    counting = false;
    EXPECT_EQ(allocations, 0u);
    for (int i = 0; i < 3000; ++i) next_number_plain(plain);
    EXPECT_EQ(text, plain);
}
