// folio2's platform rules: every carriage return is dropped and the first
// byte 26 ends the file for good. Console output is unbuffered, and file
// names reach the system exactly as given.

#include "stream.h"

namespace platform::rules {

const char program[] = "folio2";
const bool skip_leading_blanks = false;
const int console_buffering = no_buffering;

char* read_text_line(stream& s, char* buf, int n) {
    int room = n - 1;
    int count = 0;
    while (count < room && !s.hard_end) {
        if (s.pos == s.len && refill(s) <= 0) break;
        const unsigned char* p = s.buf + s.pos;
        const unsigned char* end = s.buf + s.len;
        bool line_done = false;
        while (p < end && count < room) {
            unsigned char c = *p++;
            if (c == '\r') continue;
            if (c == 26) {
                s.hard_end = true;
                break;
            }
            buf[count++] = static_cast<char>(c);
            if (c == '\n') {
                line_done = true;
                break;
            }
        }
        s.pos = static_cast<std::size_t>(p - s.buf);
        if (line_done) break;
    }
    if (s.err) return nullptr;
    if (count == 0 && room > 0) return nullptr;
    buf[count] = 0;
    return buf;
}

}  // namespace platform::rules
