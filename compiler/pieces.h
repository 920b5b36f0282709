// The piece rules: what pass 2 does with each piece of the body, stated here
// once and carried out here, for the index the body writer keeps of the
// body and of the contents file, and for the tests.
//
// The body and the contents file are read in pieces: a piece is the bytes
// of the text pass 1 writes (with line feeds, before its writer makes each
// a CR LF) up to and including a line feed, or the next piece_most (511)
// bytes of a longer line. Each piece
// of the body
//   - is a contents marker when the bytes before its first zero byte begin
//     with "#toc" in any mix of capital and small letters: it is not
//     copied, and at the first one the whole contents file goes in, piece by
//     piece, its pieces never taken for markers; a later marker inserts
//     nothing;
//   - is otherwise copied up to its first zero byte, its line feed (when it
//     is copied) as CR LF;
//   - reports a page, "Page N\r" on the console, when what is copied of it
//     holds a form feed, however many.
// The pieces of the contents file are copied and report pages the same way.
//
// Both files are held with CR LF line ends, the CR added by the writer
// (body_writer.h), so a piece of either is its bytes up to the line feed
// after that CR (at most piece_most + 1 bytes), or piece_most bytes that
// hold no line feed. Only a form feed, a zero byte or (in the body) a "#"
// can make a piece more than a copy, so the pieces that hold none are
// passed over in runs, and only the piece that holds one is cut out and
// looked at.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes a piece holds before its line feed is written as CR LF.
constexpr std::size_t piece_most = 511;

// The marker test looks at a piece's first four bytes, in any case.
bool is_toc_marker(const char* piece, std::size_t length);

namespace pieces {

// The file the pieces are read from: the body (markers) or the contents
// file (no markers), both with CR LF line ends.
enum class file : unsigned char { body, contents };

// A piece that is more than a copy.
struct piece {
    const char* text;    // its first byte
    std::uint64_t at;    // its offset from the first carried byte (see take)
    std::size_t length;  // its bytes, its line end included
    std::size_t copied;  // the bytes of it copied: those before a zero byte, none of a marker
    bool marker;         // a contents marker: left out whole
    bool contents;       // the first marker: the contents file goes in its place
    bool page;           // a page report falls due
};

// Where the pieces go, in order.
class sink {
public:
    // N bytes at TEXT that are whole pieces copied as they stand.
    virtual void plain(const char* text, std::size_t n) = 0;
    // A piece that is more than a copy.
    virtual void special(const piece& p) = 0;

protected:
    ~sink() = default;
};

// What one call of take leaves to the next: the start of a piece the bytes
// ended inside of (never more than piece_most bytes), and whether a marker
// has been seen.
struct carry {
    char bytes[piece_most + 1];
    std::size_t held = 0;
    bool marker_seen = false;
};

// The pieces of FROM's carried bytes followed by the N bytes at BYTES:
// every whole one (all of them when LAST) goes to TO, as runs of plain
// pieces and the pieces that are more than a copy, their offsets counted
// from the first carried byte; the start of a piece the bytes end inside of
// stays in FROM for the next call. The bytes taken, counted from the first
// carried byte.
std::uint64_t take(file f, carry& from, const char* bytes, std::size_t n, bool last, sink& to);

}  // namespace pieces
