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
    // A head moved off a manual belongs to the body it was written for.
    moved_head.close();
    store.reset(new char[room_in_front + buffer]);
    buf = store.get() + room_in_front;
    cap = buffer;
    len = 0;
    kind = file_kind;
    indexed = 0;
    pages = 0;
    carry = pieces::carry{};
    failed = begun = false;
    head_file = nullptr;
    in_head = false;
    head_ends_at = head_written = 0;
    head_error = 0;
    return true;
}

void body_writer::write_head_to(gfile* manual) {
    if (begun) return;
    head_file = manual;
    in_head = manual != nullptr;
}

void body_writer::move_head() {
    if (!head_file || head_file == &moved_head) return;
    // The bytes the manual's stream holds go out first, then the whole head
    // is copied inside the system.
    gfile& from = *head_file;
    head_file = &moved_head;
    if (!moved_head.open_temporary()) {
        fail_head(moved_head.last_error);
    } else if (moved_head.set_buffer(nullptr, platform::full_buffering, 16384) != 0) {
        throw std::bad_alloc();
    } else if (from.rewind() != 0) {
        fail_head(from.last_error);
    } else if (moved_head.copy_from(from, 0, head_written) != 0) {
        fail_head(moved_head.last_error);
    }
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
        std::memset(buf + len, c, static_cast<std::size_t>(n));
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
    begun = true;
    if (failed) {
        // Nothing more is written.
    } else if (in_head) {
        write_head(last);
    } else {
        index_buffer(buf, len, last);
        if ((len && body.write(buf, len) < 0) || records.stream_error() != 0) failed = true;
    }
    len = 0;
}

void body_writer::write_head(bool last) {
    // The start of a piece the last buffer ended inside of goes in front of
    // this one: with it, the buffer's bytes lie in one row.
    const std::size_t held = carry.held;
    char* bytes = buf - held;
    std::memcpy(bytes, carry.bytes, held);
    row = {bytes, indexed, indexed};
    index_buffer(buf, len, last);
    if (records.stream_error() != 0) failed = true;
    if (in_head) {
        put_head(indexed);
        return;
    }
    // The head ended in this buffer: the rest goes to the body file.
    const std::size_t from = static_cast<std::size_t>(head_ends_at - row.first);
    if (held + len > from && body.write(bytes + from, held + len - from) < 0) failed = true;
}

void body_writer::put_head(std::uint64_t upto) {
    if (upto <= row.next || failed) return;
    const std::size_t n = static_cast<std::size_t>(upto - row.next);
    if (head_file->write_raw(row.bytes + (row.next - row.first), n) < 0) fail_head(head_file->stream_error());
    head_written += n;
    row.next = upto;
}

void body_writer::head_cut(std::uint64_t from, std::uint64_t to, bool ends) {
    put_head(from);
    row.next = to;
    if (!ends) return;
    in_head = false;
    head_ends_at = to;
}

void body_writer::fail_head(int error) {
    head_error = error ? error : EIO;
    failed = true;
}

int body_writer::finish() {
    if (!buf) return EBADF;
    write_out(true);
    // A head that reached the body's end ends there.
    if (in_head) head_ends_at = indexed;
    in_head = false;
    store.reset();  // pass 2 needs it no more
    buf = nullptr;
    if (head_error) return head_error;
    if (moved_head.is_open() && moved_head.rewind() != 0) return moved_head.last_error;
    if (body.rewind() != 0) return body.last_error;
    if (records.rewind() != 0) return records.last_error;
    return 0;
}

void body_writer::close() {
    body.close();
    records.close();
    moved_head.close();
    head_file = nullptr;
    in_head = false;
    store.reset();
    buf = nullptr;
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
            if (p.copied == p.length) return;
            const std::uint64_t at = w.indexed + p.at;
            w.add_record(at + p.copied, p.length - p.copied, p.contents);
            if (w.in_head) w.head_cut(at + p.copied, at + p.length, p.contents);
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
