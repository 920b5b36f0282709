// folio's platform rules: a carriage return is dropped and the byte after it
// taken as it stands; a byte 26 ends the file only where a read begins,
// elsewhere it ends the current line. Console output is line-buffered, and
// leading blanks of a file name are skipped when the file is opened.

#include "stream.h"
#include "text_scan.h"

namespace platform::rules {

const char program[] = "folio";
const bool skip_leading_blanks = true;
const int console_buffering = line_buffering;

namespace {
// The next raw byte, or -1 at end of file or error.
inline int next_byte(stream& s) {
    if (s.pos == s.len && refill_text(s) <= 0) return -1;
    return s.buf[s.pos++];
}

// What a carriage return or byte 26 does to the line being read.
enum class special_outcome { line_goes_on, line_ends, no_line };

// Takes the carriage return or byte 26 at the read position into the line
// of COUNT bytes in BUF, which has room for one more byte. On the path of
// every line of a source with CR LF ends, so inlined into the loop.
[[gnu::always_inline]] inline special_outcome take_special(stream& s, char* buf, std::size_t& count) {
    int c = s.buf[s.pos++];
    // A carriage return is dropped, and the byte after it taken as it stands.
    if (c == '\r') {
        c = next_byte(s);
        if (c < 0) return special_outcome::line_ends;
        buf[count++] = static_cast<char>(c);
        return c == '\n' ? special_outcome::line_ends : special_outcome::line_goes_on;
    }
    // c is 26: the end of the file at the start of a read, else of the line.
    if (count > 0) return special_outcome::line_ends;
    if (bytes_follow(s)) s.short_end = cut_short::before_unit;
    return special_outcome::no_line;
}
}  // namespace

long read_text_line(stream& s, char* buf, int n) {
    const std::size_t room = n > 0 ? static_cast<std::size_t>(n - 1) : 0;
    std::size_t count = 0;
    while (count < room) {
        if (s.pos == s.len && refill_text(s) <= 0) break;
        if (copy_clean(s, buf, count, room)) break;
        if (count == room || s.pos == s.len || !is_special(s.buf[s.pos])) continue;
        const special_outcome taken = take_special(s, buf, count);
        if (taken == special_outcome::no_line) return -1;
        if (taken == special_outcome::line_ends) break;
    }
    if (s.err) return -1;
    if (count == 0 && room > 0) return -1;
    buf[count] = 0;
    return static_cast<long>(count);
}

}  // namespace platform::rules
