// The piece rules (pieces.h) against their plain twin (piece_model.h):
// bytes handed to pieces::take in buffers of every kind of size, so that
// pieces are carried across the buffers' ends in every way, must yield, in
// order, exactly the pieces that line reads would cut and find more than a
// copy, with the plain pieces between them passed on as they stand; in the
// body (markers) and in the contents file (no markers), both with CR LF
// line ends.

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "piece_model.h"
#include "pieces.h"

namespace {

// A text with zero bytes in it, from a literal.
template <std::size_t N>
std::string bytes_of(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

constexpr std::size_t most = piece_model::most;
static_assert(most == piece_most, "the model cuts pieces of the same size");

struct event {
    std::uint64_t at;
    std::size_t length;
    std::size_t copied;
    bool marker;
    bool contents;
    bool page;
    bool operator==(const event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const event& e) {
    return out << "{at " << e.at << ", length " << e.length << ", copied " << e.copied << (e.marker ? ", marker" : "")
               << (e.contents ? ", contents" : "") << (e.page ? ", page" : "") << "}";
}

// The text as pass 1 writes it to the body or the contents file: each line
// feed as CR LF.
std::string as_written(const std::string& text) {
    std::string body;
    for (char c : text) {
        if (c == '\n') body += '\r';
        body += c;
    }
    return body;
}

// The pieces the model finds more than a copy, where they lie in the file
// of kind F written from TEXT.
std::vector<event> expected(pieces::file f, const std::string& text) {
    const bool body = f == pieces::file::body;
    std::vector<event> out;
    std::uint64_t added = 0;  // CRs the file holds before the piece
    bool first = true;
    for (const piece_model::piece& p : piece_model::cut(text, body)) {
        const bool line_end = text[p.at + p.length - 1] == '\n';
        event e{p.at + added, p.length + line_end, p.copied, p.marker, p.marker && first, p.page};
        if (p.copied == p.length) e.copied = e.length;
        if (p.marker) first = false;
        if (e.marker || e.page || e.copied < e.length) out.push_back(e);
        added += line_end;
    }
    return out;
}

// Whatever take passes on, held up against the bytes it was given: each
// run or piece must begin where the one before ended and hold those bytes.
struct recorder final : pieces::sink {
    const std::string& all;
    std::uint64_t base = 0;  // where the first carried byte lies in ALL
    std::uint64_t next = 0;
    std::vector<event> specials;
    std::string fault;  // the first one seen

    explicit recorder(const std::string& bytes) : all(bytes) {}
    void note(const std::string& what) {
        if (fault.empty()) fault = what + " at " + std::to_string(next);
    }
    void plain(const char* text, std::size_t n) override {
        if (n == 0) note("an empty run");
        if (all.compare(next, n, text, n) != 0) note("a run of other bytes");
        next += n;
    }
    void special(const pieces::piece& p) override {
        const std::uint64_t at = base + p.at;
        if (at != next) note("a piece at " + std::to_string(at));
        if (all.compare(at, p.length, p.text, p.length) != 0) note("a piece of other bytes");
        specials.push_back({at, p.length, p.copied, p.marker, p.contents, p.page});
        next = at + p.length;
    }
};

// BYTES of kind F through take in buffers of the sizes SIZE gives, then the
// last call: what was passed on. The carry never holds more than a piece,
// and what was taken and carried adds up to what was given.
template <class Size>
recorder through_take(pieces::file f, const std::string& bytes, Size&& size) {
    recorder to(bytes);
    pieces::carry carry;
    std::uint64_t taken = 0;
    for (std::size_t p = 0; p < bytes.size();) {
        std::size_t n = std::min<std::size_t>(size(), bytes.size() - p);
        to.base = taken;
        taken += pieces::take(f, carry, bytes.data() + p, n, false, to);
        p += n;
        if (carry.held > most) to.note("a carry of " + std::to_string(carry.held) + " bytes");
        if (taken + carry.held != p) to.note("bytes lost or taken twice");
    }
    to.base = taken;
    taken += pieces::take(f, carry, nullptr, 0, true, to);
    if (taken != bytes.size() || carry.held != 0) to.note("bytes left over at the end");
    if (to.next != bytes.size()) to.note("the pieces end short");
    return to;
}

// Random text: bytes that matter to the rules among plain ones, lines
// around one and two pieces long, markers and form feeds where a piece of
// a long line begins, CRs before line ends.
std::string random_text(std::mt19937& rng) {
    static const char rare[] = "#tocTOC\f\r";
    std::string text;
    const std::size_t lines = rng() % 30;
    for (std::size_t i = 0; i < lines; ++i) {
        std::size_t length;
        switch (rng() % 4) {
            case 0: length = rng() % 8; break;
            case 1: length = most - 3 + rng() % 7; break;
            case 2: length = 2 * most - 3 + rng() % 7; break;
            default: length = rng() % 1400; break;
        }
        std::string line;
        for (std::size_t k = 0; k < length; ++k) {
            const unsigned pick = static_cast<unsigned>(rng() % 100);
            line += pick < 80 ? 'x' : pick < 83 ? '\0' : rare[pick % (sizeof rare - 1)];
        }
        switch (rng() % 6) {
            case 0: line.insert(0, rng() % 2 ? "#toc" : "#tOC"); break;
            case 1: line.insert(std::min(line.size(), most), rng() % 2 ? "#TOC" : "\f"); break;
            case 2: line += '\r'; break;
            default: break;
        }
        text += line;
        if (rng() % 10) text += '\n';
    }
    return text;
}

}  // namespace

TEST(pieces, yield_what_line_reads_cut_in_buffers_of_any_size) {
    std::mt19937 rng(5150);
    struct sizes {
        const char* what;
        std::size_t least, spread;
    };
    const sizes rows[] = {{"single bytes and a few", 1, 8},
                          {"around a piece", most - 4, 10},
                          {"around two pieces", 2 * most - 4, 10},
                          {"around three pieces", 3 * most - 4, 12},
                          {"buffers", 4096, 3000}};
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_text(rng);
        for (pieces::file f : {pieces::file::body, pieces::file::contents}) {
            const std::string bytes = as_written(text);
            const std::vector<event> want = expected(f, text);
            for (const sizes& s : rows) {
                recorder got = through_take(f, bytes, [&] { return s.least + rng() % s.spread; });
                const char* file = f == pieces::file::body ? "body" : "contents";
                ASSERT_EQ(got.fault, "") << "round " << round << ", " << file << ", " << s.what;
                ASSERT_EQ(got.specials, want) << "round " << round << ", " << file << ", " << s.what;
            }
        }
    }
}

TEST(pieces, every_split_of_the_edges) {
    // Each text split in two at every byte: the pieces the rules turn on,
    // where a buffer's end falls in, before or after them.
    const std::string x510(most - 1, 'x'), x511(most, 'x');
    struct row {
        const char* what;
        std::string text;
    };
    const row rows[] = {
        {"lines of 510, 511 and 512 bytes", x510 + "\n" + x511 + "\n" + x511 + "y\n"},
        {"a CR that a line feed follows, and one that none does", x510 + "\r\n" + x510 + "\ry\n" + x511 + "\r"},
        {"markers at a long line's piece starts", x511 + "#toc" + x510 + "\n" + x511 + x511 + "#TOC\n#tOc\n"},
        {"a marker only where a piece begins", "a#toc\n #toc\n" + x511 + "a#toc\n#to\n#toc"},
        {"a zero byte cuts a marker, a form feed, a line end", bytes_of("#to\0c\n#toc\0\f\nab\0\f\n\0\n") + x510 + bytes_of("\0\n")},
        {"form feeds in pieces of every length", "\f\n" + x510 + "\f\n" + x511 + "\f" + x510 + "\n\f\f\f"},
        {"a marker with a form feed and the second marker", "#TOC\f\n" + x511 + "\n#toc\n\f#toc"},
    };
    for (const row& r : rows) {
        for (pieces::file f : {pieces::file::body, pieces::file::contents}) {
            const std::string bytes = as_written(r.text);
            const std::vector<event> want = expected(f, r.text);
            for (std::size_t split = 0; split <= bytes.size(); ++split) {
                std::size_t calls = 0;
                recorder got = through_take(f, bytes, [&] { return calls++ == 0 && split ? split : bytes.size(); });
                const char* file = f == pieces::file::body ? "body" : "contents";
                ASSERT_EQ(got.fault, "") << r.what << ", " << file << ", split at " << split;
                ASSERT_EQ(got.specials, want) << r.what << ", " << file << ", split at " << split;
            }
        }
    }
}

TEST(pieces, the_plain_twin_copies_as_line_reads_do) {
    // The model's own rules on a small fixture, read by eye: the marker
    // test in every case, a zero byte's cut, the page of a form feed that
    // is copied and none of one that is not, the first marker's contents.
    struct row {
        std::string piece;
        bool marker;
    };
    const row markers[] = {{"#toc", true}, {"#TOC\n", true}, {"#tOc and more", true}, {"#ToC", true},
                           {"#to", false}, {" #toc", false}, {"#t0c", false},       {"toc#", false}};
    for (const row& r : markers) EXPECT_EQ(piece_model::is_marker(r.piece), r.marker) << r.piece;
    const std::string text = bytes_of("a\0b\f\nc\f\n#TOC\nd\n#toc\n");
    const piece_model::copied got = piece_model::copy(text, true, {"<C>", 5});
    EXPECT_EQ(got.manual, "ac\f\r\n<C>d\r\n");
    EXPECT_EQ(got.pages, 6u);
}
