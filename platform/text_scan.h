// The scan both programs' reading rules share. Carriage returns and bytes 26
// are rare in real sources, so each stretch of the read buffer is searched
// for them once, and lines are then cut with one search for the line feed.
#pragma once

#include <cstddef>
#include <cstring>

#include "stream.h"

namespace platform::rules {

// How far one search for carriage returns and bytes 26 looks ahead; the
// bound keeps a source full of them linear.
constexpr std::size_t scan_ahead = 4096;

inline bool is_special(unsigned char c) { return c == '\r' || c == 26; }

// Fetches more bytes, forgetting what was known about the old ones.
inline long refill_text(stream& s) {
    long r = refill(s);
    s.clean_to = 0;
    return r;
}

// Makes buf[pos, clean_to) the stretch before the next carriage return or
// byte 26, or before the end of the look-ahead. S holds unread bytes.
inline void scan_clean(stream& s) {
    if (s.clean_to > s.pos && s.clean_to <= s.len) return;
    const unsigned char* p = s.buf + s.pos;
    std::size_t n = s.len - s.pos;
    if (n > scan_ahead) n = scan_ahead;
    if (const void* cr = std::memchr(p, '\r', n)) n = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - p);
    if (const void* sub = std::memchr(p, 26, n)) n = static_cast<std::size_t>(static_cast<const unsigned char*>(sub) - p);
    s.clean_to = s.pos + n;
}

// Whether any byte follows the read position, the file's end being looked
// for with one more read where the buffer holds none; a read that fails
// here tells nothing, and is not the text's failure.
inline bool bytes_follow(stream& s) {
    if (s.pos < s.len) return true;
    if (s.at_end) return false;
    int err = s.err;
    long r = refill_text(s);
    s.err = err;
    return r > 0;
}

// Copies the bytes no rule acts on that start at s.pos into BUF + COUNT, at most ROOM
// - COUNT of them, up to and including a line feed. Returns true when that
// line feed was copied; otherwise s.pos is at the end of the room, the end
// of the buffer or a byte that clean_to says may be special.
inline bool copy_clean(stream& s, char* buf, std::size_t& count, std::size_t room) {
    scan_clean(s);
    const unsigned char* p = s.buf + s.pos;
    std::size_t window = s.clean_to - s.pos;
    if (window > room - count) window = room - count;
    const void* lf = std::memchr(p, '\n', window);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - p) + 1 : window;
    std::memcpy(buf + count, p, take);
    count += take;
    s.pos += take;
    return lf != nullptr;
}

}  // namespace platform::rules
