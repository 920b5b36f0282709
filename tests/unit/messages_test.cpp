// Diagnostics on standard error: the escaping of control bytes in names and
// texts, and the count that limits how often one kind of warning is said
// about one file.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "messages.h"
#include "platform.h"

namespace {

std::string escaped(std::string_view text) {
    std::string out(msg::escaped_length(text), '?');
    char* end = msg::escape(text, out.data());
    EXPECT_EQ(end, out.data() + out.size()) << "escaped_length and escape disagree";
    return out;
}

}  // namespace

TEST(diagnostic_escape, control_bytes_become_escapes) {
    using namespace std::string_literals;
    struct row {
        std::string text, want;
    };
    const row rows[] = {
        {"", ""},
        {"main.src", "main.src"},
        {"a\nb.src", "a\\nb.src"},
        {"\ttab", "\\ttab"},
        {"end\n", "end\\n"},
        {"cr\r", "cr\\015"},
        {"\x01\x02\x1b\x1f", "\\001\\002\\033\\037"},
        {"del\x7f", "del\\177"},
        {"zero\0byte"s, "zero\\000byte"},
        {"\n\n\t", "\\n\\n\\t"},
        // Backslashes stay: Windows paths hold them, and an escape is read
        // as one only where a control byte was.
        {"C:\\manuals\\x.src", "C:\\manuals\\x.src"},
        {"a\\n", "a\\n"},
        // Bytes above 127 stay, so that UTF-8 names read as they are.
        {"caf\xc3\xa9.src", "caf\xc3\xa9.src"},
        {"\x80\xff", "\x80\xff"},
        {" ~", " ~"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(escaped(r.text), r.want);
    }
}

TEST(diagnostic_escape, no_byte_of_an_escaped_text_is_a_control_byte) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string text = "x";
        text += static_cast<char>(b);
        text += 'y';
        std::string out = escaped(text);
        for (char c : out) {
            unsigned char u = static_cast<unsigned char>(c);
            EXPECT_FALSE(u < 32 || u == 127) << "byte " << static_cast<int>(u) << " left in " << out;
        }
        bool control = b < 32 || b == 127;
        EXPECT_EQ(out == text, !control);
    }
}

TEST(file_warnings, each_kind_is_said_up_to_the_limit) {
    msg::file_warnings warned("x.src");
    for (std::uint64_t i = 1; i <= msg::repeat_limit; ++i) {
        EXPECT_TRUE(warned.count(msg::warning::zero_byte)) << i;
    }
    EXPECT_FALSE(warned.count(msg::warning::zero_byte));
    EXPECT_FALSE(warned.count(msg::warning::zero_byte));
    // Another kind has a count of its own.
    EXPECT_TRUE(warned.count(msg::warning::cut));
    // So does another file.
    msg::file_warnings other("y.src");
    EXPECT_TRUE(other.count(msg::warning::zero_byte));
    testing::internal::CaptureStderr();
    warned.summarize();
    other.summarize();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, std::string(platform::program_name()) + ": \xE2\x80\xA6 and 2 more lines with a zero byte in x.src\n");
    // Summarized once: the counts start again.
    EXPECT_TRUE(warned.count(msg::warning::zero_byte));
}
