// write_field, the writer of the contents entries' fields, against the
// standard library's own "%*s", "%-*s" and "%*.*s": the same bytes for every
// width and precision the entries use, negative ones included, and for the
// widths no formatted output could hold in memory.

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "folio.h"
#include "scratch.h"

namespace {

std::string through_field(const char* text, std::int64_t width, std::int64_t precision, bool left) {
    gfile f;
    EXPECT_NE(f.open("out.txt", "wb", platform::share_deny_none), nullptr);
    f.write("[", 1);
    write_field(f, text, width, precision, left);
    f.write("]", 1);
    EXPECT_EQ(f.close(), 0);
    return read_bytes("out.txt");
}

std::string through_printf(const char* text, int width, int precision, bool left) {
    char out[256];
    if (left)
        std::snprintf(out, sizeof out, "[%-*s]", width, text);
    else if (precision < -1 || precision >= 0)
        std::snprintf(out, sizeof out, "[%*.*s]", width, precision, text);
    else
        std::snprintf(out, sizeof out, "[%*s]", width, text);
    return out;
}

}  // namespace

TEST(write_field, the_bytes_of_the_standard_conversions) {
    scratch_dir dir;
    // Texts as the entries have them: the empty text of a margin, a chapter
    // number with its point, titles and a leader shorter and longer than
    // their fields.
    const char* const texts[] = {"", ".", "12.", "ab", "Introduction", "........................................"};
    for (const char* text : texts) {
        for (int width = -45; width <= 45; width += 3) {
            for (int precision : {-7, -1, 0, 1, 2, 5, 11, 12, 13, 40, 41}) {
                SCOPED_TRACE(std::string("\"") + text + "\" width " + std::to_string(width) + " precision " +
                             std::to_string(precision));
                EXPECT_EQ(through_field(text, width, precision, false), through_printf(text, width, precision, false));
            }
            EXPECT_EQ(through_field(text, width, -1, true), through_printf(text, width, -1, true));
        }
    }
}

TEST(write_field, widths_beyond_any_buffer) {
    scratch_dir dir;
    // Margins of many megabytes, set out in the file's own buffer.
    EXPECT_EQ(through_field("ab", 1 << 24, 1, false), "[" + std::string((1 << 24) - 1, ' ') + "a]");
    EXPECT_EQ(through_field("ab", -(1 << 24), -1, false), "[ab" + std::string((1 << 24) - 2, ' ') + "]");
}
