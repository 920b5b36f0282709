// The body writer: pass 1 writes the body through it, and it keeps the
// index that pass 2 copies the body by, the contract between the passes.
//
// Pass 2 copies the body piece by piece, under the piece rules (pieces.h),
// but almost every piece is a plain copy. So the writer's job is three
// steps: it cuts the body into buffers, giving it its final CR LF line ends
// as it goes; it indexes each full buffer with the piece rules
// (pieces::take), which find the few places where a piece is more than a
// copy: a "#toc" marker where a piece begins (the first takes the
// contents, every one vanishes), a zero byte (what follows it in its piece
// is left out) and a form feed (a page report falls due); and it writes the
// buffer. Each such place is a small record in a second anonymous file, so
// memory stays the same whatever the body holds, and pass 2 copies the
// stretches between records inside the system. A buffer goes to the file
// whole, so that every write is one buffer at a multiple of its size, which
// the system caches far more cheaply; the start of a piece that a buffer
// ends inside of is carried over (pieces::carry) and looked at with the
// next buffer.
//
// The contents file is written the same way, through a writer of its own
// that indexes it under the contents' piece rules (no markers), so that
// pass 2 copies it inside the system too, between its own records.
//
// When the manual goes through a staging file it is opened as soon as it is
// named, and the body's head, up to its first contents marker, is written
// straight into it, as the manual holds it: the index leaves out what the
// piece rules leave out (what follows a zero byte in its piece) as it
// writes. Only what follows the marker goes to the body file, so a body
// without a marker, or with the contents at its end, is never copied.
// The records are the same on both roads, so pass 2 reports the same pages
// at the same points; it copies nothing of the head. A piece the buffer
// ends inside of waits in front of the next buffer, so that the head's
// bytes of one buffer lie in one row, written in one write where nothing is
// left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gfile.h"
#include "pieces.h"

class body_writer {
public:
    // One place where pass 2 does more than copy.
    struct record {
        std::uint64_t at;        // body offset the copy runs up to
        std::uint64_t skip;      // bytes left out from there
        std::uint32_t pages;     // page reports due before it
        std::uint32_t contents;  // 1: the contents file goes in at AT
    };

    // Buffers of 256 KB make half the writes of 128 KB; 512 KB made the
    // runs no faster. The small build (FOLIO_SMALL_BUFFERS, for the tests)
    // takes the smallest buffer open() allows, so that a body of a few KB
    // fills several and carries pieces across their ends.
#if FOLIO_SMALL_BUFFERS
    static constexpr std::size_t default_buffer = 4096;
#else
    static constexpr std::size_t default_buffer = 262144;
#endif
    static_assert(default_buffer >= 4096, "open() takes buffers of at least 4096 bytes");

    // Opens the body (or, for KIND contents, the contents file) and its
    // records as anonymous files, with buffers of BUFFER bytes (at least
    // 4096); files still open from a use before are emptied and used again,
    // and one that failed, or cannot be emptied, is made anew. False, with
    // the failure in the file's last_error, when a file cannot be opened or
    // given its buffer (ENOMEM); the writer's own buffer that cannot be had
    // throws std::bad_alloc.
    bool open(std::size_t buffer = default_buffer, pieces::file kind = pieces::file::body);
    // Whether a write of the body or of its records has failed: nothing
    // written from then on reaches the file.
    bool write_failed() const { return failed; }
    // Text as the body holds it: each line feed becomes CR LF.
    void write(const char* data, std::size_t n);
    // MARGIN spaces, N bytes that hold no line feed, then CR LF.
    void write_line(std::uint64_t margin, const char* data, std::size_t n);

    // A run of such lines written at a cursor held by the caller, so that
    // the buffer's place and end stay in registers: open_run, run_line for
    // each line, close_run before any other call.
    struct cursor {
        char* to;
        char* end;
    };
    cursor open_run() { return {buf + len, buf + cap}; }
    void close_run(const cursor& c) { len = static_cast<std::size_t>(c.to - buf); }
    void run_line(cursor& c, std::uint64_t margin, const char* data, std::size_t n);
    // N copies of C (line ends when C is a line feed).
    void fill(char c, std::uint64_t n);
    // The last bytes and the last record out, the files ready to be read
    // from their start. 0, or the error number of a failed write.
    int finish();
    void close();

    // The head: the body up to the end of its first contents marker, or all
    // of it when it has none. Writes it, from now on, to MANUAL (null: to
    // the body file again), as the manual holds it. Only while nothing has
    // been written out.
    bool written_out() const { return begun; }
    void write_head_to(gfile* manual);
    // Whether the head goes to a manual or moved_head.
    bool writes_head() const { return head_file != nullptr; }
    // The head written so far, and what follows of it, go to moved_head
    // from now on, a working file of the writer's own: the manual it went
    // to is not the manual after all. A failure fails the writer, as a
    // failed write does.
    void move_head();
    // Where the body file's bytes begin in the body (0: all of it), once
    // finished.
    std::uint64_t head_end() const { return head_ends_at; }
    // The bytes of the head written, to the manual or moved_head.
    std::uint64_t head_bytes() const { return head_written; }

    gfile body;        // the body (or contents) with CR LF line ends, read by pass 2
    gfile records;     // what pass 2 does besides copying, in order
    gfile moved_head;  // the head, when it moved off the manual

private:
    void put_bytes(const char* data, std::size_t n);
    void put_line_slow(std::uint64_t margin, const char* data, std::size_t n);
    // Indexes and writes the bytes of the buffer, full (or the LAST).
    void write_out(bool last);
    // Indexes the N bytes at BYTES that the buffer hands over, carrying
    // over a piece they end inside of (unless LAST).
    void index_buffer(const char* bytes, std::size_t n, bool last);
    void add_record(std::uint64_t at, std::uint64_t skip, bool contents);
    // The head's write_out: the carried bytes, then the buffer's, indexed,
    // written to the head as far as the whole pieces go, and to the body
    // file from the head's end on when it ends here.
    void write_head(bool last);
    // The head's bytes of this buffer up to body offset UPTO.
    void put_head(std::uint64_t upto);
    // A piece whose bytes from body offset FROM to TO are left out; ENDS:
    // the first marker, where the head ends.
    void head_cut(std::uint64_t from, std::uint64_t to, bool ends);
    void fail_head(int error);

    // The buffer, with room in front of it for the bytes of a piece that
    // the last one ended inside of.
    static constexpr std::size_t room_in_front = sizeof(pieces::carry::bytes);
    std::unique_ptr<char[]> store;
    char* buf = nullptr;
    std::size_t cap = 0;
    std::size_t len = 0;
    bool failed = false;  // a write of the body, its records or the head failed
    bool begun = false;   // a buffer has been written out

    // The head.
    gfile* head_file = nullptr;  // where it goes; null: all goes to the body file
    bool in_head = false;        // the bytes written out are the head's
    std::uint64_t head_ends_at = 0;
    std::uint64_t head_written = 0;
    int head_error = 0;  // the failure of a write of the head, or of its move
    struct head_row {
        const char* bytes;    // this write_out's bytes, carried ones first
        std::uint64_t first;  // the body offset of bytes[0]
        std::uint64_t next;   // the first not yet written or left out
    } row{};

    // The index state.
    pieces::file kind = pieces::file::body;  // the piece rules it is indexed by
    std::uint64_t indexed = 0;  // body bytes taken by the index
    std::uint32_t pages = 0;    // page reports not yet in a record
    pieces::carry carry;        // the start of a piece a buffer ended inside of
};

// The calls made for every line are defined here, so that they cost no call
// of their own.

namespace body_copy {
// N bytes from FROM to TO, as std::memcpy would copy them, in 16-byte moves
// that stay within both ranges (the last one overlapping the one before):
// a text line is a few dozen bytes, which a library call, and the
// registers it makes the caller save, would cost more than the copy.
inline void line_text(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}
}  // namespace body_copy

inline void body_writer::write_line(std::uint64_t margin, const char* data, std::size_t n) {
    // A margin of up to 16 is set as 16 spaces that the text then overlays,
    // one store instead of a loop; the buffer must have room for all 16.
    constexpr std::size_t spaces = 16;
    if (margin <= 4096 && n <= cap && static_cast<std::size_t>(margin) + n + 2 + spaces <= cap - len) {
        char* to = buf + len;
        std::size_t at = static_cast<std::size_t>(margin);
        if (at > spaces)
            std::memset(to, ' ', at);
        else
            std::memcpy(to, "                ", spaces);
        if (n <= 256)
            body_copy::line_text(to + at, data, n);
        else
            std::memcpy(to + at, data, n);
        at += n;
        to[at++] = '\r';
        to[at++] = '\n';
        len += at;
        return;
    }
    put_line_slow(margin, data, n);
}

inline void body_writer::run_line(cursor& c, std::uint64_t margin, const char* data, std::size_t n) {
    // The usual line: a margin of up to 16 set as 16 spaces that the text
    // overlays, a short text, and room for all of it and the 16 spaces.
    constexpr std::size_t spaces = 16;
    if (margin <= spaces && n <= 256 && n + 2 + spaces <= static_cast<std::size_t>(c.end - c.to)) {
        std::memcpy(c.to, "                ", spaces);
        char* at = c.to + margin;
        body_copy::line_text(at, data, n);
        at[n] = '\r';
        at[n + 1] = '\n';
        c.to = at + n + 2;
        return;
    }
    close_run(c);
    write_line(margin, data, n);
    c = open_run();
}

inline void body_writer::put_bytes(const char* data, std::size_t n) {
    while (n > cap - len) {
        std::size_t part = cap - len;
        std::memcpy(buf + len, data, part);
        len = cap;
        data += part;
        n -= part;
        write_out(false);
    }
    std::memcpy(buf + len, data, n);
    len += n;
}
