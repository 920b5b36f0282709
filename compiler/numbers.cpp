// Number texts: advanced by one in the form their first byte chooses
// (decimal, lower-case roman, or the next character), never stored as a form.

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

void next_number(std::string& text) {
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
