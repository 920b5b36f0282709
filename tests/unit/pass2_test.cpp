// Pass 2's copier against the piece rules read the plain way: a random body
// and contents, written as pass 1 writes them, must come out of
// copy_to_manual exactly as piece-by-piece line reads would have copied
// them, with one "Page N\r" on the console for every page counted.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "folio.h"
#include "piece_model.h"
#include "scratch.h"

namespace {

std::string random_text(std::mt19937& rng, bool markers) {
    const char rare[] = "\f\0#\r";
    std::string text;
    std::size_t lines = rng() % 60;
    for (std::size_t i = 0; i < lines; ++i) {
        std::size_t length = rng() % 4 == 0 ? 505 + rng() % 12 : rng() % 900;
        std::string line;
        for (std::size_t k = 0; k < length; ++k)
            line += rng() % 30 == 0 ? rare[rng() % (sizeof rare - 1)] : static_cast<char>('a' + rng() % 26);
        if (markers && rng() % 6 == 0) line.insert(0, rng() % 2 ? "#toc" : "#TOC");
        // A form feed or a marker just where a long line's next piece begins.
        if (rng() % 8 == 0) line = std::string(piece_model::most, 'p') + (rng() % 2 ? "\f" : "#toc") + line;
        text += line;
        if (rng() % 12) text += '\n';
    }
    return text;
}

}  // namespace

namespace {

// The body file's size and the bytes of its blocks, before pass 2 and after.
struct body_blocks {
    off_t size_before = 0, size_after = 0;
    off_t bytes_before = 0, bytes_after = 0;
};

// The roads of the body into the manual: all of it through the body file;
// its head written straight into the manual; its head written into another
// file that turns out not to be the manual after MOVED_AFTER bytes of the
// body, then moved to the body writer's own file.
enum class road { copied, head, moved };
constexpr std::size_t moved_after_default = 0;

// The bytes of FILE from its start, which it is rewound to again.
std::string bytes_of(gfile& file) {
    std::string out;
    EXPECT_EQ(file.rewind(), 0);
    std::size_t held;
    for (const char* view = file.peek(1, held); view && held; view = file.peek(1, held)) {
        out.append(view, held);
        file.skip(held);
    }
    EXPECT_EQ(file.rewind(), 0);
    return out;
}

struct pass2_result {
    std::string manual;
    std::string console;
    std::string records;  // the body writer's index, as pass 2 read it
};

// The manual and console of copy_to_manual for BODY and CONTENTS written
// as pass 1 writes them, with buffers of BUFFER bytes, by road WAY; BLOCKS,
// if given, gets what the body file held before the copy and after it.
pass2_result through_road(const std::string& body, const std::string& contents, std::size_t buffer, road way,
                          std::size_t moved_after = moved_after_default, body_blocks* blocks = nullptr) {
    folio record;
    EXPECT_TRUE(record.contents.open(buffer, pieces::file::contents));
    EXPECT_TRUE(record.body.open(buffer));
    gfile manual, first;
    EXPECT_NE(manual.open("manual.txt", "wt", platform::share_deny_none), nullptr);
    if (way == road::head) record.body.write_head_to(&manual);
    if (way == road::moved) {
        // Read back when the head moves off it, as a staging file is.
        EXPECT_NE(first.open("first.txt", "w+t", platform::share_deny_none), nullptr);
        record.body.write_head_to(&first);
    }
    record.contents.write(contents.data(), contents.size());
    const std::size_t split = way == road::moved ? std::min(moved_after, body.size()) : 0;
    record.body.write(body.data(), split);
    if (way == road::moved) {
        record.body.move_head();
        EXPECT_EQ(first.close(), 0);
        EXPECT_EQ(std::remove("first.txt"), 0);
    }
    record.body.write(body.data() + split, body.size() - split);
    EXPECT_EQ(record.contents.finish(), 0);
    EXPECT_EQ(record.body.finish(), 0);
    const std::string records = bytes_of(record.body.records);

    // The page reports go to standard output, caught in a file here.
    platform::console_flush();
    int saved = ::dup(1);
    int caught = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(caught, 0);
    ::dup2(caught, 1);
    struct stat before {}, after {};
    EXPECT_EQ(::fstat(record.body.body.handle, &before), 0);
    bool copied = record.copy_to_manual(manual, "src");
    EXPECT_EQ(::fstat(record.body.body.handle, &after), 0);
    platform::console_flush();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(caught);
    EXPECT_TRUE(copied);
    EXPECT_EQ(manual.close(), 0);
    record.body.close();
    record.contents.close();
    if (blocks) *blocks = {before.st_size, after.st_size, before.st_blocks * 512, after.st_blocks * 512};
    return {read_bytes("manual.txt"), read_bytes("console.txt"), records};
}

std::pair<std::string, std::string> through_pass2(const std::string& body, const std::string& contents,
                                                  std::size_t buffer, body_blocks* blocks = nullptr) {
    pass2_result r = through_road(body, contents, buffer, road::copied, 0, blocks);
    return {r.manual, r.console};
}

std::string reports(std::uint64_t pages) {
    std::string console;
    for (std::uint64_t page = 1; page <= pages; ++page) console += "Page " + std::to_string(page) + "\r";
    return console;
}

// A body of 20 MiB, far more than one give-back step (8 MiB, 64 KiB in the
// small build), with pages, markers and zero bytes all through it.
std::string many_steps_body() {
    std::mt19937 rng(16);
    std::string body, line;
    while (body.size() < (std::size_t{20} << 20)) {
        line.assign(20 + rng() % 90, static_cast<char>('a' + rng() % 26));
        switch (rng() % 200) {
            case 0: line.insert(0, "#toc"); break;
            case 1: line[rng() % line.size()] = '\0'; break;
            default: break;
        }
        body += line + (rng() % 60 == 0 ? "\n\f" : "\n");
    }
    return body;
}

}  // namespace

TEST(pass2, a_body_of_many_steps_is_copied_whole_as_it_is_given_back) {
    // Every stretch copied before it goes: of a large body, and of large
    // contents, whose markers are copied as they stand.
    scratch_dir dir;
    struct row {
        const char* what;
        std::string body, contents;
    };
    const row rows[] = {
        {"a large body", many_steps_body(), "Contents\n\fpage two of them\n"},
        {"large contents", "before\n\f#toc\nafter\n\f", many_steps_body()},
    };
    for (const row& r : rows) {
        piece_model::copied want = piece_model::copy(r.body, true, piece_model::copy(r.contents, false));
        auto [manual, console] = through_pass2(r.body, r.contents, body_writer::default_buffer);
        ASSERT_EQ(manual.size(), want.manual.size()) << r.what;
        ASSERT_TRUE(manual == want.manual) << r.what;
        ASSERT_EQ(console, reports(want.pages)) << r.what;
    }
}

TEST(pass2, gives_back_the_body_it_has_copied) {
    // The body's blocks behind the copy go back to the system, whole steps
    // of it, 16 MiB at least of a body of 20 MiB; the file keeps its size.
    scratch_dir dir;
    {
        // A file system that keeps the blocks of a stretch punched out of a
        // file cannot show a give-back.
        constexpr std::size_t step = std::size_t{1} << 16;
        int probe = ::open("probe", O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(probe, 0);
        std::string bytes(2 * step, 'p');
        ASSERT_EQ(::write(probe, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const bool punches = ::fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, step) == 0;
        ::close(probe);
        if (!punches) GTEST_SKIP() << "this file system punches no holes";
    }
    const std::string body = many_steps_body();
    std::string contents = "Contents\n";
    piece_model::copied want = piece_model::copy(body, true, piece_model::copy(contents, false));
    body_blocks blocks;
    auto [manual, console] = through_pass2(body, contents, body_writer::default_buffer, &blocks);
    ASSERT_TRUE(manual == want.manual);
    EXPECT_EQ(blocks.size_after, blocks.size_before);
    EXPECT_LE(blocks.bytes_after, blocks.bytes_before - (off_t{16} << 20));
}

TEST(pass2, copies_what_piece_by_piece_reads_would) {
    scratch_dir dir;
    std::mt19937 rng(2026);
    for (int round = 0; round < 150; ++round) {
        std::string body = random_text(rng, true);
        // Markers in the contents are copied as they stand.
        std::string contents = random_text(rng, true);
        piece_model::copied want = piece_model::copy(body, true, piece_model::copy(contents, false));
        std::size_t buffer = 4096 + rng() % 3000;
        auto [manual, console] = through_pass2(body, contents, buffer);
        ASSERT_FALSE(HasFailure()) << "round " << round;
        ASSERT_EQ(manual, want.manual) << "round " << round;
        ASSERT_EQ(console, reports(want.pages)) << "round " << round;
    }
}

TEST(pass2, the_head_written_into_the_manual_makes_the_same_manual) {
    // The same bodies on every road: the same manual and console, and the
    // same records, so that pass 2 reports the pages at the same points.
    // Bodies with no marker, a marker anywhere and markers after it, zero
    // bytes and form feeds; a head that moves after any number of bytes,
    // inside or past the first buffer.
    scratch_dir dir;
    std::mt19937 rng(1123);
    for (int round = 0; round < 200; ++round) {
        std::string body = random_text(rng, rng() % 3 != 0);
        if (round % 5 == 0) body += std::string(rng() % 9000, 'w') + "\n";
        const std::string contents = random_text(rng, false);
        const std::size_t buffer = 4096 + rng() % 3000;
        const std::size_t moved_after = rng() % (body.size() + 1);
        const piece_model::copied want = piece_model::copy(body, true, piece_model::copy(contents, false));
        const pass2_result copied = through_road(body, contents, buffer, road::copied);
        for (road way : {road::head, road::moved}) {
            const pass2_result got = through_road(body, contents, buffer, way, moved_after);
            ASSERT_FALSE(HasFailure()) << "round " << round;
            const char* name = way == road::head ? "head" : "moved";
            ASSERT_EQ(got.manual, want.manual) << "round " << round << ", " << name;
            ASSERT_EQ(got.console, copied.console) << "round " << round << ", " << name;
            ASSERT_EQ(got.records, copied.records) << "round " << round << ", " << name;
        }
        ASSERT_EQ(copied.manual, want.manual) << "round " << round;
    }
}

TEST(pass2, a_head_of_many_steps_is_given_back_from_the_body_file_only) {
    // A marker far into a body of 20 MiB: the head, before it, goes to the
    // manual; the body file holds only what follows it, copied and given
    // back in steps counted from its own start.
    scratch_dir dir;
    std::mt19937 rng(12);
    std::string body;
    while (body.size() < (std::size_t{6} << 20)) body += std::string(30 + rng() % 60, 'h') + "\f\n";
    body += "#toc\n";
    const std::string tail = many_steps_body();
    body += tail;
    const std::string contents = "Contents\n\f";
    const piece_model::copied want = piece_model::copy(body, true, piece_model::copy(contents, false));
    body_blocks blocks;
    const pass2_result got = through_road(body, contents, body_writer::default_buffer, road::head, 0, &blocks);
    ASSERT_TRUE(got.manual == want.manual);
    EXPECT_EQ(got.console, reports(want.pages));
    // What follows the marker, with CR LF line ends.
    const auto lines = std::count(tail.begin(), tail.end(), '\n');
    EXPECT_EQ(blocks.size_before, static_cast<off_t>(tail.size()) + lines);
}
