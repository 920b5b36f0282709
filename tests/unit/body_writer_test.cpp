// The body writer's index against the piece rules read the plain way: a
// body, or a contents file, written through a small buffer (so that pieces
// meet the buffer's end in every way) must come out of the index's records
// exactly as pass 2's line reads of the untranslated text would have
// copied it: the body's markers told, the contents' copied as they stand.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "folio.h"
#include "gfile.h"
#include "piece_model.h"
#include "scratch.h"

namespace {

using piece_model::copied;
constexpr std::size_t most = piece_model::most;
constexpr std::size_t min_buffer = 4096;  // the smallest buffer a body writer takes
const char contents_here[] = "<CONTENTS>";

// The plain way: the body's pieces, the contents at the first marker; the
// contents file's pieces, markers among them copied.
copied reference(const std::string& text, pieces::file kind = pieces::file::body) {
    if (kind == pieces::file::contents) return piece_model::copy(text, false);
    return piece_model::copy(text, true, {contents_here, 0});
}

// The text through a writer of KIND with buffers of BUFFER bytes, in
// writes of random sizes, then copied as the records say.
copied through_index(const std::string& body, std::size_t buffer, std::mt19937& rng,
                     pieces::file kind = pieces::file::body) {
    copied out;
    body_writer writer;
    if (!writer.open(buffer, kind)) {
        ADD_FAILURE() << "cannot open temporary files";
        return out;
    }
    for (std::size_t p = 0; p < body.size();) {
        std::size_t n = std::min<std::size_t>(rng() % 700 + 1, body.size() - p);
        writer.write(body.data() + p, n);
        p += n;
    }
    EXPECT_EQ(writer.finish(), 0);
    gfile& file = writer.body;
    gfile& records = writer.records;

    gfile result;
    if (!result.open_temporary()) {
        ADD_FAILURE() << "cannot open temporary file";
        return out;
    }
    std::uint64_t at = 0;
    std::size_t held;
    for (const char* view = records.peek(sizeof(body_writer::record), held);
         view && held >= sizeof(body_writer::record); view = records.peek(sizeof(body_writer::record), held)) {
        body_writer::record r;
        std::memcpy(&r, view, sizeof r);
        records.skip(sizeof r);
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

TEST(body_writer, copies_what_line_reads_of_the_plain_body_would) {
    // Bytes that matter to the piece rules, and lines around a piece's size;
    // each text written as the body and as the contents file.
    const char alphabet[] = "ab#tocTOC\n\f\r";
    std::mt19937 rng(20261222);
    for (int round = 0; round < 600; ++round) {
        const pieces::file kind = round % 2 ? pieces::file::contents : pieces::file::body;
        const char* file = kind == pieces::file::body ? "body" : "contents";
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
        // Buffers from the smallest a writer takes upwards.
        std::size_t buffer = min_buffer + rng() % 3000;
        copied want = reference(body, kind);
        copied got = through_index(body, buffer, rng, kind);
        ASSERT_EQ(got.pages, want.pages) << "round " << round << ", " << file;
        ASSERT_EQ(got.manual, want.manual) << "round " << round << ", " << file << ", buffer " << buffer;
    }
}

TEST(body_writer, pieces_that_meet_the_end_of_the_buffer) {
    // A first line that fills the buffer up to its CR, so that the buffer
    // ends between the CR and the LF of the line end, at every length of
    // the line's last piece; zero bytes, form feeds and markers around it;
    // in the body and in the contents file.
    std::mt19937 rng(7);
    for (std::size_t buffer = min_buffer; buffer < min_buffer + 2 * most + 8;
         ++buffer) {
        for (const std::string& tail : {std::string(), std::string(1, '\0'), std::string("\f"), std::string("#toc")}) {
            std::string line(buffer - 1, 'x');
            line.replace(line.size() - tail.size() - 3, tail.size(), tail);
            std::string body = line + "\n#toc\n" + std::string(most, 'y') + "\n\f\n";
            for (pieces::file kind : {pieces::file::body, pieces::file::contents}) {
                copied want = reference(body, kind);
                copied got = through_index(body, buffer, rng, kind);
                const char* file = kind == pieces::file::body ? "body" : "contents";
                ASSERT_EQ(got.pages, want.pages) << "buffer " << buffer << ", " << file;
                ASSERT_EQ(got.manual, want.manual) << "buffer " << buffer << ", " << file;
            }
        }
    }
}

TEST(body_writer, pieces_that_are_plain_copies_make_no_records) {
    // Only a form feed, a zero byte or a marker asks for a record: a body of
    // other pieces, long lines included, is copied in one stretch.
    std::mt19937 rng(3);
    std::string body;
    for (int i = 0; i < 3000; ++i) body += std::string(rng() % 1300, static_cast<char>('a' + rng() % 26)) + "#x\n";
    body_writer writer;
    ASSERT_TRUE(writer.open(4096));
    writer.write(body.data(), body.size());
    ASSERT_EQ(writer.finish(), 0);
    std::size_t held;
    std::size_t records = 0;
    for (const char* view = writer.records.peek(sizeof(body_writer::record), held);
         view && held >= sizeof(body_writer::record); view = writer.records.peek(sizeof(body_writer::record), held)) {
        writer.records.skip(sizeof(body_writer::record));
        ++records;
    }
    EXPECT_EQ(records, 1u) << "the one record of the body's end";
}

TEST(body_writer, line_text_copies_as_memcpy_does) {
    // Every length a short line copy takes, from every alignment: the bytes
    // copied and not one byte before or after them.
    std::string from(320, 0);
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('!' + i % 90);
    for (std::size_t n = 0; n <= 256; ++n) {
        for (std::size_t at = 0; at < 16; ++at) {
            std::string want(300, '.'), got(300, '.');
            std::memcpy(&want[at + 8], from.data() + at, n);
            body_copy::line_text(&got[at + 8], from.data() + at, n);
            ASSERT_EQ(got, want) << "length " << n << ", offset " << at;
        }
    }
}

TEST(body_writer, a_failed_write_shows_on_the_flag_at_once) {
    // Under a file size limit of 64 KB: plain text fails the body at the
    // limit; markers, a record each, fail the records long before the body
    // reaches it. Either way the flag tells within a buffer or two, and
    // finish() reports it.
    constexpr rlim_t limit = 65536;
    struct row {
        const char* what;
        const char* line;
        std::uint64_t told_by;  // body bytes written when the flag must be up
        bool body_failed;
    };
    const row rows[] = {
        {"body", "text\n", limit + 3 * min_buffer, true},
        {"records", "#toc\n", limit / 2, false},
    };
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    ASSERT_TRUE(was.rlim_cur == RLIM_INFINITY || was.rlim_cur > limit) << "a lower limit is already set";
    void (*was_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    for (const row& r : rows) {
        scratch_dir dir;
        struct rlimit low = was;
        low.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        body_writer writer;
        ASSERT_TRUE(writer.open(min_buffer));
        const std::size_t n = std::strlen(r.line);
        std::uint64_t written = 0;
        while (!writer.write_failed() && written < 2 * limit) {
            writer.write(r.line, n);
            written += n + 1;  // its line feed is a CR LF in the body
        }
        EXPECT_TRUE(writer.write_failed()) << r.what;
        EXPECT_LE(written, r.told_by) << r.what;
        EXPECT_EQ(writer.finish(), EFBIG) << r.what;
        EXPECT_EQ(writer.body.stream_error() != 0, r.body_failed) << r.what;
        writer.close();
        ::setrlimit(RLIMIT_FSIZE, &was);
    }
    ::signal(SIGXFSZ, was_handler);
}
