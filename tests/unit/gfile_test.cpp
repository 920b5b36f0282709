// gfile and the text-mode layer under it: the reading rules of the program
// this binary is, text-mode writing, formatted output, the state a gfile
// reports, anonymous temporary files and staged replacement of a manual.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gfile.h"
#include "platform.h"
#include "scratch.h"

namespace {

bool is_folio2() { return std::strcmp(platform::program_name(), "folio2") == 0; }

// Every piece read_unit yields with a 512-byte buffer, up to the first null.
std::vector<std::string> read_pieces(gfile& f, int n = 512) {
    std::vector<std::string> pieces;
    std::vector<char> buf(static_cast<std::size_t>(n));
    while (f.read_unit(buf.data(), n) >= 0) pieces.emplace_back(buf.data());
    return pieces;
}

}  // namespace

TEST(gfile_reading, text_mode_rules_of_each_program) {
    const std::string long_line(600, 'x');
    struct row {
        const char* what;
        std::string bytes;
        std::vector<std::string> folio, folio2;
    };
    const std::vector<row> rows = {
        {"CR LF", "ab\r\ncd\r\n", {"ab\n", "cd\n"}, {"ab\n", "cd\n"}},
        // folio drops one CR and takes the byte after it as it stands.
        {"CR CR LF", "ab\r\r\n", {"ab\r\n"}, {"ab\n"}},
        {"CR CR CR LF", "ab\r\r\r\n", {"ab\r\n"}, {"ab\n"}},
        {"lone CR mid-line", "a\rb\n", {"ab\n"}, {"ab\n"}},
        {"CR at end of file", "ab\r", {"ab"}, {"ab"}},
        {"CR before 26", "a\r\x1a" "b\n", {"a\x1a" "b\n"}, {"a"}},
        {"26 at the start", "\x1a" "after\n", {}, {}},
        {"26 starting the second line", "ab\n\x1a" "cd\n", {"ab\n"}, {"ab\n"}},
        {"26 mid-line", "ab\x1a" "cd\nef\n", {"ab", "cd\n", "ef\n"}, {"ab"}},
        {"26 twice mid-line", "a\x1a" "b\x1a" "c\n", {"a", "b", "c\n"}, {"a"}},
        {"other control bytes pass", "\f\t\x01\x7f\xff\n", {"\f\t\x01\x7f\xff\n"}, {"\f\t\x01\x7f\xff\n"}},
        {"600-character line", long_line + "\n", {long_line.substr(0, 511), long_line.substr(511) + "\n"},
         {long_line.substr(0, 511), long_line.substr(511) + "\n"}},
        {"511 characters and LF", std::string(511, 'y') + "\nz\n", {std::string(511, 'y'), "\n", "z\n"},
         {std::string(511, 'y'), "\n", "z\n"}},
        {"CRs do not count toward 511", std::string(300, 'y') + std::string(300, '\r') + "\n",
         {std::string(300, 'y') + std::string(150, '\r') + "\n"}, {std::string(300, 'y') + "\n"}},
        {"last line without LF", "one\ntwo", {"one\n", "two"}, {"one\n", "two"}},
        {"empty file", "", {}, {}},
        {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}, {"\n", "\n", "\n"}},
    };
    // Tiny stream buffers put every CR, 26 and line feed on a refill boundary.
    const std::size_t buffer_sizes[] = {1, 2, 3, 16384};
    for (const row& r : rows) {
        for (std::size_t size : buffer_sizes) {
            SCOPED_TRACE(std::string(r.what) + ", stream buffer " + std::to_string(size));
            scratch_dir dir;
            write_bytes("in.txt", r.bytes);
            gfile f;
            ASSERT_NE(f.open("in.txt", "rt", platform::share_deny_none), nullptr);
            ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, size), 0);
            EXPECT_EQ(read_pieces(f), is_folio2() ? r.folio2 : r.folio);
            EXPECT_NE(f.last_error, 0);
            // A real end keeps saying so, and so does folio2's first 26;
            // folio leaves what follows a 26 to whoever reads on.
            if (is_folio2() || r.bytes.find('\x1a') == std::string::npos) {
                char buf[512];
                EXPECT_LT(f.read_unit(buf, sizeof buf), 0);
            }
        }
    }
}

TEST(gfile_writing, text_mode_stores_cr_lf_and_nothing_else_changes) {
    scratch_dir dir;
    gfile f;
    ASSERT_NE(f.open("out.txt", "wt", platform::share_deny_none), nullptr);
    ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, 16384), 0);
    EXPECT_EQ(f.write("a\nb\n", 4), 4);
    EXPECT_EQ(f.write("100% sure\f\n", 11), 11);
    EXPECT_EQ(f.write("\r\x1a\n", 3), 3);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(read_bytes("out.txt"), "a\r\nb\r\n100% sure\f\r\n\r\x1a\r\n");

    // "wt" on an existing file empties it.
    ASSERT_NE(f.open("out.txt", "wt", platform::share_deny_none), nullptr);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(read_bytes("out.txt"), "");
}

TEST(gfile_state, handle_and_last_error_through_the_lifecycle) {
    scratch_dir dir;
    {
        gfile f;
        EXPECT_FALSE(f.is_open());
        EXPECT_EQ(f.handle, -1);
        EXPECT_EQ(f.stream, nullptr);
        EXPECT_EQ(f.last_error, EBADF);
    }

    // A gfile that goes out of scope open closes its file.
    write_bytes("present.txt", "x\n");
    int left_open = -1;
    {
        gfile f;
        ASSERT_NE(f.open("present.txt", "rt", platform::share_deny_none), nullptr);
        left_open = f.handle;
    }
    EXPECT_EQ(::fcntl(left_open, F_GETFD), -1) << "file number " << left_open << " is still open";

    gfile f;
    EXPECT_EQ(f.open("missing.txt", "rt", platform::share_deny_none), nullptr);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.last_error, ENOENT);

    ASSERT_NE(f.open("present.txt", "rt", platform::share_deny_none), nullptr);
    EXPECT_TRUE(f.is_open());
    EXPECT_GE(f.handle, 0);
    EXPECT_NE(f.stream, nullptr);
    EXPECT_EQ(f.last_error, 0);

    char buf[512];
    ASSERT_GE(f.read_unit(buf, sizeof buf), 0);
    EXPECT_EQ(f.last_error, 0);

    EXPECT_EQ(f.close(), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(f.last_error, 0);

    // A failed open leaves the handle as it was (here: -1 after the close).
    EXPECT_EQ(f.open("missing/dir/x.txt", "wt", platform::share_deny_none), nullptr);
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.last_error, ENOENT);
}

TEST(gfile_state, failed_close_still_leaves_it_closed) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    gfile f;
    ASSERT_NE(f.open("/dev/full", "wt", platform::share_deny_none), nullptr);
    ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, 16384), 0);
    f.write("buffered until the close\n", 25);
    EXPECT_NE(f.close(), 0);
    EXPECT_EQ(f.last_error, ENOSPC);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.stream, nullptr);
}

TEST(gfile_state, operations_without_a_stream_fail_safely) {
    scratch_dir dir;
    gfile f;
    ASSERT_EQ(f.open("missing.txt", "rt", platform::share_deny_none), nullptr);
    EXPECT_LT(f.write("lost\n", 5), 0);
    EXPECT_EQ(f.last_error, ENOENT) << "write leaves last_error as it was";
    char buf[16];
    EXPECT_LT(f.read_unit(buf, sizeof buf), 0);
    EXPECT_EQ(f.last_error, EBADF);
    EXPECT_LT(f.fill(' ', 10), 0);
    EXPECT_LT(f.write("lost", 4), 0);
    EXPECT_NE(f.set_buffer(nullptr, platform::full_buffering, 16384), 0);
    EXPECT_EQ(f.last_error, EBADF);
    EXPECT_NE(f.rewind(), 0);
    EXPECT_NE(f.commit(), 0);
    EXPECT_NE(f.close(), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.handle, -1);
    EXPECT_TRUE(dir.listing().empty());
}

TEST(gfile_temporary, round_trip_keeps_every_byte_and_leaves_no_name) {
    scratch_dir dir;
    const std::string text = "a\r\n" "\r\r\n" "mid\x1a" "line\n" "\x1a\n" "\f\n" "\x01\x7f\xff\n" + std::string(700, 'w') +
                             "\n" "tail";
    gfile f;
    ASSERT_NE(f.open_temporary(), nullptr);
    EXPECT_TRUE(f.is_open());
    EXPECT_GE(f.handle, 0);
    EXPECT_EQ(f.last_error, 0);
    ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, 16384), 0);
    EXPECT_EQ(f.write(text.data(), text.size()), static_cast<int>(text.size()));
    EXPECT_EQ(f.fill('-', 3), 3);
    EXPECT_EQ(f.write("\n", 1), 1);
    EXPECT_TRUE(dir.listing().empty()) << "a temporary file has no name in the directory";
    ASSERT_EQ(f.rewind(), 0);

    std::string back;
    for (const std::string& piece : read_pieces(f)) {
        EXPECT_LE(piece.size(), 511u);
        back += piece;
    }
    EXPECT_EQ(back, text + "---\n");
    EXPECT_EQ(f.close(), 0);
    EXPECT_TRUE(dir.listing().empty());
}

TEST(gfile_replacing, old_content_stays_until_commit) {
    struct row {
        const char* what;
        bool existed;
        bool commit;  // else close() (or the destructor) abandons the new content
        bool by_destructor;
    };
    const row rows[] = {
        {"existing, committed", true, true, false},
        {"existing, closed", true, false, false},
        {"existing, destroyed", true, false, true},
        {"new, committed", false, true, false},
        {"new, closed", false, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        if (r.existed) {
            write_bytes("manual.txt", "old\n");
            ASSERT_EQ(::chmod("manual.txt", 0640), 0);
        }
        {
            gfile f;
            ASSERT_NE(f.open_replacing("manual.txt"), nullptr);
            EXPECT_TRUE(f.is_open());
            EXPECT_EQ(f.last_error, 0);
            ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, 16384), 0);
            EXPECT_GT(f.write("new\ntext\n", 9), 0);

            // While it is written, the old manual (or none) is what the name shows.
            std::vector<std::string> names = dir.listing();
            if (r.existed) {
                EXPECT_EQ(read_bytes("manual.txt"), "old\n");
                ASSERT_EQ(names.size(), 2u);
                EXPECT_EQ(names[0].rfind(".manual.txt.folio-", 0), 0u) << names[0];
                EXPECT_EQ(names[1], "manual.txt");
            } else {
                ASSERT_EQ(names.size(), 1u);
                EXPECT_EQ(names[0].rfind(".manual.txt.folio-", 0), 0u) << names[0];
            }

            if (r.commit) {
                EXPECT_EQ(f.commit(), 0);
                EXPECT_EQ(f.last_error, 0);
                EXPECT_FALSE(f.is_open());
                EXPECT_EQ(f.handle, -1);
            } else if (!r.by_destructor) {
                EXPECT_EQ(f.close(), 0);
                EXPECT_FALSE(f.is_open());
            }
        }
        if (r.commit) {
            EXPECT_EQ(dir.listing(), std::vector<std::string>{"manual.txt"});
            EXPECT_EQ(read_bytes("manual.txt"), "new\r\ntext\r\n");
            struct stat st;
            ASSERT_EQ(::stat("manual.txt", &st), 0);
            if (r.existed) {
                EXPECT_EQ(st.st_mode & 07777, 0640u);
            }
        } else if (r.existed) {
            EXPECT_EQ(dir.listing(), std::vector<std::string>{"manual.txt"});
            EXPECT_EQ(read_bytes("manual.txt"), "old\n");
        } else {
            EXPECT_TRUE(dir.listing().empty());
        }
    }
}

TEST(gfile_names, leading_spaces_and_tabs_by_each_programs_rule) {
    // The files a name may reach, each holding a text of its own.
    const std::map<std::string, std::string> files = {
        {"lead.txt", "plain\n"}, {"\tlead.txt", "tab\n"}, {" \tlead.txt", "space tab\n"}, {"  lead.txt", "spaces\n"}};
    struct row {
        const char* name;
        const char* folio;   // the name the file opened has
        const char* folio2;  // the same for folio2, which takes names as given
    };
    const row rows[] = {
        {"lead.txt", "lead.txt", "lead.txt"},
        {"\tlead.txt", "\tlead.txt", "\tlead.txt"},
        {" \tlead.txt", "\tlead.txt", " \tlead.txt"},
        {"  lead.txt", "lead.txt", "  lead.txt"},
        {"   \tlead.txt", "\tlead.txt", "   \tlead.txt"},
        {"\t lead.txt", "\t lead.txt", "\t lead.txt"},
        {"\t\tlead.txt", "\t\tlead.txt", "\t\tlead.txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(r.name)));
        const std::string reached = is_folio2() ? r.folio2 : r.folio;
        const auto existing = files.find(reached);

        // A source or an include is read through the name.
        {
            scratch_dir dir;
            for (const auto& [name, text] : files) write_bytes(name, text);
            gfile f;
            if (existing != files.end()) {
                ASSERT_NE(f.open(r.name, "rt", platform::share_deny_none), nullptr);
                EXPECT_EQ(read_pieces(f), std::vector<std::string>{existing->second});
            } else {
                EXPECT_EQ(f.open(r.name, "rt", platform::share_deny_none), nullptr);
                EXPECT_EQ(f.last_error, ENOENT);
            }
        }

        // A manual takes the place of the file reached, or is made under
        // that name; every other file stays as it was.
        {
            scratch_dir dir;
            for (const auto& [name, text] : files) write_bytes(name, text);
            gfile f;
            ASSERT_NE(f.open_replacing(r.name), nullptr);
            ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, 16384), 0);
            EXPECT_GT(f.write("manual\n", 7), 0);
            ASSERT_EQ(f.commit(), 0);
            std::map<std::string, std::string> after = files;
            after[reached] = "manual\r\n";
            std::map<std::string, std::string> found;
            for (const std::string& name : dir.listing()) found[name] = read_bytes(name);
            EXPECT_EQ(found, after);
        }
    }
}

namespace {

// Everything that arrives on a pipe's reading end, read on a thread of its
// own so that a writer of more than the pipe holds never waits forever.
class pipe_drain {
public:
    pipe_drain() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                ssize_t r = ::read(fds_[0], buf, sizeof buf);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got_.append(buf, static_cast<std::size_t>(r));
            }
        });
    }
    ~pipe_drain() {
        close_writer();
        if (reader_.joinable()) reader_.join();
        ::close(fds_[0]);
    }
    // A name that opens the writing end anew.
    std::string name() const { return "/dev/fd/" + std::to_string(fds_[1]); }
    void close_writer() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    // Every byte written, once every writer has closed.
    const std::string& bytes() {
        close_writer();
        if (reader_.joinable()) reader_.join();
        return got_;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    std::string got_;
};

}  // namespace

TEST(gfile_copying, ranges_keep_every_byte_into_a_pipe_and_into_a_file) {
    // Every byte value, line feeds, carriage returns and 26 among them, in
    // no order a shifted or lost byte could keep.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 rng(77);
    for (char& c : body) c = static_cast<char>(rng());
    struct range {
        std::uint64_t offset, length;
    };
    // Ranges of 1 byte, around the source's buffer of C bytes and across
    // several of them; C of 0 leaves the buffer the stream makes itself.
    const std::size_t buffer_sizes[] = {1, 7, 4096, 65536, 0};
    for (std::size_t cap : buffer_sizes) {
        const std::uint64_t c = cap ? cap : 4096;
        std::vector<range> ranges = {{0, 1}, {1, c - 1}, {5, c}, {c - 1, c + 1}, {3, 2 * c + 3}, {body.size() - 1, 1},
                                     {9, 0}};
        // The whole body, and most of it from an odd offset, where the
        // buffer is large enough to take it in reasonable time.
        if (c >= 4096) ranges.push_back({0, body.size()});
        if (c >= 4096) ranges.push_back({body.size() / 3 + 1, body.size() / 2});
        for (bool into_pipe : {true, false}) {
            SCOPED_TRACE(std::string(into_pipe ? "into a pipe" : "into a file") + ", source buffer " +
                         std::to_string(cap));
            scratch_dir dir;
            gfile from;
            ASSERT_NE(from.open_temporary(), nullptr);
            if (cap) {
                ASSERT_EQ(from.set_buffer(nullptr, platform::full_buffering, cap), 0);
            }
            ASSERT_EQ(from.write(body.data(), body.size()), static_cast<int>(body.size()));
            ASSERT_EQ(from.rewind(), 0);

            pipe_drain drain;
            gfile to;
            ASSERT_NE(to.open(into_pipe ? drain.name().c_str() : "out.bin", "wt", platform::share_deny_none), nullptr);
            drain.close_writer();
            ASSERT_EQ(to.set_buffer(nullptr, platform::full_buffering, 16384), 0);
            // Bytes written before and after each copy keep their places.
            std::string want;
            for (const range& r : ranges) {
                SCOPED_TRACE("range " + std::to_string(r.offset) + " + " + std::to_string(r.length));
                ASSERT_EQ(to.write("<", 1), 1);
                ASSERT_EQ(to.copy_from(from, r.offset, r.length), 0);
                EXPECT_EQ(to.last_error, 0);
                ASSERT_EQ(to.write(">", 1), 1);
                want += "<" + body.substr(r.offset, r.length) + ">";
            }
            ASSERT_EQ(to.close(), 0);
            const std::string got = into_pipe ? drain.bytes() : read_bytes("out.bin");
            ASSERT_EQ(got.size(), want.size());
            std::size_t at = 0;
            while (at < got.size() && got[at] == want[at]) ++at;
            EXPECT_EQ(at, got.size()) << "first difference at byte " << at;
        }
    }
}

namespace {

// The read calls this process has made, as the system counts them (a copy
// inside the system is one), or -1 where it counts none.
long long read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long count;
    while (io >> key >> count)
        if (key == "syscr:") return count;
    return -1;
}

// Whether the system copies between two files of the current directory
// inside itself at all.
bool system_copies_here() {
    int from = ::open("probe.in", O_RDWR | O_CREAT | O_TRUNC, 0600);
    int to = ::open("probe.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool copied = from >= 0 && to >= 0 && ::write(from, "x", 1) == 1 &&
                  ::copy_file_range(from, nullptr, to, nullptr, 1, 0) == 0;  // at the end: nothing, no failure
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    ::unlink("probe.in");
    ::unlink("probe.out");
    return copied;
}

}  // namespace

TEST(gfile_copying, inside_the_system_only_where_both_offsets_lie_alike_in_a_page) {
    if (read_calls() < 0) GTEST_SKIP() << "the system counts no read calls here";
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t length = std::uint64_t{1} << 20;
    std::string body(length + 4 * page, '\0');
    std::mt19937 rng(23);
    for (char& c : body) c = static_cast<char>(rng());
    struct row {
        const char* what;
        std::uint64_t from;    // where the range begins in the source
        std::uint64_t before;  // bytes the destination holds before it
        bool inside;
    };
    const row rows[] = {
        {"both at the start", 0, 0, true},
        {"both a page in", page, page, true},
        {"whole pages apart", 3 * page, page, true},
        {"the same odd place in the page", 5, page + 5, true},
        {"the destination two bytes on", 0, 2, false},
        {"the source one byte on", page + 1, page, false},
        {"the destination a page and some on", 7, 2 * page + 1000, false},
    };
    scratch_dir dir;
    if (!system_copies_here()) GTEST_SKIP() << "the system copies nothing inside itself here";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        gfile from;
        ASSERT_NE(from.open_temporary(), nullptr);
        ASSERT_EQ(from.set_buffer(nullptr, platform::full_buffering, 4096), 0);
        ASSERT_EQ(from.write(body.data(), body.size()), static_cast<int>(body.size()));
        ASSERT_EQ(from.rewind(), 0);
        gfile to;
        ASSERT_NE(to.open("out.bin", "wb", platform::share_deny_none), nullptr);
        const std::string head(r.before, 'h');
        ASSERT_EQ(to.write(head.data(), head.size()), static_cast<int>(head.size()));
        long long reads = read_calls();
        ASSERT_EQ(to.copy_from(from, r.from, length), 0);
        reads = read_calls() - reads;
        ASSERT_EQ(to.close(), 0);
        // One call inside the system, or one read of the source's buffer
        // of 4096 bytes after another.
        EXPECT_EQ(reads < 16, r.inside) << reads << " read calls";
        EXPECT_TRUE(read_bytes("out.bin") == head + body.substr(r.from, length)) << "bytes differ";
    }
}
