// folio2's platform rules: every carriage return is dropped and the first
// byte 26 ends the file for good. Console output is unbuffered, and file
// names reach the system exactly as given.

#include "stream.h"
#include "text_scan.h"

namespace platform::rules {

const char program[] = "folio2";
const bool skip_leading_blanks = false;
const int console_buffering = no_buffering;

long read_text_line(stream& s, char* buf, int n) {
    const std::size_t room = n > 0 ? static_cast<std::size_t>(n - 1) : 0;
    std::size_t count = 0;
    while (count < room && !s.hard_end) {
        if (s.pos == s.len && refill_text(s) <= 0) break;
        if (copy_clean(s, buf, count, room)) break;
        if (count == room || s.pos == s.len || !is_special(s.buf[s.pos])) continue;
        // A carriage return is dropped without using up room.
        if (s.buf[s.pos++] == 26) {
            s.hard_end = true;
            if (bytes_follow(s)) s.short_end = count ? cut_short::in_unit : cut_short::before_unit;
        }
    }
    if (s.err) return -1;
    if (count == 0 && room > 0) return -1;
    buf[count] = 0;
    return static_cast<long>(count);
}

}  // namespace platform::rules
