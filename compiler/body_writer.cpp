// The body writer and its index (the rationale heads body_writer.h).

#include "body_writer.h"

#include <new>

#include "platform.h"

bool body_writer::open(std::size_t buffer, pieces::file file_kind) {
    // Whole buffers pass the file's own buffer by; it holds the last one,
    // and pass 2's copies where the system cannot copy inside itself, for
    // which 128 KB is plenty. Files still open from a body before are
    // emptied and used again, with their buffers.
    constexpr std::size_t file_buffer = 131072;
    if (!body.ready_temporary(buffer < file_buffer ? buffer : file_buffer) || !records.ready_temporary(16384))
        return false;
    buf.reset(new char[buffer]);
    cap = buffer;
    len = 0;
    kind = file_kind;
    indexed = 0;
    pages = 0;
    carry = pieces::carry{};
    failed = false;
    return true;
}

void body_writer::write(const char* data, std::size_t n) {
    while (n > 0) {
        const void* lf = std::memchr(data, '\n', n);
        if (!lf) {
            put_bytes(data, n);
            return;
        }
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        put_bytes(data, k);
        put_bytes("\r\n", 2);
        data += k + 1;
        n -= k + 1;
    }
}

void body_writer::fill(char c, std::uint64_t n) {
    char chunk[512];
    if (c == '\n') {
        for (std::size_t i = 0; i < sizeof chunk; i += 2) {
            chunk[i] = '\r';
            chunk[i + 1] = '\n';
        }
        for (; n > 0 && !failed;) {
            std::size_t k = n < sizeof chunk / 2 ? static_cast<std::size_t>(n) : sizeof chunk / 2;
            put_bytes(chunk, 2 * k);
            n -= k;
        }
        return;
    }
    if (n <= cap - len) {
        std::memset(buf.get() + len, c, static_cast<std::size_t>(n));
        len += static_cast<std::size_t>(n);
        return;
    }
    std::memset(chunk, c, sizeof chunk);
    for (; n > 0 && !failed;) {
        std::size_t k = n < sizeof chunk ? static_cast<std::size_t>(n) : sizeof chunk;
        put_bytes(chunk, k);
        n -= k;
    }
}

void body_writer::put_line_slow(std::uint64_t margin, const char* data, std::size_t n) {
    fill(' ', margin);
    put_bytes(data, n);
    put_bytes("\r\n", 2);
}

void body_writer::write_out(bool last) {
    // A failed write stays on the file, which reports it when rewound; what
    // follows it is dropped unseen. The records' own buffer shows theirs.
    if (!failed) {
        index_buffer(buf.get(), len, last);
        if ((len && body.write(buf.get(), len) < 0) || records.stream_error() != 0) failed = true;
    }
    len = 0;
}

int body_writer::finish() {
    if (!buf) return EBADF;
    write_out(true);
    buf.reset();  // pass 2 needs it no more
    if (body.rewind() != 0) return body.last_error;
    if (records.rewind() != 0) return records.last_error;
    return 0;
}

void body_writer::close() {
    body.close();
    records.close();
    buf.reset();
    cap = len = 0;
}

void body_writer::index_buffer(const char* bytes, std::size_t n, bool last) {
    // The records of the pieces that are more than a copy: a marker left out
    // whole, what follows a zero byte left out; the page reports due before
    // each, and at the end of the bytes taken.
    struct recorder final : pieces::sink {
        body_writer& w;
        explicit recorder(body_writer& writer) : w(writer) {}
        void plain(const char*, std::size_t) override {}
        void special(const pieces::piece& p) override {
            if (p.page) ++w.pages;
            if (p.copied < p.length) w.add_record(w.indexed + p.at + p.copied, p.length - p.copied, p.contents);
        }
    } to(*this);
    indexed += pieces::take(kind, carry, bytes, n, last, to);
    if (last || pages) add_record(indexed, 0, false);
}

void body_writer::add_record(std::uint64_t at, std::uint64_t skip, bool contents) {
    record r{at, skip, pages, contents ? 1u : 0u};
    records.write(reinterpret_cast<const char*>(&r), sizeof r);
    pages = 0;
}
