// The source reader: cuts a source into reading units, as the program's
// line reads would, for pass 1.
//
// Most lines of a real source are plain text: no byte below 32 but a tab,
// and no "#" in front. Such a line needs nothing but its margin and its
// line end, so it need not be read into a line buffer, looked at for marks
// or handed on one by one. The reader takes the stream's buffer where the
// text-mode rules leave its bytes as they stand, cuts lines there 64 bytes
// at a time as bit masks (its line feeds; its bytes below 32 other than a
// tab or a line feed), and copies runs of plain lines straight to the body.
// Any other line whose line feed lies in that stretch is handed on in
// place. The rest (a line that reaches the end of the stretch or holds a
// zero byte, or a unit of 511 bytes) is read the plain way, into the line
// buffer under the program's reading rules; next_plain() reads every line
// so, and tests hold the two to the same result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "body_writer.h"
#include "gfile.h"

class source_reader {
public:
    // One reading unit, its line feed cut: TEXT holds LENGTH bytes and a
    // zero byte after them, and may be changed until the next call.
    struct line {
        char* text;
        std::size_t length;
        bool plain;  // no byte below 32 but a tab (so no mark)
        bool cut;    // a zero byte ended its text early
    };

    explicit source_reader(gfile& from) : file(from) {}

    // The next reading unit; false at the end of the file, or at a read
    // error, which the file then holds.
    bool next(line& out);
    // Plain text lines that do not begin with "#", at most MOST of them,
    // from the file straight to BODY after MARGIN spaces, as long as they
    // lie in the buffer: the number copied.
    std::size_t copy_plain_lines(body_writer& body, std::uint64_t margin, std::size_t most);

    // The plain rule alone: every unit read into the line buffer.
    bool next_plain(line& out);

private:
    // The line feed of the line at the view's position, within a reading
    // unit: true with its place when the line can be taken in place (no
    // zero byte before it), PLAIN telling whether it is plain; with
    // PLAIN_ONLY also false for a line that is not.
    bool line_end(bool plain_only, std::size_t& lf_at, bool& plain);

    gfile& file;
    platform::text_view view{};
    char buffer[512];
    // One 64-byte block of the buffer as bits, at offset BLOCK of BASE;
    // forgotten whenever the buffer may have changed.
    static constexpr std::size_t no_block = ~std::size_t{0};
    const char* base = nullptr;
    std::size_t block = no_block;
    std::uint64_t block_lf = 0;
    std::uint64_t block_low = 0;
};
