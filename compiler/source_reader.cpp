// The source reader (the rationale heads source_reader.h).

#include "source_reader.h"

#include <cstring>

#if defined(__SSE2__) && !defined(FOLIO_PORTABLE)
#define FOLIO_BLOCKS 1
#include <emmintrin.h>
// Runs of plain lines also have a 32-byte (AVX2) twin, taken where the
// processor has it; GCC and Clang compile it for that processor alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FOLIO_WIDE_BLOCKS 1
#include <immintrin.h>
#endif
#endif

namespace {

constexpr std::size_t unit_most = source_reader::unit_buffer - 1;  // bytes of a reading unit

#if FOLIO_BLOCKS
// The bits of the 64 bytes at P: line feeds, and bytes below 32 that are
// neither a tab nor a line feed.
inline void bits_of(const char* p, std::uint64_t& lf, std::uint64_t& low) {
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

struct narrow_bits {
    static void masks(const char* p, std::uint64_t& lf, std::uint64_t& low) { bits_of(p, lf, low); }
};
#endif

#if FOLIO_WIDE_BLOCKS
// The same bits, 32 bytes at a time.
struct wide_bits {
    [[gnu::target("avx2")]] static void masks(const char* p, std::uint64_t& lf, std::uint64_t& low) {
        const __m256i line_feed = _mm256_set1_epi8('\n');
        const __m256i tab = _mm256_set1_epi8('\t');
        const __m256i below = _mm256_set1_epi8(31);
        lf = 0;
        low = 0;
        for (int i = 0; i < 2; ++i) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            __m256i is_lf = _mm256_cmpeq_epi8(v, line_feed);
            __m256i is_low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v);
            __m256i other = _mm256_andnot_si256(_mm256_or_si256(is_lf, _mm256_cmpeq_epi8(v, tab)), is_low);
            lf |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(is_lf))) << (32 * i);
            low |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(other))) << (32 * i);
        }
    }
};

bool has_wide_blocks() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
bool wide_chosen = true;  // tests may choose the narrow blocks
#endif

}  // namespace

namespace {

// The line feed of the line at VIEW's position, within a reading unit:
// true with its place when the line can be taken in place (no zero byte
// and no byte a reading rule acts on before it), PLAIN telling whether it
// is plain; with PLAIN_ONLY also false for a line that is not. Inlined into
// the loops, with the view and the bits held where the compiler likes.
#if FOLIO_BLOCKS
// The line feeds and the other bytes below 32 of the 64-byte block at AT
// that lie in [view.pos, end), as bits; the block's bits are made only when
// BITS holds another block's.
[[gnu::always_inline]] inline void block_masks(const platform::text_view& view, source_reader::block_bits& bits,
                                               std::size_t at, std::size_t end, std::uint64_t& lf,
                                               std::uint64_t& low) {
    if (at != bits.block) {
        bits_of(view.base + at, bits.lf, bits.low);
        bits.block = at;
    }
    std::uint64_t keep = ~std::uint64_t{0} << (view.pos > at ? view.pos - at : 0);
    if (end - at < 64) keep &= (std::uint64_t{1} << (end - at)) - 1;
    lf = bits.lf & keep;
    low = bits.low & keep;
}

// Each 64-byte block of the buffer is looked at once, and only the rare
// bytes below 32 one by one.
[[gnu::always_inline]] inline bool line_end(const platform::text_view& view, source_reader::block_bits& bits,
                                            bool plain_only, std::size_t& lf_at, bool& plain) {
    const std::size_t end = view.end - view.pos < unit_most ? view.end : view.pos + unit_most;
    if (view.base != bits.base) {
        bits.base = view.base;
        bits.block = source_reader::block_bits::none;
    }
    std::size_t at = view.pos & ~std::size_t{63};
    bool clean = true;
    for (;;) {
        if (at + 64 > view.capacity) return false;  // the odd end of a buffer
        std::uint64_t lf, low;
        block_masks(view, bits, at, end, lf, low);
        if (lf) low &= (lf & (~lf + 1)) - 1;  // those before the line feed
        if (low && plain_only) return false;
        for (; low; low &= low - 1) {
            unsigned c = static_cast<unsigned char>(view.base[at + static_cast<std::size_t>(__builtin_ctzll(low))]);
            if (c == 0 || (view.rule_bytes >> c & 1)) return false;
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
inline bool line_end(const platform::text_view& view, source_reader::block_bits&, bool plain_only,
                     std::size_t& lf_at, bool& plain) {
    const std::size_t end = view.end - view.pos < unit_most ? view.end : view.pos + unit_most;
    const char* from = view.base + view.pos;
    const void* lf = std::memchr(from, '\n', end - view.pos);
    if (!lf) return false;
    lf_at = static_cast<std::size_t>(static_cast<const char*>(lf) - view.base);
    plain = true;
    for (const char* p = from; p < view.base + lf_at; ++p) {
        unsigned c = static_cast<unsigned char>(*p);
        if (c < 32 && c != '\t') {
            if (c == 0 || (view.rule_bytes >> c & 1)) return false;
            plain = false;
        }
    }
    return plain || !plain_only;
}
#endif

}  // namespace

bool source_reader::next(line& out) {
    std::size_t lf_at;
    if (file.view_text(view) && line_end(view, bits, false, lf_at, out.plain)) {
        out.text = view.base + view.pos;
        out.length = lf_at - view.pos;
        out.text[out.length] = 0;  // its line feed, which the line is without
        out.cut = false;
        out.in_place = true;
        file.consume_text(out.length + 1);
        return true;
    }
    return next_plain(out);
}

bool source_reader::next_plain(line& out) {
    // The read may fill the buffer anew.
    bits.block = block_bits::none;
    long read = file.read_unit(buffer, static_cast<int>(sizeof buffer));
    if (read < 0) return false;
    out.text = buffer;
    // A zero byte ends the line's text, and the line feed is cut.
    out.length = std::strlen(buffer);
    out.cut = out.length < static_cast<std::size_t>(read);
    if (out.length && buffer[out.length - 1] == '\n') buffer[--out.length] = 0;
    out.plain = false;
    out.in_place = false;
    return true;
}

namespace {

#if FOLIO_BLOCKS
// The run walks the line feeds of each block's mask in turn; a line is
// plain when no bit of the other mask lies between its start and its line
// feed, in this block or in any it began in. AT.pos ends behind the last
// line copied; SEEN keeps the last block's bits.
template <class Bits>
[[gnu::always_inline]] inline std::size_t plain_run(platform::text_view& view, source_reader::block_bits& bits,
                                                    body_writer& body, std::uint64_t margin, std::size_t most_lines) {
    // Held in locals, which the body's stores cannot touch.
    const platform::text_view at = view;
    source_reader::block_bits seen = bits;
    std::size_t count = 0;
    if (at.base != seen.base) {
        seen.base = at.base;
        seen.block = source_reader::block_bits::none;
    }
    std::size_t pos = at.pos;
    std::size_t block = pos & ~std::size_t{63};
    if (block + 64 > at.capacity) {
        bits = seen;
        return 0;
    }
    if (block != seen.block) {
        Bits::masks(at.base + block, seen.lf, seen.low);
        seen.block = block;
    }
    std::uint64_t from = ~std::uint64_t{0} << (pos - block);
    std::uint64_t lf = seen.lf & from;
    std::uint64_t low = seen.low & from;
    body_writer::cursor out = body.open_run();
    while (count < most_lines) {
        while (!lf) {
            // The line goes on past this block: plain only if clean here.
            if (low) goto done;
            block += 64;
            if (block >= at.end || block - pos >= unit_most || block + 64 > at.capacity) goto done;
            Bits::masks(at.base + block, seen.lf, seen.low);
            seen.block = block;
            lf = seen.lf;
            low = seen.low;
        }
        std::uint64_t first = lf & (~lf + 1);
        if (low & (first - 1)) break;
        std::size_t lf_at = block + static_cast<std::size_t>(__builtin_ctzll(lf));
        // Within the bytes read, and within one reading unit.
        if (lf_at >= at.end || lf_at - pos >= unit_most) break;
        const char* text = at.base + pos;
        if (text[0] == '#') break;
        body.run_line(out, margin, text, lf_at - pos);
        ++count;
        pos = lf_at + 1;
        lf &= lf - 1;
    }
done:
    body.close_run(out);
    view.pos = pos;
    bits = seen;
    return count;
}

std::size_t narrow_run(platform::text_view& at, source_reader::block_bits& seen, body_writer& body,
                       std::uint64_t margin, std::size_t most_lines) {
    return plain_run<narrow_bits>(at, seen, body, margin, most_lines);
}
#endif

#if FOLIO_WIDE_BLOCKS
[[gnu::target("avx2")]] std::size_t wide_run(platform::text_view& at, source_reader::block_bits& seen,
                                             body_writer& body, std::uint64_t margin, std::size_t most_lines) {
    return plain_run<wide_bits>(at, seen, body, margin, most_lines);
}
#endif

}  // namespace

bool source_reader::wide_blocks() {
#if FOLIO_WIDE_BLOCKS
    return has_wide_blocks() && wide_chosen;
#else
    return false;
#endif
}

void source_reader::choose_wide_blocks(bool wide) {
#if FOLIO_WIDE_BLOCKS
    wide_chosen = wide;
#else
    (void)wide;
#endif
}

std::size_t source_reader::copy_plain_lines(body_writer& body, std::uint64_t margin, std::size_t most_lines) {
    if (!file.view_text(view)) return 0;
    platform::text_view at = view;
    block_bits seen = bits;
    std::size_t count = 0;
#if FOLIO_WIDE_BLOCKS
    if (wide_blocks())
        count = wide_run(at, seen, body, margin, most_lines);
    else
#endif
#if FOLIO_BLOCKS
        count = narrow_run(at, seen, body, margin, most_lines);
#else
    std::size_t lf_at;
    bool plain;
    while (count < most_lines && line_end(at, seen, true, lf_at, plain)) {
        const char* text = at.base + at.pos;
        if (text[0] == '#') break;
        body.write_line(margin, text, lf_at - at.pos);
        at.pos = lf_at + 1;
        ++count;
    }
#endif
    bits = seen;
    if (at.pos != view.pos) file.consume_text(at.pos - view.pos);
    return count;
}
