// The body index (driver.cpp) against the piece rules read the plain way: a
// body written through a small buffer (so that pieces meet the buffer's end
// in every way) must come out of the index's records exactly as pass 2's
// line reads of the untranslated body would have copied it.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "folio.h"
#include "gfile.h"

namespace {

constexpr std::size_t most = read_size - 1;
const char contents_here[] = "<CONTENTS>";

struct copied {
    std::string manual;
    std::uint64_t pages = 0;
};

bool marker(const std::string& piece) {
    if (piece.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = piece[static_cast<std::size_t>(i)];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "#toc"[i]) return false;
    }
    return true;
}

// Line reads of at most `most` bytes over the untranslated body, each piece
// copied as a text with its line feed as CR LF.
copied reference(const std::string& body) {
    copied out;
    bool first = true;
    std::size_t p = 0;
    while (p < body.size()) {
        std::size_t n = std::min(most, body.size() - p);
        std::size_t lf = body.find('\n', p);
        if (lf != std::string::npos && lf < p + n) n = lf - p + 1;
        std::string piece = body.substr(p, n);
        p += n;
        piece = piece.substr(0, std::strlen(piece.c_str()));  // up to a zero byte
        if (marker(piece)) {
            if (first) out.manual += contents_here;
            first = false;
            continue;
        }
        if (piece.find('\f') != std::string::npos) ++out.pages;
        if (!piece.empty() && piece.back() == '\n') piece.replace(piece.size() - 1, 1, "\r\n");
        out.manual += piece;
    }
    return out;
}

// The body through a watched text-mode temporary file with a buffer of
// BUFFER bytes, in writes of random sizes, then copied as the records say.
copied through_index(const std::string& body, std::size_t buffer, std::mt19937& rng) {
    copied out;
    body_index index;
    gfile file;
    if (!file.open_temporary(true) || !index.records.open_temporary()) {
        ADD_FAILURE() << "cannot open temporary files";
        return out;
    }
    EXPECT_EQ(file.set_buffer(nullptr, platform::full_buffering, buffer), 0);
    EXPECT_EQ(file.watch(&body_index::watch, &index), 0);
    for (std::size_t p = 0; p < body.size();) {
        std::size_t n = std::min<std::size_t>(rng() % 700 + 1, body.size() - p);
        file.write(body.data() + p, n);
        p += n;
    }
    EXPECT_EQ(file.rewind(), 0);
    EXPECT_EQ(index.records.rewind(), 0);

    gfile result;
    if (!result.open_temporary()) {
        ADD_FAILURE() << "cannot open temporary file";
        return out;
    }
    std::uint64_t at = 0;
    std::size_t held;
    for (const char* view = index.records.peek(sizeof(body_index::record), held);
         view && held >= sizeof(body_index::record); view = index.records.peek(sizeof(body_index::record), held)) {
        body_index::record r;
        std::memcpy(&r, view, sizeof r);
        index.records.skip(sizeof r);
        EXPECT_GE(r.at, at);
        result.copy_from(file, at, r.at - at);
        out.pages += r.pages;
        if (r.contents) result.write(contents_here, sizeof contents_here - 1);
        at = r.at + r.skip;
    }
    EXPECT_EQ(result.rewind(), 0);
    char chunk[4096];
    for (;;) {
        const char* view = result.peek(1, held);
        if (!view || !held) break;
        std::size_t n = std::min(held, sizeof chunk);
        std::memcpy(chunk, view, n);
        out.manual.append(chunk, n);
        result.skip(n);
    }
    return out;
}

}  // namespace

TEST(body_index, copies_what_line_reads_of_the_plain_body_would) {
    // Bytes that matter to the piece rules, and lines around a piece's size.
    const char alphabet[] = "ab#tocTOC\n\f\r";
    std::mt19937 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        std::string body;
        std::size_t lines = rng() % 40;
        for (std::size_t i = 0; i < lines; ++i) {
            std::size_t length;
            switch (rng() % 4) {
                case 0: length = rng() % 8; break;
                case 1: length = most - 3 + rng() % 7; break;   // around one piece
                case 2: length = 2 * most - 3 + rng() % 7; break;  // around two
                default: length = rng() % 1500; break;
            }
            std::string line;
            for (std::size_t k = 0; k < length; ++k) {
                unsigned pick = static_cast<unsigned>(rng() % 100);
                line += pick < 70 ? 'x' : pick < 72 ? '\0' : alphabet[pick % (sizeof alphabet - 1)];
            }
            if (rng() % 5 == 0) line.insert(rng() % (line.size() + 1), "#toc");
            body += line;
            if (rng() % 10) body += '\n';
        }
        // Buffers from the smallest a watched file may have upwards.
        std::size_t buffer = platform::min_watched_buffer + rng() % 3000;
        copied want = reference(body);
        copied got = through_index(body, buffer, rng);
        ASSERT_EQ(got.pages, want.pages) << "round " << round;
        ASSERT_EQ(got.manual, want.manual) << "round " << round << ", buffer " << buffer;
    }
}

TEST(body_index, pieces_that_meet_the_end_of_the_buffer) {
    // A first line that fills the buffer up to its CR, so that the buffer
    // ends between the CR and the LF of the line end, at every length of
    // the line's last piece; zero bytes, form feeds and markers around it.
    std::mt19937 rng(7);
    for (std::size_t buffer = platform::min_watched_buffer; buffer < platform::min_watched_buffer + 2 * most + 8;
         ++buffer) {
        for (const std::string& tail : {std::string(), std::string(1, '\0'), std::string("\f"), std::string("#toc")}) {
            std::string line(buffer - 1, 'x');
            line.replace(line.size() - tail.size() - 3, tail.size(), tail);
            std::string body = line + "\n#toc\n" + std::string(most, 'y') + "\n\f\n";
            copied want = reference(body);
            copied got = through_index(body, buffer, rng);
            ASSERT_EQ(got.pages, want.pages) << "buffer " << buffer;
            ASSERT_EQ(got.manual, want.manual) << "buffer " << buffer;
        }
    }
}
