// folio's platform rules: a carriage return is dropped and the byte after it
// taken as it stands; a byte 26 ends the file only where a read begins,
// elsewhere it ends the current line. Console output is line-buffered, and
// leading blanks of a file name are skipped when the file is opened.

#include "stream.h"

namespace platform::rules {

const char program[] = "folio";
const bool skip_leading_blanks = true;
const int console_buffering = line_buffering;

namespace {
// The next raw byte, or -1 at end of file or error.
inline int next_byte(stream& s) {
    if (s.pos == s.len && refill(s) <= 0) return -1;
    return s.buf[s.pos++];
}
}  // namespace

char* read_text_line(stream& s, char* buf, int n) {
    int room = n - 1;
    int count = 0;
    while (count < room) {
        if (s.pos == s.len && refill(s) <= 0) break;
        // Fast path: copy ordinary bytes straight from the buffer.
        const unsigned char* p = s.buf + s.pos;
        const unsigned char* end = s.buf + s.len;
        bool line_done = false;
        while (p < end && count < room) {
            unsigned char c = *p;
            if (c == '\r' || c == 26) break;
            ++p;
            buf[count++] = static_cast<char>(c);
            if (c == '\n') {
                line_done = true;
                break;
            }
        }
        s.pos = static_cast<std::size_t>(p - s.buf);
        if (line_done || count >= room) break;
        if (p == end) continue;
        int c = next_byte(s);
        if (c == '\r') {
            c = next_byte(s);
            if (c < 0) break;
            buf[count++] = static_cast<char>(c);
            if (c == '\n') break;
            continue;
        }
        // c is 26: the end of the file at the start of a read, else of the line.
        if (count == 0) return nullptr;
        break;
    }
    if (s.err) return nullptr;
    if (count == 0 && room > 0) return nullptr;
    buf[count] = 0;
    return buf;
}

}  // namespace platform::rules
