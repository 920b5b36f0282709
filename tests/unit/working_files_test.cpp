// The working files used again from one argument to the next: a file
// emptied must hold nothing of its last use, whatever state its stream was
// left in, and come back as a fresh one; a file that failed is never used
// again; and a record on the run's working files writes the manual and the
// console a record on files of its own writes, whatever the argument
// before it left.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "folio.h"
#include "gfile.h"
#include "scratch.h"

namespace {

// Every byte FILE holds, read through its stream from the start.
std::string read_all(gfile& file) {
    std::string out;
    if (file.rewind() != 0) {
        ADD_FAILURE() << "cannot rewind";
        return out;
    }
    std::size_t held;
    for (const char* view = file.peek(1, held); view && held; view = file.peek(1, held)) {
        out.append(view, held);
        file.skip(held);
    }
    return out;
}

std::int64_t size_of(const gfile& file) {
    struct stat st;
    return ::fstat(file.handle, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Runs BODY with writes beyond LIMIT bytes failing (EFBIG, not a signal).
template <class Body>
void with_size_limit(rlim_t limit, Body&& body) {
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*was_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = was;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, was_handler);
}

}  // namespace

TEST(working_files, an_emptied_file_holds_nothing_of_its_last_use) {
    scratch_dir dir;
    // The states a working file is left in at the end of an argument: bytes
    // still pending in the buffer (an argument that failed in pass 1),
    // flushed and read in part or to the end (pass 2), larger than the
    // buffer, and in text mode.
    struct row {
        const char* what;
        std::size_t bytes;
        bool text;
        bool rewound;
        std::size_t read;  // bytes read after the rewind; all of them when larger
    };
    const row rows[] = {
        {"pending in the buffer", 100, false, false, 0},
        {"flushed, not read", 100, false, true, 0},
        {"read in part", 100000, false, true, 5000},
        {"read to its end", 100000, false, true, 1000000},
        {"larger than the buffer, pending", 300000, false, false, 0},
        {"in text mode", 5000, true, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        gfile file;
        ASSERT_NE(file.open_temporary(r.text), nullptr);
        ASSERT_EQ(file.set_buffer(nullptr, platform::full_buffering, 16384), 0);
        platform::file_id before;
        ASSERT_TRUE(platform::identify(file.stream, before));
        std::string old(r.bytes, 'o');
        for (std::size_t i = 0; i < old.size(); i += 61) old[i] = '\n';
        file.write(old.data(), old.size());
        if (r.rewound) {
            ASSERT_EQ(file.rewind(), 0);
            std::size_t taken = 0, held;
            for (const char* view = file.peek(1, held); view && held && taken < r.read; view = file.peek(1, held)) {
                std::size_t n = std::min(held, r.read - taken);
                file.skip(n);
                taken += n;
            }
        }

        ASSERT_EQ(file.empty(), 0);
        EXPECT_EQ(file.stream_error(), 0);
        EXPECT_EQ(size_of(file), 0);
        platform::file_id after;
        ASSERT_TRUE(platform::identify(file.stream, after));
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.device, before.device);
        // Used again from its start, in its own mode.
        file.write("new\n", 4);
        if (r.text) {
            ASSERT_EQ(file.rewind(), 0);
            char line[16];
            EXPECT_EQ(file.read_unit(line, sizeof line), 4);
            EXPECT_STREQ(line, "new\n");
            EXPECT_EQ(file.read_unit(line, sizeof line), -1);
        } else {
            EXPECT_EQ(read_all(file), "new\n");
        }
    }
}

TEST(working_files, read_and_copied_from_the_buffer_as_from_the_file) {
    // One working file, emptied between rounds, against a named file that
    // writes its buffer out at the rewind as any other file does: bodies
    // below, around and above the working file's buffer, written in random
    // pieces, must read back and copy the same, and stay off the disk
    // exactly while they fit.
    scratch_dir dir;
    std::mt19937 rng(424242);
    constexpr std::size_t cap = 8192;
    gfile held;
    for (int round = 0; round < 200; ++round) {
        std::size_t total;
        switch (rng() % 4) {
            case 0: total = rng() % 64; break;
            case 1: total = cap - 3 + rng() % 7; break;
            case 2: total = rng() % cap; break;
            default: total = rng() % (4 * cap); break;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(total) + " bytes");
        std::string body(total, 0);
        for (char& c : body) c = static_cast<char>(rng() % 8 == 0 ? '\n' : 'a' + rng() % 26);
        ASSERT_TRUE(held.ready_temporary(cap));
        gfile plain;
        ASSERT_NE(plain.open("plain.bin", "w+b", platform::share_deny_none), nullptr);
        ASSERT_EQ(plain.set_buffer(nullptr, platform::full_buffering, cap), 0);
        for (std::size_t at = 0; at < total;) {
            // Now and then a piece the buffer cannot take, written at once.
            std::size_t piece = rng() % 10 == 0 ? cap + rng() % cap : rng() % 3000 + 1;
            std::size_t n = std::min<std::size_t>(piece, total - at);
            held.write(body.data() + at, n);
            plain.write(body.data() + at, n);
            at += n;
        }
        // Read whole, twice (a second rewind finds the bytes again).
        EXPECT_EQ(read_all(held), body);
        EXPECT_EQ(read_all(held), body);
        EXPECT_EQ(read_all(plain), body);
        if (total < cap) {
            EXPECT_EQ(size_of(held), 0) << "bytes that fit reached the file";
        } else if (total > cap) {
            EXPECT_EQ(size_of(held), static_cast<std::int64_t>(total));
        }
        // Copied in ranges into files with bytes of their own pending
        // around each copy.
        gfile to_held, to_plain;
        ASSERT_NE(to_held.open("held.out", "wb", platform::share_deny_none), nullptr);
        ASSERT_NE(to_plain.open("plain.out", "wb", platform::share_deny_none), nullptr);
        std::string want;
        for (int k = 0; k < 6 && total > 0; ++k) {
            std::uint64_t from = rng() % total;
            std::uint64_t length = rng() % (total - from + 1);
            for (gfile* to : {&to_held, &to_plain}) to->write("<", 1);
            EXPECT_EQ(to_held.copy_from(held, from, length), 0);
            EXPECT_EQ(to_plain.copy_from(plain, from, length), 0);
            for (gfile* to : {&to_held, &to_plain}) to->write(">", 1);
            want += '<';
            want.append(body, from, length);
            want += '>';
        }
        // A range past the end is a failure of the file it was to come from.
        EXPECT_NE(to_held.copy_from(held, total, 1), 0);
        EXPECT_EQ(held.stream_error(), EIO);
        EXPECT_EQ(to_held.close(), 0);
        EXPECT_EQ(to_plain.close(), 0);
        EXPECT_EQ(read_bytes("held.out"), want);
        EXPECT_EQ(read_bytes("plain.out"), want);
        EXPECT_EQ(plain.close(), 0);
    }
}

TEST(working_files, a_file_that_failed_is_made_anew) {
    scratch_dir dir;
    gfile file;
    ASSERT_TRUE(file.ready_temporary(16384));
    // Held open here, the first file keeps its identity for the comparison.
    int first = ::dup(file.handle);
    ASSERT_GE(first, 0);
    with_size_limit(4096, [&] {
        std::string bytes(100000, 'x');
        file.write(bytes.data(), bytes.size());
        file.rewind();
        EXPECT_EQ(file.stream_error(), EFBIG);
        // The failure stays with the file: it is not emptied to be used again.
        EXPECT_EQ(file.empty(), -1);
        EXPECT_EQ(file.last_error, EFBIG);
    });
    ASSERT_TRUE(file.ready_temporary(16384));
    struct stat old_file, new_file;
    ASSERT_EQ(::fstat(first, &old_file), 0);
    ASSERT_EQ(::fstat(file.handle, &new_file), 0);
    ::close(first);
    EXPECT_NE(new_file.st_ino, old_file.st_ino);
    EXPECT_EQ(file.stream_error(), 0);
    file.write("sound\n", 6);
    EXPECT_EQ(read_all(file), "sound\n");
}

namespace {

std::string random_text(std::mt19937& rng, std::size_t lines) {
    const char rare[] = "\f\0#\r";
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        std::size_t length = rng() % 4 == 0 ? 505 + rng() % 12 : rng() % 300;
        std::string line;
        for (std::size_t k = 0; k < length; ++k)
            line += rng() % 30 == 0 ? rare[rng() % (sizeof rare - 1)] : static_cast<char>('a' + rng() % 26);
        if (rng() % 6 == 0) line.insert(0, "#toc");
        text += line + '\n';
    }
    return text;
}

// The manual and console of pass 2 for BODY and CONTENTS written by RECORD
// as pass 1 writes them; pass 1 readies the working files as run_passes does.
std::pair<std::string, std::string> through_passes(folio& record, const std::string& body, const std::string& contents) {
    EXPECT_TRUE(record.contents.open(4096, pieces::file::contents));
    EXPECT_TRUE(record.body.open(4096));
    record.contents.write(contents.data(), contents.size());
    record.body.write(body.data(), body.size());
    EXPECT_EQ(record.contents.finish(), 0);
    EXPECT_EQ(record.body.finish(), 0);
    gfile manual;
    EXPECT_NE(manual.open("manual.txt", "wt", platform::share_deny_none), nullptr);
    platform::console_flush();
    int saved = ::dup(1);
    int caught = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(caught, 0);
    ::dup2(caught, 1);
    EXPECT_TRUE(record.copy_to_manual(manual, "src"));
    platform::console_flush();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(caught);
    EXPECT_EQ(manual.close(), 0);
    return {read_bytes("manual.txt"), read_bytes("console.txt")};
}

}  // namespace

TEST(working_files, a_record_on_the_run_files_writes_what_one_on_its_own_writes) {
    scratch_dir dir;
    std::mt19937 rng(20260417);
    run_files run;
    for (int argument = 0; argument < 40; ++argument) {
        SCOPED_TRACE("argument " + std::to_string(argument));
        // Large and small bodies and contents in turn, so that a body
        // follows a longer one; every few, an argument that ends in pass 1
        // with bytes pending, as one that runs out of memory does.
        std::size_t lines = argument % 3 == 0 ? 400 + rng() % 400 : rng() % 20;
        std::string body = random_text(rng, lines);
        std::string contents = random_text(rng, rng() % 30);
        if (argument % 7 == 6) {
            folio broken(run);
            ASSERT_TRUE(broken.contents.open(4096, pieces::file::contents));
            ASSERT_TRUE(broken.body.open(4096));
            broken.contents.write(contents.data(), contents.size());
            broken.body.write(body.data(), body.size());
            continue;
        }
        std::pair<std::string, std::string> alone, lent;
        {
            folio record;
            alone = through_passes(record, body, contents);
        }
        {
            folio record(run);
            lent = through_passes(record, body, contents);
        }
        EXPECT_EQ(lent.first, alone.first);
        EXPECT_EQ(lent.second, alone.second);
    }
}

TEST(working_files, a_body_that_failed_leaves_the_next_sound) {
    scratch_dir dir;
    std::mt19937 rng(7);
    run_files run;
    std::string big = random_text(rng, 2000);
    with_size_limit(8192, [&] {
        folio record(run);
        ASSERT_TRUE(record.contents.open(4096, pieces::file::contents));
        ASSERT_TRUE(record.body.open(4096));
        record.body.write(big.data(), big.size());
        EXPECT_TRUE(record.body.write_failed());
        EXPECT_NE(record.body.finish(), 0);
    });
    std::string body = random_text(rng, 50);
    std::string contents = random_text(rng, 5);
    std::pair<std::string, std::string> alone, lent;
    {
        folio record;
        alone = through_passes(record, body, contents);
    }
    {
        folio record(run);
        lent = through_passes(record, body, contents);
        EXPECT_FALSE(record.body.write_failed());
    }
    EXPECT_EQ(lent.first, alone.first);
    EXPECT_EQ(lent.second, alone.second);
}
