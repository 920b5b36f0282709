// Number texts: advanced by one in the form their first byte chooses
// (decimal, lower-case roman, or the next character), never stored as a form.
// A roman page number holds one "m" per thousand, so reading and rewriting
// it whole at every page would make a manual's cost grow with the square of
// its pages: a long roman text is advanced at its tail instead, and a
// decimal one where it stands, beside the plain rule (next_number_plain)
// that the unit tests hold them to.

#include <cstdint>

#include "folio.h"

namespace {

struct roman_piece {
    const char* text;
    std::int64_t value;
    bool repeated;
};

constexpr roman_piece roman_pieces[] = {
    {"m", 1000, true}, {"cm", 900, false}, {"d", 500, true}, {"cd", 400, false}, {"c", 100, true},
    {"xc", 90, false}, {"l", 50, true},    {"xl", 40, false}, {"x", 10, true},   {"ix", 9, false},
    {"v", 5, true},    {"iv", 4, false},   {"i", 1, true},
};

}  // namespace

std::int32_t roman_digit(unsigned char ch) {
    switch (ch) {
        case 'c': return 100;
        case 'd': return 500;
        case 'i': return 1;
        case 'l': return 50;
        case 'm': return 1000;
        case 'v': return 5;
        case 'x': return 10;
        default: return 0;
    }
}

std::int64_t roman_to_int(std::string_view text) {
    // A digit followed by a larger one subtracts; anything else adds.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::int32_t a = roman_digit(static_cast<unsigned char>(text[i]));
        std::int32_t b = i + 1 < text.size() ? roman_digit(static_cast<unsigned char>(text[i + 1])) : 0;
        total += b > a ? -a : a;
    }
    return total;
}

std::string& int_to_roman(std::string& out, std::int64_t n) {
    out.clear();
    for (const roman_piece& piece : roman_pieces) {
        if (piece.repeated) {
            // Thousands beyond the table are plain repeated "m"s.
            if (piece.value == 1000 && n >= 1000) {
                out.append(static_cast<std::size_t>(n / 1000), 'm');
                n %= 1000;
            }
            while (n >= piece.value) {
                out += piece.text;
                n -= piece.value;
            }
        } else if (n >= piece.value) {
            out += piece.text;
            n -= piece.value;
        }
    }
    return out;
}

void next_number_plain(std::string& text) {
    if (text.empty()) return;
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c >= '0' && c <= '9') {
        // What follows the leading digits is dropped.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        text = std::to_string(value + 1);
    } else if (c >= 'a' && c <= 'z') {
        std::string roman;
        int_to_roman(roman, roman_to_int(text) + 1);
        text = roman;
    } else {
        // One step in the character set, no carry; byte 255 becomes the end.
        c = static_cast<unsigned char>(c + 1);
        if (c == 0)
            text.clear();
        else
            text[0] = static_cast<char>(c);
    }
}

namespace {

// The longest canonical remainder below 1000 ("dccclxxxviii").
constexpr std::size_t remainder_most = 12;

// The writing pieces' result below 1000, digit by digit.
constexpr std::string_view roman_hundreds[] = {"", "c", "cc", "ccc", "cd", "d", "dc", "dcc", "dccc", "cm"};
constexpr std::string_view roman_tens[] = {"", "x", "xx", "xxx", "xl", "l", "lx", "lxx", "lxxx", "xc"};
constexpr std::string_view roman_units[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};

// The canonical form of VALUE, 0 to 999, into OUT; its length.
std::size_t write_remainder(char (&out)[remainder_most], std::int64_t value) {
    std::size_t n = 0;
    for (std::string_view digit : {roman_hundreds[value / 100], roman_tens[value / 10 % 10], roman_units[value % 10]}) {
        digit.copy(out + n, digit.size());
        n += digit.size();
    }
    return n;
}

// The most digits of a decimal text advanced in place: any value they
// write, plus one, fits the plain rule's 64 bits.
constexpr std::size_t max_decimal_digits = 18;

// A long roman text, advanced at its tail.
//
// A directive stores at most number_limit characters, and only the roman
// advance makes a text longer than that with a lower-case first letter:
// such a text is int_to_roman's, so it is one "m" per thousand and then the
// canonical remainder below 1000 (which may begin with "cm"). The next
// value changes only that remainder, or, after 999, makes it one "m" more,
// so the "m"s are neither read nor written again and an advance costs the
// same at any value. A tail that is no canonical remainder is left to the
// plain rule (false).
bool advance_long_roman(std::string& text) {
    const std::size_t size = text.size();
    if (size <= static_cast<std::size_t>(number_limit) || text[0] < 'a' || text[0] > 'z') return false;
    // The remainder begins behind the run of "m": after the last "m" within
    // its reach of the end, or at the "c" before it when the two make "cm".
    std::size_t start = 0;
    const std::size_t reach = size < remainder_most + 1 ? 0 : size - (remainder_most + 1);
    for (std::size_t i = size; i-- > reach;)
        if (text[i] == 'm') {
            start = i > 0 && text[i - 1] == 'c' ? i - 1 : i + 1;
            break;
        }
    if (size - start > remainder_most || (start > 0 && text[start - 1] != 'm')) return false;

    const std::string_view rest(text.data() + start, size - start);
    const std::int64_t value = roman_to_int(rest);
    if (value >= 1000) return false;  // no remainder, and no room in OUT
    char out[remainder_most];
    if (std::string_view(out, write_remainder(out, value)) != rest) return false;

    if (value == 999) {
        text.resize(start);
        text.push_back('m');
    } else {
        text.replace(start, rest.size(), out, write_remainder(out, value + 1));
    }
    return true;
}

// A decimal text advanced where it stands, as every page of a manual
// numbered in decimal does: from the last digit each "9" becomes "0" and
// carries, and a carry out of the first digit puts a "1" in front. That is
// the plain rule's result when the text is digits alone, with no leading
// zero but in "0" itself, and too short for its value to overflow; any
// other text is left to the plain rule (false).
bool advance_decimal(std::string& text) {
    const std::size_t size = text.size();
    if (size == 0 || size > max_decimal_digits || (text[0] == '0' && size > 1)) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::size_t i = size;
    while (i > 0 && text[i - 1] == '9') text[--i] = '0';
    if (i == 0)
        text.insert(text.begin(), '1');
    else
        ++text[i - 1];
    return true;
}

}  // namespace

void next_number(std::string& text) {
    if (!advance_decimal(text) && !advance_long_roman(text)) next_number_plain(text);
}
