// The buffered stream both hosts share: buffering, text-mode writing, line
// reads under the program's rules, and the formatted output. The hosts
// supply the raw reads and writes (host_read, host_write) and everything
// that names files.

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream.h"
#include "text_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {
constexpr std::size_t default_buffer = 4096;
}  // namespace

bool ensure_buffer(stream& s) {
    if (s.buf) return true;
    s.buf = static_cast<unsigned char*>(std::malloc(default_buffer));
    if (!s.buf) {
        s.err = ENOMEM;
        return false;
    }
    s.cap = default_buffer;
    s.own_buf = true;
    return true;
}

bool flush_pending(stream& s) {
    if (s.reading_mode) return s.err == 0;
    if (s.err) {
        s.len = 0;
        return false;
    }
    // A watcher hears of the end even when nothing is pending.
    if (s.watcher) s.watcher(s.watcher_context, s.buf, s.len, true);
    if (s.len == 0) return true;
    bool ok = host_write(s, s.buf, s.len);
    s.len = 0;
    return ok;
}

namespace {

// Writes out a full buffer, which a watcher sees first.
bool flush_full(stream& s) {
    if (!s.watcher) return flush_pending(s);
    if (s.err) {
        s.len = 0;
        return false;
    }
    s.watcher(s.watcher_context, s.buf, s.len, false);
    bool ok = host_write(s, s.buf, s.len);
    s.len = 0;
    return ok;
}

bool put_raw_slow(stream& s, const char* data, std::size_t n) {
    if (s.err) return false;
    if (!ensure_buffer(s)) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    if (!s.watcher && (s.buffering == no_buffering || n >= s.cap)) {
        if (!flush_pending(s)) return false;
        return host_write(s, p, n);
    }
    while (s.len + n > s.cap) {
        // Top the buffer up before writing it out, so that every write of a
        // file is one whole buffer at a multiple of the buffer size: the
        // kernel then caches the file in larger pieces, at far less cost.
        std::size_t part = s.cap - s.len;
        std::memcpy(s.buf + s.len, p, part);
        s.len = s.cap;
        p += part;
        n -= part;
        if (!flush_full(s)) return false;
    }
    std::memcpy(s.buf + s.len, p, n);
    s.len += n;
    return true;
}

// True when N more bytes go into the buffer without a flush or a write of
// their own: the buffered case of put_raw_slow, tested up front.
inline bool fits(const stream& s, std::size_t n) {
    return s.err == 0 && s.buffering != no_buffering && n < s.cap && n <= s.cap - s.len;
}

// Copies a few bytes without a library call: line ends, margins and the
// pieces of a format text are mostly shorter than a call costs.
inline void copy_short(unsigned char* to, const char* from, std::size_t n) {
    if (n > 16)
        std::memcpy(to, from, n);
    else
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(from[i]);
}

// Appends raw bytes to the write buffer; large runs bypass it.
inline bool put_raw(stream& s, const char* data, std::size_t n) {
    if (!fits(s, n)) return put_raw_slow(s, data, n);
    copy_short(s.buf + s.len, data, n);
    s.len += n;
    return true;
}

// Text-mode writing: each line feed becomes CR LF.
bool put_text(stream& s, const char* data, std::size_t n) {
    while (n > 0) {
        const void* lf = std::memchr(data, '\n', n);
        if (!lf) return put_raw(s, data, n);
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        if (fits(s, k + 2)) {
            // The usual line: its text and CR LF straight into the buffer.
            std::memcpy(s.buf + s.len, data, k);
            s.buf[s.len + k] = '\r';
            s.buf[s.len + k + 1] = '\n';
            s.len += k + 2;
        } else {
            if (k && !put_raw(s, data, k)) return false;
            if (!put_raw(s, "\r\n", 2)) return false;
        }
        data += k + 1;
        n -= k + 1;
    }
    return true;
}

// Writes bytes, translated as the stream's mode says.
inline bool put(stream& s, const char* data, std::size_t n) {
    return s.text ? put_text(s, data, n) : put_raw(s, data, n);
}

// N copies of C through chunks of the write buffer's size at most.
bool put_fill_slow(stream& s, char c, std::uint64_t n) {
    char chunk[512];
    const char* unit = chunk;
    std::size_t unit_len;
    if (c == '\n' && s.text) {
        for (std::size_t i = 0; i < sizeof chunk; i += 2) {
            chunk[i] = '\r';
            chunk[i + 1] = '\n';
        }
        unit_len = sizeof chunk / 2;  // line feeds per chunk
        while (n > 0) {
            std::size_t k = n < unit_len ? static_cast<std::size_t>(n) : unit_len;
            if (!put_raw(s, unit, k * 2)) return false;
            n -= k;
        }
        return true;
    }
    std::memset(chunk, c, sizeof chunk);
    while (n > 0) {
        std::size_t k = n < sizeof chunk ? static_cast<std::size_t>(n) : sizeof chunk;
        if (!put_raw(s, unit, k)) return false;
        n -= k;
    }
    return true;
}

// Margins and the fill of a page are short: they are set in the buffer
// directly whenever they fit, exactly as the chunks would have been.
inline bool put_fill(stream& s, char c, std::uint64_t n) {
    bool line_ends = c == '\n' && s.text;
    std::uint64_t bytes = line_ends ? 2 * n : n;
    if (n > 4096 || !fits(s, static_cast<std::size_t>(bytes))) return put_fill_slow(s, c, n);
    unsigned char* to = s.buf + s.len;
    if (!line_ends) {
        if (n > 16)
            std::memset(to, c, static_cast<std::size_t>(n));
        else
            for (std::uint64_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(c);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) {
            to[2 * i] = '\r';
            to[2 * i + 1] = '\n';
        }
    }
    s.len += static_cast<std::size_t>(bytes);
    return true;
}

// MARGIN spaces, N bytes and a line end, as write_line writes them.
inline bool put_line(stream& s, std::uint64_t margin, const char* data, std::size_t n) {
    // A margin of up to 16 is set as 16 spaces that the text then overlays,
    // one store instead of a loop; the buffer must have room for all 16.
    constexpr std::size_t spaces = 16;
    if (margin <= 4096 && fits(s, static_cast<std::size_t>(margin) + n + 2 + spaces)) {
        // The usual line: margin, text and line end straight into the buffer.
        unsigned char* to = s.buf + s.len;
        std::size_t at = static_cast<std::size_t>(margin);
        if (at > spaces)
            std::memset(to, ' ', at);
        else
            std::memcpy(to, "                ", spaces);
        std::memcpy(to + at, data, n);
        at += n;
        if (s.text) to[at++] = '\r';
        to[at++] = '\n';
        s.len += at;
        return true;
    }
    return put_fill(s, ' ', margin) && put_raw(s, data, n) && put(s, "\n", 1);
}

void line_flush(stream& s, const char* fmt) {
    if (s.buffering == line_buffering && std::strchr(fmt, '\n')) flush_pending(s);
    if (s.buffering == no_buffering) flush_pending(s);
}

}  // namespace

long refill(stream& s) {
    if (s.err) return -1;
    if (s.at_end) return 0;
    if (!ensure_buffer(s)) return -1;
    s.pos = 0;
    s.len = 0;
    s.block = stream::no_block;
    long r = host_read(s, s.buf, s.cap);
    if (r < 0) return -1;
    if (r == 0) {
        s.at_end = true;
        return 0;
    }
    s.len = static_cast<std::size_t>(r);
    s.bytes_read += static_cast<std::uint64_t>(r);
    if (s.sized && s.len < s.cap && s.bytes_read >= s.size_at_open) s.at_end = true;
    return r;
}

int set_buffer(stream* s, char* buf, int mode, std::size_t size) {
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (size == 0 || (mode != full_buffering && mode != line_buffering && mode != no_buffering)) {
        errno = EINVAL;
        return -1;
    }
    if (s->len != 0 || (s->watcher && size < min_watched_buffer)) {
        // Only an untouched stream may change buffers; pending bytes stay put.
        errno = EINVAL;
        return -1;
    }
    unsigned char* nb = reinterpret_cast<unsigned char*>(buf);
    bool own = false;
    if (!nb) {
        nb = static_cast<unsigned char*>(std::malloc(size));
        if (!nb) {
            errno = ENOMEM;
            return -1;
        }
        own = true;
    }
    if (s->own_buf) std::free(s->buf);
    s->buf = nb;
    s->cap = size;
    s->own_buf = own;
    s->pos = s->len = 0;
    s->block = stream::no_block;
    s->buffering = mode;
    return 0;
}

int watch_writes(stream* s, write_watcher watcher, void* context) {
    if (!s || !s->writable) {
        errno = EBADF;
        return -1;
    }
    if ((s->len != 0 && !s->reading_mode) || s->cap < min_watched_buffer) {
        // Bytes already pending would escape the watcher's first look.
        errno = EINVAL;
        return -1;
    }
    s->watcher = watcher;
    s->watcher_context = context;
    return 0;
}

int copy_range(stream* to, stream* from, std::uint64_t offset, std::uint64_t length) {
    if (!to || !to->writable || !from || !from->readable) {
        errno = EBADF;
        return -1;
    }
    if (!flush_pending(*to)) {
        errno = to->err;
        return -1;
    }
    if (from->err) {
        errno = from->err;
        return -1;
    }
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(length < most ? length : most);
        long r = host_copy(*to, *from, offset, want);
        if (r <= 0) {
            // The bytes pass through FROM's buffer, which holds nothing now.
            if (!ensure_buffer(*from)) {
                errno = from->err;
                return -1;
            }
            std::size_t part = want < from->cap ? want : from->cap;
            r = host_read_at(*from, offset, from->buf, part);
            if (r < 0) {
                errno = from->err;
                return -1;
            }
            if (r == 0) {
                // The file ends before the bytes it was to hold.
                from->err = EIO;
                errno = EIO;
                return -1;
            }
            if (!host_write(*to, from->buf, static_cast<std::size_t>(r))) {
                errno = to->err;
                return -1;
            }
        }
        offset += static_cast<std::uint64_t>(r);
        length -= static_cast<std::uint64_t>(r);
    }
    return 0;
}

long read_unit(char* buf, int n, stream* s) {
    if (!s || !s->readable || !s->reading_mode) {
        errno = EBADF;
        return -1;
    }
    if (n <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (s->text) {
        long r = rules::read_text_line(*s, buf, n);
        if (r < 0 && s->err) errno = s->err;
        return r;
    }
    // Untranslated: the bytes up to and including the first line feed.
    std::size_t room = static_cast<std::size_t>(n - 1);
    std::size_t count = 0;
    while (count < room) {
        if (s->pos == s->len) {
            long r = refill(*s);
            if (r < 0) {
                errno = s->err;
                return -1;
            }
            if (r == 0) break;
        }
        std::size_t avail = s->len - s->pos;
        std::size_t want = room - count < avail ? room - count : avail;
        const unsigned char* from = s->buf + s->pos;
        const void* lf = std::memchr(from, '\n', want);
        std::size_t take = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - from) + 1 : want;
        std::memcpy(buf + count, from, take);
        count += take;
        s->pos += take;
        if (lf) break;
    }
    if (count == 0 && room > 0) return -1;
    buf[count] = 0;
    return static_cast<long>(count);
}

namespace {

#if defined(__SSE2__)
// The bits of the 64 bytes at P: line feeds, and bytes below 32 that are
// neither a tab nor a line feed.
inline void block_bits(const unsigned char* p, std::uint64_t& lf, std::uint64_t& low) {
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i below = _mm_set1_epi8(31);
    lf = 0;
    low = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i is_lf = _mm_cmpeq_epi8(v, line_feed);
        __m128i is_low = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
        __m128i other = _mm_andnot_si128(_mm_or_si128(is_lf, _mm_cmpeq_epi8(v, tab)), is_low);
        lf |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_lf))) << (16 * i);
        low |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(other))) << (16 * i);
    }
}
#endif

}  // namespace

#if defined(__SSE2__)
// The end of the line at s.pos, from the buffer's bits: its line feed lies
// within N - 1 bytes at LF_AT, and PLAIN tells that no byte below 32 but a
// tab comes before it. False when the line is read_unit's (no line feed
// within reach in the buffer; a carriage return, byte 26 or zero byte
// before it), and with PLAIN_ONLY also when it is not plain. The buffer is
// looked at in blocks of 64 bytes, each once, and only the rare bytes below
// 32 one by one.
inline bool line_end(stream& s, std::size_t n, bool plain_only, std::size_t& lf_at, bool& plain) {
    const std::size_t end = s.len - s.pos < n - 1 ? s.len : s.pos + n - 1;
    std::size_t block = s.pos & ~std::size_t{63};
    bool clean = true;
    for (;;) {
        if (block + 64 > s.cap) return false;  // the odd end of a buffer
        if (block != s.block) {
            block_bits(s.buf + block, s.block_lf, s.block_low);
            s.block = block;
        }
        std::uint64_t keep = ~std::uint64_t{0} << (s.pos > block ? s.pos - block : 0);
        if (end - block < 64) keep &= (std::uint64_t{1} << (end - block)) - 1;
        std::uint64_t lf = s.block_lf & keep;
        std::uint64_t low = s.block_low & keep;
        if (lf) low &= (lf & (~lf + 1)) - 1;  // those before the line feed
        if (low && plain_only) return false;
        for (; low; low &= low - 1) {
            unsigned char c = s.buf[block + static_cast<std::size_t>(__builtin_ctzll(low))];
            if (c == '\r' || c == 26 || c == 0) return false;
            clean = false;
        }
        if (lf) {
            // Only a line found says anything of itself.
            lf_at = block + static_cast<std::size_t>(__builtin_ctzll(lf));
            plain = clean;
            return true;
        }
        block += 64;
        if (block >= end) return false;
    }
}
#endif

char* read_in_place(stream* s, std::size_t n, std::size_t& length, bool& plain) {
    // Refills, buffer ends and the rules' special bytes are read_unit's.
    if (!s || !s->text || !s->reading_mode || s->hard_end || s->err || s->pos == s->len || n == 0) return nullptr;
    unsigned char* from = s->buf + s->pos;
#if defined(__SSE2__)
    std::size_t lf_at;
    if (!line_end(*s, n, false, lf_at, plain)) return nullptr;
    length = lf_at + 1 - s->pos;
#else
    rules::scan_clean(*s);
    rules::scan_zero(*s);
    std::size_t window = (s->clean_to < s->zero_to ? s->clean_to : s->zero_to) - s->pos;
    if (window > n - 1) window = n - 1;
    const void* lf = std::memchr(from, '\n', window);
    if (!lf) return nullptr;
    length = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - from) + 1;
    plain = false;
#endif
    s->pos += length;
    return reinterpret_cast<char*>(from);
}

std::size_t copy_plain_lines(stream* from, stream* to, std::uint64_t margin, std::size_t most, std::size_t n) {
    if (!from || !to || !to->writable || !from->text || !from->reading_mode || from->hard_end || from->err || n == 0)
        return 0;
    std::size_t count = 0;
#if defined(__SSE2__)
    // read_in_place's search for plain lines only, kept in one loop.
    std::size_t lf_at;
    bool plain;
    while (count < most && from->pos < from->len && line_end(*from, n, true, lf_at, plain)) {
        const char* line = reinterpret_cast<const char*>(from->buf + from->pos);
        if (line[0] == '#') break;
        // A failed write stays on the stream, as with every other line.
        put_line(*to, margin, line, lf_at - from->pos);
        from->pos = lf_at + 1;
        ++count;
    }
#else
    while (count < most) {
        std::size_t at = from->pos;
        std::size_t length;
        bool plain = false;
        char* line = read_in_place(from, n, length, plain);
        if (!line) break;
        if (!plain || line[0] == '#') {
            from->pos = at;  // the caller reads it again, the usual way
            break;
        }
        write_line(to, margin, line, length - 1);
        ++count;
    }
#endif
    return count;
}

bool skip_leading(stream* s, const char* bytes, std::size_t n) {
    if (!s || !s->readable || !s->reading_mode || s->bytes_read != 0) return true;
    if (!ensure_buffer(*s) || n > s->cap) return false;
    // A pipe may hand over fewer bytes at a time: read until N are held.
    while (s->len < n && !s->at_end) {
        long r = host_read(*s, s->buf + s->len, s->cap - s->len);
        if (r < 0) return false;
        if (r == 0) {
            s->at_end = true;
            break;
        }
        s->len += static_cast<std::size_t>(r);
        s->bytes_read += static_cast<std::uint64_t>(r);
        if (s->sized && s->len < s->cap && s->bytes_read >= s->size_at_open) s->at_end = true;
    }
    if (s->len >= n && std::memcmp(s->buf, bytes, n) == 0) s->pos = n;
    // What the text reading knew of the buffer is void.
    s->clean_to = s->zero_to = 0;
    s->block = stream::no_block;
    return true;
}

const char* peek(stream* s, std::size_t want, std::size_t& held) {
    held = 0;
    if (!s || !s->readable || !s->reading_mode || s->text) {
        errno = EBADF;
        return nullptr;
    }
    if (s->err || !ensure_buffer(*s)) {
        errno = s->err;
        return nullptr;
    }
    if (want > s->cap) {
        // The bytes asked for could never be held together.
        s->err = EINVAL;
        errno = EINVAL;
        return nullptr;
    }
    if (s->len - s->pos < want && !s->at_end) {
        // The few bytes left move to the front, and the rest of the buffer
        // is filled behind them, so that a line never straddles two reads.
        std::size_t left = s->len - s->pos;
        std::memmove(s->buf, s->buf + s->pos, left);
        s->pos = 0;
        s->len = left;
        while (s->len < want) {
            long r = host_read(*s, s->buf + s->len, s->cap - s->len);
            if (r < 0) {
                errno = s->err;
                return nullptr;
            }
            if (r == 0) {
                s->at_end = true;
                break;
            }
            s->len += static_cast<std::size_t>(r);
        }
    }
    held = s->len - s->pos;
    return reinterpret_cast<const char*>(s->buf + s->pos);
}

void skip(stream* s, std::size_t n) {
    if (!s) return;
    std::size_t left = s->len - s->pos;
    s->pos += n < left ? n : left;
}

int write(stream* s, const char* data, std::size_t n) {
    if (!s || !s->writable) {
        errno = EBADF;
        return -1;
    }
    if (!put(*s, data, n)) {
        errno = s->err;
        return -1;
    }
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int write_line(stream* s, std::uint64_t margin, const char* data, std::size_t n) {
    if (!s || !s->writable) {
        errno = EBADF;
        return -1;
    }
    if (!put_line(*s, margin, data, n)) {
        errno = s->err;
        return -1;
    }
    std::uint64_t total = margin + n + 1;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int fill(stream* s, char c, std::uint64_t n) {
    if (!s || !s->writable) {
        errno = EBADF;
        return -1;
    }
    if (!put_fill(*s, c, n)) {
        errno = s->err;
        return -1;
    }
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int vprint(stream* s, const char* fmt, std::va_list ap) {
    if (!s || !s->writable) {
        errno = EBADF;
        return -1;
    }
    std::uint64_t total = 0;
    bool ok = true;
    // An unbuffered stream still gets each message in one write: gathered
    // in the buffer here and written out before returning.
    bool unbuffered = s->buffering == no_buffering;
    if (unbuffered) s->buffering = full_buffering;
    const char* p = fmt;
    while (*p && ok) {
        if (*p != '%') {
            // Format texts are short: a plain loop beats a library search.
            const char* q = p + 1;
            while (*q && *q != '%') ++q;
            std::size_t k = static_cast<std::size_t>(q - p);
            ok = put(*s, p, k);
            total += k;
            p += k;
            continue;
        }
        ++p;
        if (*p == 's') {
            // A bare "%s", the commonest conversion: no flags, width or precision.
            const char* text = va_arg(ap, const char*);
            if (!text) text = "(null)";
            std::size_t text_len = *text ? std::strlen(text) : 0;
            ok = put(*s, text, text_len);
            total += text_len;
            ++p;
            continue;
        }
        bool left = false;
        while (*p == '-' || *p == '0' || *p == ' ' || *p == '+' || *p == '#') {
            if (*p == '-') left = true;
            ++p;
        }
        std::uint64_t width = 0;
        if (*p == '*') {
            int w = va_arg(ap, int);
            // A negative width left-aligns in its absolute value.
            if (w < 0) {
                left = true;
                width = static_cast<std::uint64_t>(-static_cast<std::int64_t>(w));
            } else {
                width = static_cast<std::uint64_t>(w);
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<unsigned>(*p++ - '0');
        }
        bool has_precision = false;
        std::uint64_t precision = 0;
        if (*p == '.') {
            ++p;
            has_precision = true;
            if (*p == '*') {
                int pr = va_arg(ap, int);
                // A negative precision sets no limit.
                if (pr < 0)
                    has_precision = false;
                else
                    precision = static_cast<std::uint64_t>(pr);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') precision = precision * 10 + static_cast<unsigned>(*p++ - '0');
            }
        }
        char number[24];
        const char* text = nullptr;
        std::size_t text_len = 0;
        switch (*p) {
            case 's': {
                text = va_arg(ap, const char*);
                if (!text) text = "(null)";
                // The empty text of a margin ("%*s") needs no library call.
                text_len = !*text ? 0 : has_precision ? strnlen(text, precision) : std::strlen(text);
                break;
            }
            case 'u':
            case 'd': {
                std::uint64_t v;
                bool negative = false;
                if (*p == 'u') {
                    v = va_arg(ap, unsigned);
                } else {
                    int d = va_arg(ap, int);
                    negative = d < 0;
                    v = negative ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(d)) : static_cast<std::uint64_t>(d);
                }
                char* e = number + sizeof number;
                char* b = e;
                do *--b = static_cast<char>('0' + v % 10);
                while (v /= 10);
                if (negative) *--b = '-';
                text = b;
                text_len = static_cast<std::size_t>(e - b);
                break;
            }
            case 'c':
                number[0] = static_cast<char>(va_arg(ap, int));
                text = number;
                text_len = 1;
                break;
            case '%':
                text = "%";
                text_len = 1;
                break;
            default:
                // Not a conversion this layer knows: write it as it stands.
                text = p - 1;
                text_len = *p ? 2 : 1;
                break;
        }
        if (*p) ++p;
        std::uint64_t pad = width > text_len ? width - text_len : 0;
        if (pad && !left) ok = put_fill(*s, ' ', pad);
        // An empty text adds nothing, but a failed stream still reports.
        if (ok && (text_len || s->err)) ok = put(*s, text, text_len);
        if (ok && pad && left) ok = put_fill(*s, ' ', pad);
        total += pad + text_len;
    }
    if (unbuffered) {
        s->buffering = no_buffering;
        if (!flush_pending(*s)) ok = false;
    }
    if (!ok) {
        errno = s->err;
        return -1;
    }
    if (s->console) line_flush(*s, fmt);
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

int error(stream* s) { return s ? s->err : EBADF; }

const char* program_name() { return rules::program; }

const char* host_name(const char* name) {
    // Blanks are spaces: a tab at the front belongs to the name.
    if (rules::skip_leading_blanks)
        while (*name == ' ') ++name;
    return name;
}

namespace {
// Standard output: file number 1 on both hosts, never translated.
stream console_out = [] {
    stream s;
    s.fd = 1;
    s.writable = true;
    s.console = true;
    return s;
}();

// The console's buffer is never allocated: its text still arrives when
// memory has run out.
unsigned char console_buffer[default_buffer];

stream& console() {
    static bool configured = false;
    if (!configured) {
        configured = true;
        console_out.buffering = rules::console_buffering;
        console_out.buf = console_buffer;
        console_out.cap = sizeof console_buffer;
    }
    return console_out;
}

// A console that went away (a closed pipe) must not stop the manual.
void forgive(stream& s) {
    if (s.err) {
        s.err = 0;
        s.len = 0;
    }
}

// Formatted output to S from a variable argument list of its own.
void print_to(stream& s, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    vprint(&s, fmt, ap);
    va_end(ap);
}
}  // namespace

int console_vprint(const char* fmt, std::va_list ap) {
    stream& out = console();
    int r = vprint(&out, fmt, ap);
    forgive(out);
    return r;
}

void console_print_run(const char* fmt, std::uint32_t first, std::uint32_t count) {
    if (count == 0) return;
    stream& out = console();
    int mode = out.buffering;
    out.buffering = full_buffering;
    for (std::uint32_t i = 0; i < count; ++i) print_to(out, fmt, first + i);
    out.buffering = mode;
    if (mode == no_buffering || (mode == line_buffering && std::strchr(fmt, '\n'))) flush_pending(out);
    forgive(out);
}

int console_print(const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int r = console_vprint(fmt, ap);
    va_end(ap);
    return r;
}

void console_flush() {
    flush_pending(console_out);
    console_out.err = 0;
}

void error_print(const char* fmt, ...) {
    console_flush();  // keep the two streams in a readable order on a terminal
    stream err;
    err.fd = 2;
    err.writable = true;
    err.console = true;
    err.buffering = no_buffering;
    unsigned char local[1024];
    err.buf = local;
    err.cap = sizeof local;
    std::va_list ap;
    va_start(ap, fmt);
    vprint(&err, fmt, ap);
    va_end(ap);
    flush_pending(err);
    err.buf = nullptr;
}

}  // namespace platform
