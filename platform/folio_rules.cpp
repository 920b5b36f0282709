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
}  // namespace

long read_text_line(stream& s, char* buf, int n) {
    const std::size_t room = n > 0 ? static_cast<std::size_t>(n - 1) : 0;
    std::size_t count = 0;
    while (count < room) {
        if (s.pos == s.len && refill_text(s) <= 0) break;
        if (copy_clean(s, buf, count, room)) break;
        if (count == room || s.pos == s.len || !is_special(s.buf[s.pos])) continue;
        int c = s.buf[s.pos++];
        if (c == '\r') {
            c = next_byte(s);
            if (c < 0) break;
            buf[count++] = static_cast<char>(c);
            if (c == '\n') break;
            continue;
        }
        // c is 26: the end of the file at the start of a read, else of the line.
        if (count == 0) {
            if (bytes_follow(s)) s.short_end = cut_short::before_unit;
            return -1;
        }
        break;
    }
    if (s.err) return -1;
    if (count == 0 && room > 0) return -1;
    buf[count] = 0;
    return static_cast<long>(count);
}

}  // namespace platform::rules
