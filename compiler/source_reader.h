// The source reader: cuts a source into reading units, as the program's
// line reads would, for pass 1.
//
// Most lines of a real source are plain text: no byte below 32 but a tab,
// and no "#" in front. Such a line needs nothing but its margin and its
// line end, so it need not be read into a line buffer, looked at for marks
// or handed on one by one. The reader cuts lines in the stream's buffer 64
// bytes at a time as bit masks (its line feeds; its bytes below 32 other
// than a tab or a line feed), and copies runs of plain lines straight to
// the body. Any other line whose line feed the buffer holds is handed on in
// place, unless it holds a byte that the text-mode rules act on or a zero
// byte. Those lines, and the ones that reach the end of the buffer or of a
// reading unit, are read the plain way, into the line buffer under the
// program's reading rules; next_plain() reads every line so, and tests hold
// the two to the same result.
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
        bool in_place;  // TEXT lies in the stream's buffer
    };

    // A reading unit of at most 511 bytes, and the zero byte after it.
    static constexpr int unit_buffer = 512;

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

    // Whether runs are cut 32 bytes at a time (where the processor can),
    // not 16; tests choose each in turn.
    static bool wide_blocks();
    static void choose_wide_blocks(bool wide);

    // One 64-byte block of the buffer as bits, at offset BLOCK of BASE;
    // forgotten whenever the buffer may have changed.
    struct block_bits {
        static constexpr std::size_t none = ~std::size_t{0};
        const char* base = nullptr;
        std::size_t block = none;
        std::uint64_t lf = 0;
        std::uint64_t low = 0;
    };

private:
    gfile& file;
    platform::text_view view{};
    block_bits bits;
    // At a 64-byte boundary, so that the library's scans of a unit read
    // here take the same steps wherever the reader's frame lies.
    alignas(64) char buffer[unit_buffer];
};
