// Pass 2's copier against the piece rules read the plain way: a random body
// and contents, written as pass 1 writes them, must come out of
// copy_to_manual exactly as piece-by-piece line reads would have copied
// them, with one "Page N\r" on the console for every page counted.

#include <fcntl.h>
#include <unistd.h>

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

// The manual and console of copy_to_manual for BODY and CONTENTS written
// as pass 1 writes them, the body's buffers written behind from BEHIND_FROM.
std::pair<std::string, std::string> through_pass2(const std::string& body, const std::string& contents,
                                                  std::size_t buffer, std::uint64_t behind_from) {
    folio record;
    EXPECT_NE(record.toc_file.open_temporary(), nullptr);
    EXPECT_TRUE(record.body_file.open(buffer, behind_from));
    record.toc_file.write(contents.data(), contents.size());
    record.body_file.write(body.data(), body.size());
    EXPECT_EQ(record.toc_file.rewind(), 0);
    EXPECT_EQ(record.body_file.finish(), 0);
    gfile manual;
    EXPECT_NE(manual.open("manual.txt", "wt", platform::share_deny_none), nullptr);

    // The page reports go to standard output, caught in a file here.
    platform::console_flush();
    int saved = ::dup(1);
    int caught = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(caught, 0);
    ::dup2(caught, 1);
    bool copied = record.copy_to_manual(manual, "src");
    platform::console_flush();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(caught);
    EXPECT_TRUE(copied);
    EXPECT_EQ(manual.close(), 0);
    record.body_file.close();
    return {read_bytes("manual.txt"), read_bytes("console.txt")};
}

std::string reports(std::uint64_t pages) {
    std::string console;
    for (std::uint64_t page = 1; page <= pages; ++page) console += "Page " + std::to_string(page) + "\r";
    return console;
}

}  // namespace

TEST(pass2, a_body_of_many_steps_is_copied_whole_as_it_is_given_back) {
    // Far more body than one give-back step (8 MiB), with pages, markers
    // and zero bytes all through it: every stretch copied before it goes.
    scratch_dir dir;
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
    std::string contents = "Contents\n\fpage two of them\n";
    piece_model::copied want = piece_model::copy(body, true, piece_model::copy(contents, false));
    // Written at once, behind from the start, and behind from the point a
    // pass 1 starts its thread at.
    for (std::uint64_t behind : {body_writer::never_behind, std::uint64_t{0}, body_writer::default_behind_from}) {
        auto [manual, console] = through_pass2(body, contents, body_writer::default_buffer, behind);
        ASSERT_EQ(manual.size(), want.manual.size()) << "behind " << behind;
        ASSERT_TRUE(manual == want.manual) << "behind " << behind;
        ASSERT_EQ(console, reports(want.pages)) << "behind " << behind;
    }
}

TEST(pass2, copies_what_piece_by_piece_reads_would) {
    scratch_dir dir;
    std::mt19937 rng(2026);
    for (int round = 0; round < 150; ++round) {
        std::string body = random_text(rng, true);
        std::string contents = random_text(rng, false);
        piece_model::copied want = piece_model::copy(body, true, piece_model::copy(contents, false));
        std::size_t buffer = 4096 + rng() % 3000;
        auto [manual, console] =
            through_pass2(body, contents, buffer, round % 2 == 0 ? 0 : body_writer::never_behind);
        ASSERT_FALSE(HasFailure()) << "round " << round;
        ASSERT_EQ(manual, want.manual) << "round " << round;
        ASSERT_EQ(console, reports(want.pages)) << "round " << round;
    }
}
