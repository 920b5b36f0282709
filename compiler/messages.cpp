// The texts the program prints: the console's, built from their pieces, and
// the choke point for the diagnostics folio adds on standard error.

#include "messages.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace msg {

namespace {

constexpr std::string_view product = "Larkspur Manual Compiler 1.02.";
constexpr std::string_view maker = "(c) The folio authors";
constexpr int banner_width = 79;

// A number as decimal digits, in a buffer of the caller's.
struct decimal {
    char digits[12];
    std::size_t length;
    explicit decimal(std::uint32_t n) {
        length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    }
    std::string_view text() const { return {digits, length}; }
};

void put(std::string_view text) { platform::console_put(text); }

void spaces(std::size_t n) {
    static constexpr char blanks[] = "                                                                                ";
    for (; n > 0;) {
        std::size_t k = n < sizeof blanks - 1 ? n : sizeof blanks - 1;
        put({blanks, k});
        n -= k;
    }
}

// Formatted here, printed in one piece so that lines never interleave, and
// without allocating where it can: "out of memory" must still be said.
void emit(const char* name, const std::uint32_t* line, const char* fmt, std::va_list ap) {
    char local[2048];
    std::va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(local, sizeof local, fmt, copy);
    va_end(copy);
    char* body = local;
    if (n < 0) {
        local[0] = 0;
    } else if (static_cast<std::size_t>(n) >= sizeof local) {
        // A longer text is cut only when there is no memory for it.
        if (char* whole = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1))) {
            std::vsnprintf(whole, static_cast<std::size_t>(n) + 1, fmt, ap);
            body = whole;
        }
    }
    if (line) {
        decimal number(*line);
        platform::error_write({platform::program_name(), ": ", name, ":", number.text(), ": ", body, "\n"});
    } else {
        platform::error_write({platform::program_name(), ": ", name, ": ", body, "\n"});
    }
    if (body != local) std::free(body);
}

}  // namespace

void banner() {
    put("\n");
    put(product);
    spaces(banner_width - product.size() - maker.size());
    put(maker);
    put("\n");
    platform::console_end(true);
    static constexpr char rule[] = "-------------------------------------------------------------------------------";
    static_assert(sizeof rule - 1 == banner_width);
    put(rule);
    put("\n");
    platform::console_end(true);
    put("\n");
    platform::console_end(true);
}

void usage() {
    put("Syntax: FOLIO <inputfile> [inputfile] [..]\n\nMakes one manual per inputfile.\n");
    platform::console_end(true);
}

void processing(const char* name) {
    put("Processing ");
    put(name);
    put(" ...\n");
    platform::console_end(true);
}

void writing(const char* name) {
    put("Writing ");
    put(name);
    put(" ...\n");
    platform::console_end(true);
}

void pages_copied(std::uint32_t first, std::uint32_t count) {
    if (count == 0) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        put("Page ");
        put(decimal(first + i).text());
        put("\r");
    }
    platform::console_end(false);
}

void done() {
    put("\nDone!\n");
    platform::console_end(true);
}

void unknown_keyword(const source_place& at, const char* keyword) {
    put(at.file);
    put(":");
    put(decimal(at.line).text());
    put(" Unknown keyword: \"");
    put(keyword);
    put("\"\n");
    platform::console_end(true);
}

void single_mark(const source_place& at) {
    put("\a");
    put(at.file);
    put(":");
    put(decimal(at.line).text());
    put(" Begin mark without end mark\n");
    platform::console_end(true);
}

void chapter(const char* number, const char* title) {
    put(number);
    put(". ");
    put(title);
    put("\n");
    platform::console_end(true);
}

void page_closed(const char* number) {
    put("Page ");
    put(number);
    put("\r");
    platform::console_end(false);
}

void warn(const source_place& at, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(at.file, &at.line, fmt, ap);
    va_end(ap);
}

void fail(const char* name, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(name, nullptr, fmt, ap);
    va_end(ap);
}

}  // namespace msg
