// The source reader (the rationale heads source_reader.h).

#include "source_reader.h"

#include <cstring>

#if defined(__SSE2__) && !defined(FOLIO_PORTABLE)
#define FOLIO_BLOCKS 1
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t most = 511;  // bytes of a reading unit

#if FOLIO_BLOCKS
// The bits of the 64 bytes at P: line feeds, and bytes below 32 that are
// neither a tab nor a line feed.
inline void block_bits(const char* p, std::uint64_t& lf, std::uint64_t& low) {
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

#if FOLIO_BLOCKS
// Each 64-byte block of the buffer is looked at once, and only the rare
// bytes below 32 one by one.
bool source_reader::line_end(bool plain_only, std::size_t& lf_at, bool& plain) {
    const std::size_t end = view.end - view.pos < most ? view.end : view.pos + most;
    if (view.base != base) {
        base = view.base;
        block = no_block;
    }
    std::size_t at = view.pos & ~std::size_t{63};
    bool clean = true;
    for (;;) {
        if (at + 64 > view.capacity) return false;  // the odd end of a buffer
        if (at != block) {
            block_bits(view.base + at, block_lf, block_low);
            block = at;
        }
        std::uint64_t keep = ~std::uint64_t{0} << (view.pos > at ? view.pos - at : 0);
        if (end - at < 64) keep &= (std::uint64_t{1} << (end - at)) - 1;
        std::uint64_t lf = block_lf & keep;
        std::uint64_t low = block_low & keep;
        if (lf) low &= (lf & (~lf + 1)) - 1;  // those before the line feed
        if (low && plain_only) return false;
        for (; low; low &= low - 1) {
            if (view.base[at + static_cast<std::size_t>(__builtin_ctzll(low))] == 0) return false;
            clean = false;
        }
        if (lf) {
            lf_at = at + static_cast<std::size_t>(__builtin_ctzll(lf));
            plain = clean;
            return true;
        }
        at += 64;
        if (at >= end) return false;
    }
}
#else
// One search for the line feed, then the line's bytes one by one.
bool source_reader::line_end(bool plain_only, std::size_t& lf_at, bool& plain) {
    const std::size_t end = view.end - view.pos < most ? view.end : view.pos + most;
    const char* from = view.base + view.pos;
    const void* lf = std::memchr(from, '\n', end - view.pos);
    if (!lf) return false;
    lf_at = static_cast<std::size_t>(static_cast<const char*>(lf) - view.base);
    plain = true;
    for (const char* p = from; p < view.base + lf_at; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0) return false;
        if (c < 32 && c != '\t') plain = false;
    }
    return plain || !plain_only;
}
#endif

bool source_reader::next(line& out) {
    std::size_t lf_at;
    if (file.view_text(view) && line_end(false, lf_at, out.plain)) {
        out.text = view.base + view.pos;
        out.length = lf_at - view.pos;
        out.text[out.length] = 0;  // its line feed, which the line is without
        out.cut = false;
        file.consume_text(out.length + 1);
        return true;
    }
    return next_plain(out);
}

bool source_reader::next_plain(line& out) {
    // The read may fill the buffer anew.
    block = no_block;
    long read = file.read_unit(buffer, static_cast<int>(sizeof buffer));
    if (read < 0) return false;
    out.text = buffer;
    // A zero byte ends the line's text, and the line feed is cut.
    out.length = std::strlen(buffer);
    out.cut = out.length < static_cast<std::size_t>(read);
    if (out.length && buffer[out.length - 1] == '\n') buffer[--out.length] = 0;
    out.plain = false;
    return true;
}

std::size_t source_reader::copy_plain_lines(body_writer& body, std::uint64_t margin, std::size_t most_lines) {
    if (!file.view_text(view)) return 0;
    const std::size_t start = view.pos;
    std::size_t count = 0;
    std::size_t lf_at;
    bool plain;
    while (count < most_lines && line_end(true, lf_at, plain)) {
        const char* text = view.base + view.pos;
        if (text[0] == '#') break;
        body.write_line(margin, text, lf_at - view.pos);
        view.pos = lf_at + 1;
        ++count;
    }
    if (view.pos != start) file.consume_text(view.pos - start);
    return count;
}
