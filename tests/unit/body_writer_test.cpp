// The body writer's index against the piece rules read the plain way: a
// body written through a small buffer (so that pieces meet the buffer's end in every
// way) must come out of the index's records exactly as pass 2's line reads
// of the untranslated body would have copied it, whether its buffers are
// written behind or at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The plain way: the body's pieces, the contents at the first marker.
copied reference(const std::string& body) { return piece_model::copy(body, true, {contents_here, 0}); }

// The body through a writer with buffers of BUFFER bytes, written BEHIND
// or at once, in writes of random sizes, then copied as the records say.
copied through_index(const std::string& body, std::size_t buffer, bool behind, std::mt19937& rng) {
    copied out;
    body_writer writer;
    if (!writer.open(buffer, behind ? 0 : body_writer::never_behind)) {
        ADD_FAILURE() << "cannot open temporary files";
        return out;
    }
    for (std::size_t p = 0; p < body.size();) {
        std::size_t n = std::min<std::size_t>(rng() % 700 + 1, body.size() - p);
        writer.write(body.data() + p, n);
        p += n;
    }
    EXPECT_EQ(writer.finish(), 0);
    // Behind from the first full buffer on, on this host with threads,
    // wherever more than one processor is at hand.
    if (behind && body.size() > 2 * buffer && platform::processors() > 1) {
        EXPECT_TRUE(writer.writes_behind());
    }
    if (!behind) {
        EXPECT_FALSE(writer.writes_behind());
    }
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
        // Buffers from the smallest a writer takes upwards.
        std::size_t buffer = min_buffer + rng() % 3000;
        copied want = reference(body);
        for (bool behind : {false, true}) {
            copied got = through_index(body, buffer, behind, rng);
            ASSERT_EQ(got.pages, want.pages) << "round " << round << ", behind " << behind;
            ASSERT_EQ(got.manual, want.manual) << "round " << round << ", buffer " << buffer << ", behind " << behind;
        }
    }
}

TEST(body_writer, pieces_that_meet_the_end_of_the_buffer) {
    // A first line that fills the buffer up to its CR, so that the buffer
    // ends between the CR and the LF of the line end, at every length of
    // the line's last piece; zero bytes, form feeds and markers around it.
    std::mt19937 rng(7);
    for (std::size_t buffer = min_buffer; buffer < min_buffer + 2 * most + 8;
         ++buffer) {
        for (const std::string& tail : {std::string(), std::string(1, '\0'), std::string("\f"), std::string("#toc")}) {
            std::string line(buffer - 1, 'x');
            line.replace(line.size() - tail.size() - 3, tail.size(), tail);
            std::string body = line + "\n#toc\n" + std::string(most, 'y') + "\n\f\n";
            copied want = reference(body);
            for (bool behind : {false, true}) {
                copied got = through_index(body, buffer, behind, rng);
                ASSERT_EQ(got.pages, want.pages) << "buffer " << buffer << ", behind " << behind;
                ASSERT_EQ(got.manual, want.manual) << "buffer " << buffer << ", behind " << behind;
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
    // reaches it. Either way the flag tells within a buffer or two, whether
    // the buffers are written behind or at once, and finish() reports it.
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
        for (bool behind : {false, true}) {
            scratch_dir dir;
            struct rlimit low = was;
            low.rlim_cur = limit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
            body_writer writer;
            ASSERT_TRUE(writer.open(min_buffer, behind ? 0 : body_writer::never_behind));
            const std::size_t n = std::strlen(r.line);
            std::uint64_t written = 0;
            while (!writer.write_failed() && written < 2 * limit) {
                writer.write(r.line, n);
                written += n + 1;  // its line feed is a CR LF in the body
            }
            EXPECT_TRUE(writer.write_failed()) << r.what << (behind ? ", behind" : ", at once");
            EXPECT_LE(written, r.told_by) << r.what << (behind ? ", behind" : ", at once");
            EXPECT_EQ(writer.finish(), EFBIG) << r.what << (behind ? ", behind" : ", at once");
            EXPECT_EQ(writer.body.stream_error() != 0, r.body_failed) << r.what << (behind ? ", behind" : ", at once");
            writer.close();
            ::setrlimit(RLIMIT_FSIZE, &was);
        }
    }
    ::signal(SIGXFSZ, was_handler);
}

TEST(body_writer, writes_behind_once_the_body_passes_the_threshold) {
    // With the defaults, a body of default_behind_from bytes is written at
    // once, and one byte more starts the thread where a second processor
    // can run it; the body is the same either way. (In the small build the
    // threshold is two buffers of 4 KB.)
    if (platform::processors() < 2) GTEST_SKIP() << "one processor: every body is written at once";
    std::mt19937 rng(11);
    for (std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{1}}) {
        std::string body(static_cast<std::size_t>(body_writer::default_behind_from + extra), 'x');
        for (std::size_t at = 0; at + 1 < body.size(); at += 1 + rng() % 5000) body[at] = static_cast<char>('a' + rng() % 26);
        body_writer writer;
        ASSERT_TRUE(writer.open());
        for (std::size_t p = 0; p < body.size();) {
            std::size_t n = std::min<std::size_t>(1 + rng() % 9000, body.size() - p);
            writer.write(body.data() + p, n);
            p += n;
        }
        ASSERT_EQ(writer.finish(), 0);
        EXPECT_EQ(writer.writes_behind(), extra > 0) << body.size() << " bytes";
        std::string got;
        std::size_t held;
        for (const char* view = writer.body.peek(1, held); view && held; view = writer.body.peek(1, held)) {
            got.append(view, held);
            writer.body.skip(held);
        }
        EXPECT_TRUE(got == body) << body.size() << " bytes";
    }
}

TEST(body_writer, gives_back_what_pass_2_has_copied) {
    // The body's first stretch given back, by a writer that wrote behind and
    // by one that wrote at once: its blocks go back to the system, and the
    // file keeps its size and every byte after the stretch.
    scratch_dir dir;
    constexpr std::size_t step = std::size_t{1} << 16;
    {
        // A file system that keeps the blocks of a stretch punched out of a
        // file cannot show a give-back.
        int probe = ::open("probe", O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(probe, 0);
        std::string bytes(2 * step, 'p');
        ASSERT_EQ(::write(probe, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const bool punches = ::fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, step) == 0;
        ::close(probe);
        if (!punches) GTEST_SKIP() << "this file system punches no holes";
    }
    std::mt19937 rng(9);
    std::string body(16 * step, 'x');
    for (char& c : body) c = static_cast<char>('a' + rng() % 26);
    for (bool behind : {false, true}) {
        body_writer writer;
        ASSERT_TRUE(writer.open(min_buffer, behind ? 0 : body_writer::never_behind));
        writer.write(body.data(), body.size());
        ASSERT_EQ(writer.finish(), 0);
        EXPECT_EQ(writer.writes_behind(), behind && platform::processors() > 1);
        const int fd = writer.body.handle;
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        writer.give_back(0, 8 * step);
        // A job is handed to the thread once the one before it is done.
        writer.give_back(8 * step, 0);
        struct stat after {};
        ASSERT_EQ(::fstat(fd, &after), 0);
        const char* how = behind ? "behind" : "at once";
        EXPECT_EQ(after.st_size, before.st_size) << how;
        EXPECT_LE(after.st_blocks * 512, before.st_blocks * 512 - static_cast<off_t>(8 * step)) << how;
        std::string rest(body.size() - 8 * step, '\0');
        ASSERT_EQ(::pread(fd, rest.data(), rest.size(), static_cast<off_t>(8 * step)), static_cast<ssize_t>(rest.size()));
        EXPECT_TRUE(rest == body.substr(8 * step)) << how;
        writer.close();
    }
}
