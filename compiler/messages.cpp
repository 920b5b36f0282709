// The texts the program prints: the console's, built from their pieces, and
// the choke point for the diagnostics folio adds on standard error.

#include "messages.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace msg {

namespace {

constexpr std::string_view product = "Larkspur Manual Compiler 1.02.";
constexpr std::string_view maker = "(c) The folio authors";
// The rule in banner() is held to this width at compile time, so a change here needs a rule of the
// same length.
constexpr int banner_width = 79;

// A number as decimal digits, in a buffer of the caller's.
struct decimal {
    // A 32-bit value has at most ten digits. No terminator is written, so the text ends only by
    // its length.
    char digits[12];
    std::size_t length;
    explicit decimal(std::uint32_t n) {
        length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    }
    // The view points into this object. A temporary lasts until the end of the full expression,
    // long enough for put(decimal(n).text()), but its view must not be kept.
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

// Callers pass the byte as unsigned: where char is signed, bytes above 127 would be negative and
// count as control bytes.
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// One diagnostic line gathered in a buffer for one write; a line longer
// than the buffer (only when there is no memory for a larger one) goes out
// in several.
class error_line {
public:
    // The buffer is borrowed: emit() frees it if it came from the heap. The capacity must be above
    // zero, or raw() would never advance.
    error_line(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
    void raw(std::string_view text) {
        while (!text.empty()) {
            if (length_ == capacity_) flush();
            std::size_t k = text.size() < capacity_ - length_ ? text.size() : capacity_ - length_;
            std::memcpy(buffer_ + length_, text.data(), k);
            length_ += k;
            text.remove_prefix(k);
        }
    }
    // Runs without control bytes are copied whole, and each control byte is escaped on its own,
    // into at most four characters. A tab between "a" and "b" thus gives three calls of raw():
    // "a", "\t" spelled out, and "b".
    void escaped(std::string_view text) {
        while (!text.empty()) {
            std::size_t k = 0;
            while (k < text.size() && !is_control(static_cast<unsigned char>(text[k]))) ++k;
            raw(text.substr(0, k));
            if (k == text.size()) break;
            char code[4];
            raw({code, static_cast<std::size_t>(escape(text.substr(k, 1), code) - code)});
            text.remove_prefix(k + 1);
        }
    }
    // The destructor does not flush, so emit() must call this last or the tail of the line is
    // lost.
    void flush() {
        if (length_) platform::error_write({{buffer_, length_}});
        length_ = 0;
    }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// Formatted here, printed in one piece so that lines never interleave, and
// without allocating where it can: "out of memory" must still be said. NAME
// (null for none) and the text are written escaped.
void emit(const char* name, const std::uint32_t* line, const char* fmt, std::va_list ap) {
    char local[2048];
    std::va_list copy;
    // Formatting uses up a va_list. The first try works on a copy, so that AP is still at its
    // start if a longer text has to be formatted again.
    va_copy(copy, ap);
    int n = std::vsnprintf(local, sizeof local, fmt, copy);
    va_end(copy);
    char* body = local;
    // When formatting fails, the text becomes empty, but the program name, the place and the line
    // feed still go out.
    if (n < 0) {
        local[0] = 0;
    } else if (static_cast<std::size_t>(n) >= sizeof local) {
        // A longer text is cut only when there is no memory for it.
        if (char* whole = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1))) {
            std::vsnprintf(whole, static_cast<std::size_t>(n) + 1, fmt, ap);
            body = whole;
        }
    }
    std::string_view program = platform::program_name();
    std::string_view file = name ? name : "";
    std::string_view text = body;
    decimal number(line ? *line : 0);
    std::size_t size = program.size() + 2 + escaped_length(file) + escaped_length(text) + 1;
    if (name) size += line ? 1 + number.length + 2 : 2;

    char gathered[4096];
    char* buffer = gathered;
    std::size_t capacity = sizeof gathered;
    if (size > capacity) {
        if (char* whole = static_cast<char*>(std::malloc(size))) {
            buffer = whole;
            capacity = size;
        }
    }
    error_line out(buffer, capacity);
    out.raw(program);
    out.raw(": ");
    if (name) {
        out.escaped(file);
        if (line) {
            out.raw(":");
            out.raw(number.text());
        }
        out.raw(": ");
    }
    out.escaped(text);
    out.raw("\n");
    out.flush();
    // The addresses tell heap from stack. Both buffers are released only after the flush, since
    // the views above still point into them.
    if (buffer != gathered) std::free(buffer);
    if (body != local) std::free(body);
}

void say(const char* name, const std::uint32_t* line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void say(const char* name, const std::uint32_t* line, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(name, line, fmt, ap);
    va_end(ap);
}

}  // namespace

void banner() {
    put("\n");
    put(product);
    // The subtraction is unsigned: product and maker together must not exceed the width, or the
    // count of spaces wraps to a huge number. At present it is 79 - 30 - 21 = 28.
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
    // Texts that end in a carriage return pass false here, those that end in a line feed pass
    // true. The pages of a run share one call, after the last of them.
    platform::console_end(false);
}

void done() {
    put("\nDone!\n");
    platform::console_end(true);
}

// The console line comes before warn() and outside its limit, so it appears for every unknown
// keyword, even when the one on standard error is held back.
void unknown_keyword(const source_place& at, const char* keyword, const char* nearest) {
    put(at.file);
    put(":");
    put(decimal(at.line).text());
    put(" Unknown keyword: \"");
    put(keyword);
    put("\"\n");
    platform::console_end(true);
    if (nearest)
        warn(at, warning::unknown, "unknown keyword \"%s\" (did you mean \"%s\"?)", keyword, nearest);
    else
        warn(at, warning::unknown, "unknown keyword \"%s\"", keyword);
}

void single_mark(const source_place& at) {
    put("\a");
    put(at.file);
    put(":");
    put(decimal(at.line).text());
    put(" Begin mark without end mark\n");
    platform::console_end(true);
    warn(at, warning::single_mark, "begin mark without end mark");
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

void warn(const source_place& at, warning kind, const char* fmt, ...) {
    // The count goes up even when nothing is said, which is what summarize() relies on. The tenth
    // warning of a kind is said, the eleventh is not. A place without counts has no limit.
    if (at.warned && !at.warned->count(kind)) return;
    std::va_list ap;
    va_start(ap, fmt);
    emit(at.file, &at.line, fmt, ap);
    va_end(ap);
}

void file_warnings::summarize() {
    // What the lines beyond the limit hold, by kind.
    static constexpr const char* held[warning_kinds] = {
        "a zero byte",
        "an argument cut",
        "a template line over the limit",
        "an include nested too deep",
        "an include of a file already being read",
        "an include of a working file",
        "an include file that cannot be opened",
        "an include file that cannot be read",
        "a byte 26 that ends the file",
        "a contents title cut",
        "a chapter without a title",
        "an unknown keyword",
        "a begin mark without end mark",
        "an ignored need",
        "an unknown encoding",
    };
    // The kind's number indexes both the counts and the texts above, so those must stay in the
    // order of the enum.
    for (int k = 0; k < warning_kinds; ++k) {
        // Thirteen warnings of a kind give "3 more", and exactly ten give no line.
        if (lines_[k] > repeat_limit) {
            char digits[24];
            *std::to_chars(digits, digits + sizeof digits - 1, lines_[k] - repeat_limit).ptr = 0;
            say(nullptr, nullptr, "\xE2\x80\xA6 and %s more lines with %s in %s", digits, held[k], file_);
        }
        // Clearing the count keeps the destructor from repeating the summary after end_source()
        // has asked for it.
        lines_[k] = 0;
    }
}

std::size_t escaped_length(std::string_view text) {
    std::size_t n = text.size();
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        // The byte itself is already in the size, so only the extra characters are added: one for
        // a two-character escape, three for a backslash and three octal digits.
        if (is_control(b)) n += b == '\n' || b == '\t' ? 1 : 3;
    }
    return n;
}

// No terminator is written, and the choice of escape must stay in step with escaped_length(),
// which callers use to size the buffer.
char* escape(std::string_view text, char* out) {
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (!is_control(b)) {
            *out++ = c;
            continue;
        }
        *out++ = '\\';
        // Line feed and tab are tested before the octal form, which would fit them too. Byte 27
        // becomes \033 and byte 127 becomes \177.
        if (b == '\n') {
            *out++ = 'n';
        } else if (b == '\t') {
            *out++ = 't';
        } else {
            *out++ = static_cast<char>('0' + (b >> 6));
            *out++ = static_cast<char>('0' + ((b >> 3) & 7));
            *out++ = static_cast<char>('0' + (b & 7));
        }
    }
    return out;
}

// No line number is given and nothing is counted, so the repeat limit never silences these
// messages.
void fail(const char* name, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(name, nullptr, fmt, ap);
    va_end(ap);
}

}  // namespace msg
