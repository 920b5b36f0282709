// The piece rules (stated at the head of pieces.h).

#include "pieces.h"

#include <cstring>
#include <initializer_list>

bool is_toc_marker(const char* piece, std::size_t length) {
    static const char marker[] = "#toc";
    if (length < 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = piece[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != marker[i]) return false;
    }
    return true;
}

namespace pieces {

namespace {


// How many of the N bytes at BYTES form whole pieces when more bytes may
// follow: those up to the last line feed, and the pieces of piece_most
// bytes after it.
std::size_t whole(const char* bytes, std::size_t n) {
    std::size_t line = n;
    while (line > 0 && bytes[line - 1] != '\n') --line;
    std::size_t rest = n - line;
    // A carriage return at the end may be the one before a line feed still
    // to come; the piece it belongs to waits for it.
    if (rest && bytes[n - 1] == '\r') --rest;
    return line + rest / piece_most * piece_most;
}

// The next byte at or after P, up to END, that some rule looks at: each
// kind is searched again only once passed.
struct targets {
    const char* form_feed;
    const char* zero;
    const char* hash;  // the body's only

    targets(file f, const char* p, std::size_t n)
        : form_feed(static_cast<const char*>(std::memchr(p, '\f', n))),
          zero(static_cast<const char*>(std::memchr(p, 0, n))),
          hash(f == file::body ? static_cast<const char*>(std::memchr(p, '#', n)) : nullptr) {}

    static void find(const char*& target, const char* p, const char* end, int byte) {
        if (target && target < p) target = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
    }

    // The first of them, or null when none is left.
    const char* next(const char* p, const char* end) {
        find(form_feed, p, end, '\f');
        find(zero, p, end, 0);
        find(hash, p, end, '#');
        const char* q = nullptr;
        for (const char* c : {form_feed, zero, hash})
            if (c && (!q || c < q)) q = c;
        return q;
    }
};

// The piece of F that holds Q, in the whole pieces from P (which begins
// one) to END; MARKER_SEEN tells whether it can be the first marker.
piece holding(file f, const char* p, const char* q, const char* end, const targets& t, bool marker_seen) {
    // Its line begins after the last line feed before Q (or at P); the
    // line's pieces before it are piece_most bytes each.
    const char* start = q;
    while (start > p && start[-1] != '\n') --start;
    const char* first = start + static_cast<std::size_t>(q - start) / piece_most * piece_most;
    const std::size_t reach = static_cast<std::size_t>(end - first);
    // A piece's line feed may follow piece_most bytes: the CR before it is
    // not one of them.
    constexpr std::size_t window = piece_most + 1;
    const char* lf = static_cast<const char*>(std::memchr(first, '\n', reach < window ? reach : window));
    piece pc{};
    pc.text = first;
    pc.length = lf ? static_cast<std::size_t>(lf + 1 - first) : (reach < piece_most ? reach : piece_most);
    const char* after = first + pc.length;
    pc.copied = t.zero && t.zero < after ? static_cast<std::size_t>(t.zero - first) : pc.length;
    pc.marker = f == file::body && is_toc_marker(first, pc.copied);
    if (pc.marker) {
        pc.copied = 0;
        pc.contents = !marker_seen;
    }
    pc.page = t.form_feed && t.form_feed < first + pc.copied;
    return pc;
}

// The pieces of the N bytes at BYTES, which begin one, to TO: the whole
// ones, or all when LAST, BASE being the offset of BYTES. The bytes taken.
std::size_t take_whole(file f, carry& from, const char* bytes, std::size_t n, bool last, std::uint64_t base, sink& to) {
    const std::size_t k = last ? n : whole(bytes, n);
    if (k == 0) return 0;
    const char* end = bytes + k;
    targets t(f, bytes, k);
    const char* run = bytes;  // plain pieces from here on are not yet passed on
    for (const char* p = bytes; const char* q = t.next(p, end);) {
        piece pc = holding(f, p, q, end, t, from.marker_seen);
        p = pc.text + pc.length;
        if (!pc.marker && !pc.page && pc.copied == pc.length) continue;
        if (pc.marker) from.marker_seen = true;
        if (pc.text > run) to.plain(run, static_cast<std::size_t>(pc.text - run));
        pc.at = base + static_cast<std::uint64_t>(pc.text - bytes);
        to.special(pc);
        run = p;
    }
    if (end > run) to.plain(run, static_cast<std::size_t>(end - run));
    return k;
}

}  // namespace

std::uint64_t take(file f, carry& from, const char* bytes, std::size_t n, bool last, sink& to) {
    std::uint64_t taken = 0;
    if (from.held) {
        // A piece is at piece_most piece_most + 1 bytes, so a joint of the carried
        // bytes and a few pieces' worth of the new ones holds its end.
        char joint[3 * (piece_most + 1)];
        const std::size_t held = from.held;
        const std::size_t added = n < sizeof joint - held ? n : sizeof joint - held;
        std::memcpy(joint, from.bytes, held);
        if (added) std::memcpy(joint + held, bytes, added);
        const std::size_t k = take_whole(f, from, joint, held + added, last && added == n, 0, to);
        if (k < held) {
            // No piece is whole yet (k is 0: the carried bytes begin one
            // piece, and the joint holds every new byte, no more than
            // piece_most in all): all of it waits.
            from.held = held + added;
            std::memcpy(from.bytes, joint, from.held);
            return 0;
        }
        from.held = 0;
        bytes += k - held;
        n -= k - held;
        taken = k;
    }
    const std::size_t k = take_whole(f, from, bytes, n, last, taken, to);
    from.held = n - k;
    if (from.held) std::memcpy(from.bytes, bytes + k, from.held);
    return taken + k;
}

}  // namespace pieces
