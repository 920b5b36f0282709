// The buffered stream both hosts share: buffering, text-mode writing, line
// reads under the program's rules, and the formatted output. The hosts
// supply the raw reads and writes (host_read, host_write) and everything
// that names files.
//
// A working file whose bytes all fit in its buffer never reaches the file
// (stream::in_buffer): rewound, the stream reads them where they are, a
// copy takes them from there, and emptying it has no file to cut. A small
// manual's contents, body and records are a few KB each, and writing them
// out, reading them back and cutting the files again cost more than the
// rest of the manual; a working file is written out as any other file as
// soon as its buffer is full. The plain twin is writing the buffer out at
// the rewind and reading the file, which a file larger than its buffer
// takes; tests/unit/working_files_test.cpp holds the two to the same bytes.

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "stream.h"
#include "text_scan.h"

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
    if (s.len == 0) return true;
    s.in_buffer = false;
    bool ok = host_write(s, s.buf, s.len);
    s.len = 0;
    return ok;
}

bool rewind_in_buffer(stream& s) {
    if (!s.in_buffer || !s.readable || s.err) return false;
    // The bytes pending are the whole file; as the end of the file is
    // reached at once, no read moves them, so a second rewind finds them too.
    s.reading_mode = true;
    s.pos = 0;
    s.clean_to = 0;
    s.bytes_read = s.len;
    s.at_end = true;
    s.hard_end = false;
    s.short_end = cut_short::no;
    return true;
}

namespace {

bool put_raw_slow(stream& s, const char* data, std::size_t n) {
    if (s.err) return false;
    if (!ensure_buffer(s)) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    if (s.buffering == no_buffering || n >= s.cap) {
        if (!flush_pending(s)) return false;
        s.in_buffer = false;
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
        if (!flush_pending(s)) return false;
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

// Appends raw bytes to the write buffer; large runs bypass it.
inline bool put_raw(stream& s, const char* data, std::size_t n) {
    if (!fits(s, n)) return put_raw_slow(s, data, n);
    std::memcpy(s.buf + s.len, data, n);
    s.len += n;
    return true;
}

// Text-mode writing: each line feed becomes CR LF.
bool put_text(stream& s, const char* data, std::size_t n) {
    while (n > 0) {
        const void* lf = std::memchr(data, '\n', n);
        if (!lf) return put_raw(s, data, n);
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        if (!put_raw(s, data, k) || !put_raw(s, "\r\n", 2)) return false;
        data += k + 1;
        n -= k + 1;
    }
    return true;
}

// Writes bytes, translated as the stream's mode says.
inline bool put(stream& s, const char* data, std::size_t n) {
    return s.text ? put_text(s, data, n) : put_raw(s, data, n);
}

// N copies of C (line ends, in text mode, when C is a line feed), in chunks,
// so that no fill needs a buffer of its size.
bool put_fill(stream& s, char c, std::uint64_t n) {
    char chunk[512];
    const std::size_t unit = c == '\n' && s.text ? 2 : 1;
    const std::size_t per_chunk = sizeof chunk / unit;
    // Only as much of the chunk as the fill needs is set.
    const std::size_t used = n < per_chunk ? static_cast<std::size_t>(n) : per_chunk;
    if (unit == 2) {
        for (std::size_t i = 0; i < used; ++i) {
            chunk[2 * i] = '\r';
            chunk[2 * i + 1] = '\n';
        }
    } else {
        std::memset(chunk, c, used);
    }
    while (n > 0) {
        std::size_t k = n < per_chunk ? static_cast<std::size_t>(n) : per_chunk;
        if (!put_raw(s, chunk, k * unit)) return false;
        n -= k;
    }
    return true;
}

// MARGIN spaces, N bytes and a line end, as write_line writes them.
inline bool put_line(stream& s, std::uint64_t margin, const char* data, std::size_t n) {
    return put_fill(s, ' ', margin) && put_raw(s, data, n) && put(s, "\n", 1);
}

}  // namespace

long refill(stream& s) {
    if (s.err) return -1;
    if (s.at_end) return 0;
    if (!ensure_buffer(s)) return -1;
    s.pos = 0;
    s.len = 0;
    s.clean_to = 0;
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
    if (s->len != 0) {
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
    s->clean_to = 0;
    s->buffering = mode;
    return 0;
}

int empty(stream* s) {
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (s->err) {
        errno = s->err;
        return -1;
    }
    // A file none of whose bytes reached it is empty already, at its start.
    if (!s->in_buffer && !host_empty(*s)) return -1;
    // Every field as a fresh stream has it, but the file, its mode and
    // identity, and the buffer.
    stream fresh;
    fresh.in_buffer = true;
    fresh.fd = s->fd;
    fresh.text = s->text;
    fresh.readable = s->readable;
    fresh.writable = s->writable;
    fresh.reading_mode = s->readable && !s->writable;
    fresh.buffering = s->buffering;
    fresh.buf = s->buf;
    fresh.cap = s->cap;
    fresh.own_buf = s->own_buf;
    fresh.id = s->id;
    fresh.id_known = s->id_known;
    *s = std::move(fresh);
    return 0;
}

namespace {
// copy_range from a working file whose whole file is in its buffer: the
// bytes are taken from there.
int copy_from_buffer(stream& to, stream& from, std::uint64_t offset, std::uint64_t length) {
    if (to.err) {
        errno = to.err;
        return -1;
    }
    if (from.err) {
        errno = from.err;
        return -1;
    }
    if (offset > from.len || length > from.len - offset) {
        // The file ends before the bytes it was to hold.
        from.err = EIO;
        errno = EIO;
        return -1;
    }
    if (!put_raw(to, reinterpret_cast<const char*>(from.buf + offset), static_cast<std::size_t>(length))) {
        errno = to.err;
        return -1;
    }
    return 0;
}

// Up to WANT bytes of FROM at OFFSET through FROM's buffer, which holds
// nothing now, to the end of TO: the count, or -1 with errno set and the
// failure recorded on the stream it belongs to.
long copy_through_buffer(stream& to, stream& from, std::uint64_t offset, std::size_t want) {
    if (!ensure_buffer(from)) {
        errno = from.err;
        return -1;
    }
    std::size_t part = want < from.cap ? want : from.cap;
    long r = host_read_at(from, offset, from.buf, part);
    if (r < 0) {
        errno = from.err;
        return -1;
    }
    if (r == 0) {
        // The file ends before the bytes it was to hold.
        from.err = EIO;
        errno = EIO;
        return -1;
    }
    if (!host_write(to, from.buf, static_cast<std::size_t>(r))) {
        errno = to.err;
        return -1;
    }
    return r;
}

}  // namespace

int copy_range(stream* to, stream* from, std::uint64_t offset, std::uint64_t length) {
    if (!to || !to->writable || !from || !from->readable) {
        errno = EBADF;
        return -1;
    }
    if (from->in_buffer) return copy_from_buffer(*to, *from, offset, length);
    if (!flush_pending(*to)) {
        errno = to->err;
        return -1;
    }
    if (from->err) {
        errno = from->err;
        return -1;
    }
    to->in_buffer = false;
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    // Once the system has not copied, the rest of the range takes the
    // ordinary way without asking it again.
    bool inside = true;
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(length < most ? length : most);
        long r = inside ? host_copy(*to, *from, offset, want) : 0;
        if (r <= 0) {
            inside = false;
            r = copy_through_buffer(*to, *from, offset, want);
            if (r < 0) return -1;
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

bool view_text(stream* s, text_view& view) {
    // Refills and the end of the file are read_unit's.
    if (!s || !s->text || !s->reading_mode || s->hard_end || s->err || s->pos == s->len) return false;
    view.base = reinterpret_cast<char*>(s->buf);
    view.capacity = s->cap;
    view.pos = s->pos;
    view.end = s->len;
    view.rule_bytes = 1u << '\r' | 1u << 26;
    return true;
}

void consume_text(stream* s, std::size_t n) {
    if (!s) return;
    std::size_t left = s->len - s->pos;
    s->pos += n < left ? n : left;
}

cut_short ended_short(stream* s) { return s ? s->short_end : cut_short::no; }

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
    s->clean_to = 0;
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

int write_raw(stream* s, const char* data, std::size_t n) {
    if (!s || !s->writable) {
        errno = EBADF;
        return -1;
    }
    if (!put_raw(*s, data, n)) {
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

int error(stream* s) { return s ? s->err : EBADF; }

const char* program_name() { return rules::program; }

const char* apply_name_rule(const char* name) {
    // Blanks are spaces: a tab at the front belongs to the name.
    if (rules::skip_leading_blanks)
        while (*name == ' ') ++name;
    return name;
}

namespace {
// Standard output: file number 1 on both hosts, never translated. Its
// buffer is never allocated, so that its text still arrives when memory
// has run out, and it gathers each message whole: the program's buffering
// is applied at the message's end.
unsigned char console_buffer[default_buffer];
stream console_out = [] {
    stream s;
    s.fd = 1;
    s.writable = true;
    s.console = true;
    s.buf = console_buffer;
    s.cap = sizeof console_buffer;
    return s;
}();

// Where no one watches the console (a file, the null device), both
// programs buffer it fully instead of by messages or by lines: the bytes
// and their order stay the same, since the console is flushed before every
// diagnostic and at every end of the run, but they cost far fewer writes.
int console_mode() {
    static const int mode = console_unwatched() ? full_buffering : rules::console_buffering;
    return mode;
}

// The bytes of whole messages in the buffer, for a signal that ends the run.
volatile std::sig_atomic_t console_said = 0;

void flush_console() {
    console_said = 0;
    flush_pending(console_out);
}

// A console that went away (a closed pipe) must not stop the manual.
void ignore_failure(stream& s) {
    if (s.err) {
        s.err = 0;
        s.len = 0;
    }
}

// The console's text is dropped while it has nowhere to go (console_move).
bool console_silent = false;

// Console bytes into the buffer. Bytes that do not fit send the whole
// messages held out before them: they are said, and the last words must
// not say them again.
void put_said(const char* data, std::size_t n) {
    if (!fits(console_out, n)) console_said = 0;
    put_raw(console_out, data, n);
}

// On a terminal a message that returns the carriage without a line feed (a
// page report) stays on the screen under the next one, whose text
// overwrites it; a shorter one would leave its tail showing. So before the
// next message, what it left is blanked: spaces over it, then a carriage
// return. A pipe or a file gets the console's bytes as they are.
struct screen_line {
    std::size_t column = 0;  // bytes written since the last CR or LF
    std::size_t left = 0;    // the widest text a CR has left on this line
    bool in_message = false;
};
screen_line screen;

bool on_terminal() {
    static const bool terminal = console_is_terminal();
    return terminal;
}

void follow(std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            screen.column = screen.left = 0;
        } else if (c == '\r') {
            if (screen.column > screen.left) screen.left = screen.column;
            screen.column = 0;
        } else {
            ++screen.column;
        }
    }
}

// Right after a carriage return, blanks what it left of the line.
void blank_left() {
    if (screen.column != 0 || screen.left == 0) return;
    char blanks[64];
    std::memset(blanks, ' ', sizeof blanks);
    for (std::size_t n = screen.left; n > 0;) {
        std::size_t k = n < sizeof blanks ? n : sizeof blanks;
        put_said(blanks, k);
        n -= k;
    }
    put_said("\r", 1);
    screen.left = 0;
}
}  // namespace

void console_move(int to) {
    console_flush();
    if (to < 0)
        console_silent = true;
    else
        console_out.fd = to;
}

void console_restore() {
    console_flush();
    console_silent = false;
    console_out.fd = 1;
}

void console_put(std::string_view text) {
    if (console_silent) return;
    if (on_terminal()) {
        if (!screen.in_message) blank_left();
        screen.in_message = true;
        follow(text);
    }
    put_said(text.data(), text.size());
    ignore_failure(console_out);
}

void console_end(bool ends_line) {
    screen.in_message = false;
    int mode = console_mode();
    if (mode == no_buffering || (mode == line_buffering && ends_line)) flush_console();
    ignore_failure(console_out);
    console_said = static_cast<std::sig_atomic_t>(console_out.len);
}

void console_flush() {
    flush_console();
    console_out.err = 0;
}

void console_last_words() {
    std::sig_atomic_t n = console_said;
    if (n > 0) host_write_at_once(console_out, console_buffer, static_cast<std::size_t>(n));
}

void error_write(std::initializer_list<std::string_view> pieces) {
    // A diagnostic is a message too, on the same screen.
    if (!console_silent && on_terminal()) blank_left();
    console_flush();
    stream err;
    err.fd = 2;
    err.writable = true;
    err.console = true;
    unsigned char local[1024];
    err.buf = local;
    err.cap = sizeof local;
    for (std::string_view piece : pieces) put_raw(err, piece.data(), piece.size());
    flush_pending(err);
    err.buf = nullptr;
}

}  // namespace platform
