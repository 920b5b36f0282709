// Text mode against byte-by-byte models, on random bytes through stream
// buffers of many sizes: the reading rules of the program this binary is,
// as read_unit applies them (each stretch without a carriage return or byte
// 26 found once and copied whole, a regular file's end taken from its
// size), from a regular file and from a pipe; and writing, whose pieces go
// into the buffer at once wherever they fit.

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfile.h"
#include "platform.h"
#include "scratch.h"

namespace {

bool is_folio2() { return std::strcmp(platform::program_name(), "folio2") == 0; }

constexpr std::size_t room = 511;  // a reading unit: a 512-byte buffer

// folio: a carriage return is dropped and the byte after it kept as it
// stands; a byte 26 ends the file where a unit begins, elsewhere the unit.
std::vector<std::string> folio_units(const std::string& in) {
    std::vector<std::string> units;
    std::size_t i = 0;
    for (;;) {
        std::string unit;
        while (unit.size() < room && i < in.size()) {
            char c = in[i++];
            if (c == '\r') {
                if (i == in.size()) break;
                c = in[i++];
                unit += c;
                if (c == '\n') break;
                continue;
            }
            if (c == 26) {
                if (unit.empty()) return units;
                break;
            }
            unit += c;
            if (c == '\n') break;
        }
        if (unit.empty()) return units;
        units.push_back(unit);
    }
}

// folio2: every carriage return is dropped; the first byte 26 ends the file.
std::vector<std::string> folio2_units(const std::string& in) {
    std::vector<std::string> units;
    std::size_t i = 0;
    bool ended = false;
    while (!ended) {
        std::string unit;
        while (unit.size() < room && i < in.size()) {
            char c = in[i++];
            if (c == '\r') continue;
            if (c == 26) {
                ended = true;
                break;
            }
            unit += c;
            if (c == '\n') break;
        }
        if (unit.empty()) break;
        units.push_back(unit);
    }
    return units;
}

// Every unit read_unit yields, whole (what follows a zero byte included).
std::vector<std::string> read_units(gfile& f) {
    std::vector<std::string> units;
    char buf[room + 1];
    for (long n; (n = f.read_unit(buf, sizeof buf)) >= 0;) units.emplace_back(buf, static_cast<std::size_t>(n));
    return units;
}

// A source of LENGTH bytes: short and long lines, and the bytes the rules act on.
std::string random_source(std::mt19937& rng, std::size_t length) {
    static const char bytes[] = {'a', 'b', ' ', '\n', '\r', 26, 0, '#', '\f', '\t'};
    std::string s;
    while (s.size() < length) {
        if (rng() % 40 == 0) {
            s.append(300 + rng() % 400, 'x');  // lines past a unit
            continue;
        }
        s += bytes[rng() % (rng() % 3 == 0 ? sizeof bytes : 4)];
    }
    return s;
}

}  // namespace

TEST(reading_rules, read_unit_reads_as_byte_by_byte_reading_does) {
    std::mt19937 rng(20261224);
    const std::size_t buffer_sizes[] = {1, 2, 3, 7, 64, 511, 512, 4096, 16384};
    for (int round = 0; round < 300; ++round) {
        const std::string source = random_source(rng, rng() % 3000);
        const std::vector<std::string> want = is_folio2() ? folio2_units(source) : folio_units(source);
        const std::size_t size = buffer_sizes[rng() % (sizeof buffer_sizes / sizeof buffer_sizes[0])];
        for (bool through_pipe : {false, true}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(size) +
                         (through_pipe ? ", from a pipe" : ", from a file"));
            scratch_dir dir;
            std::string name = "in.txt";
            int ends[2] = {-1, -1};
            if (through_pipe) {
                // The whole source fits the pipe, so it is written before it is read.
                ASSERT_EQ(::pipe(ends), 0);
                ASSERT_EQ(::write(ends[1], source.data(), source.size()), static_cast<ssize_t>(source.size()));
                ::close(ends[1]);
                name = "/dev/fd/" + std::to_string(ends[0]);
            } else {
                write_bytes(name, source);
            }
            gfile f;
            ASSERT_NE(f.open(name.c_str(), "rt", platform::share_deny_none), nullptr);
            if (through_pipe) ::close(ends[0]);
            ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, size), 0);
            EXPECT_EQ(read_units(f), want);
        }
    }
}

TEST(text_mode, writes_reach_the_file_as_byte_by_byte_translation_would) {
    std::mt19937 rng(1224);
    const std::size_t buffer_sizes[] = {1, 2, 3, 7, 64, 4096};
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = buffer_sizes[rng() % (sizeof buffer_sizes / sizeof buffer_sizes[0])];
        SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(size));
        scratch_dir dir;
        gfile f;
        ASSERT_NE(f.open("out.txt", "wt", platform::share_deny_none), nullptr);
        ASSERT_EQ(f.set_buffer(nullptr, platform::full_buffering, size), 0);
        std::string want;
        for (int piece = 0; piece < 40; ++piece) {
            const std::string text = random_source(rng, rng() % (rng() % 4 == 0 ? 3 * size + 2 : size + 2));
            switch (rng() % 3) {
                case 0:
                    ASSERT_GE(f.write(text.data(), text.size()), 0);
                    for (char c : text) want += c == '\n' ? std::string("\r\n") : std::string(1, c);
                    break;
                case 1: {
                    // A line: a margin, bytes without a line feed, its end.
                    std::string line = text;
                    std::erase(line, '\n');
                    std::size_t margin = rng() % 20;
                    ASSERT_GE(f.write_line(margin, line.data(), line.size()), 0);
                    want += std::string(margin, ' ') + line + "\r\n";
                    break;
                }
                default: {
                    std::size_t n = rng() % (2 * size + 3);
                    char c = rng() % 2 ? ' ' : '\n';
                    ASSERT_GE(f.fill(c, n), 0);
                    for (std::size_t i = 0; i < n; ++i) want += c == '\n' ? "\r\n" : " ";
                }
            }
        }
        ASSERT_EQ(f.close(), 0);
        EXPECT_EQ(read_bytes("out.txt"), want);
    }
}
