// The source reader's fast paths against its plain rule: on random sources
// full of the bytes the reading rules and the language look at, read
// through buffers of many sizes, the reading units taken in place and the
// runs of plain lines copied to the body must be exactly what reading every
// unit the plain way gives.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "body_writer.h"
#include "gfile.h"
#include "scratch.h"
#include "source_reader.h"

namespace {

struct unit {
    std::string text;
    bool cut;
    bool operator==(const unit&) const = default;
};

std::string random_source(std::mt19937& rng) {
    // Carriage returns, bytes 26 and zero bytes for the rules, byte 1 for
    // marks, tabs and "#" for plain lines and directives.
    const char rare[] = "\r\x1a\0\x01\t#\x02";
    std::string src;
    std::size_t lines = rng() % 300;
    for (std::size_t i = 0; i < lines; ++i) {
        std::size_t length;
        switch (rng() % 4) {
            case 0: length = rng() % 6; break;
            case 1: length = 505 + rng() % 12; break;  // around a reading unit
            case 2: length = rng() % 1200; break;
            default: length = 20 + rng() % 80; break;
        }
        bool plain = rng() % 3 != 0;
        std::string line;
        for (std::size_t k = 0; k < length; ++k)
            line += !plain && rng() % 40 == 0 ? rare[rng() % (sizeof rare - 1)] : static_cast<char>('a' + rng() % 26);
        if (!line.empty() && rng() % 6 == 0) line[0] = '#';
        src += line + '\n';
    }
    if (rng() % 3 == 0) src += "no line feed at the end";
    return src;
}

gfile& open_source(gfile& file, std::size_t buffer) {
    EXPECT_NE(file.open("src", "rt", platform::share_deny_none), nullptr);
    EXPECT_EQ(file.set_buffer(nullptr, platform::full_buffering, buffer), 0);
    return file;
}

std::vector<unit> plain_units(std::size_t buffer) {
    gfile file;
    source_reader reader(open_source(file, buffer));
    std::vector<unit> units;
    for (source_reader::line l; reader.next_plain(l);) units.push_back({std::string(l.text, l.length), l.cut});
    return units;
}

bool holds_low_bytes(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32 && c != '\t') return true;
    return false;
}

}  // namespace

TEST(source_reader, units_in_place_are_those_read_the_plain_way) {
    scratch_dir dir;
    std::mt19937 rng(20261222);
    std::size_t units = 0, in_place = 0;
    for (int round = 0; round < 200; ++round) {
        write_bytes("src", random_source(rng));
        std::size_t buffer = round % 5 == 0 ? 16384 : 64 + rng() % 3000;
        std::vector<unit> want = plain_units(buffer);

        gfile file;
        source_reader reader(open_source(file, buffer));
        std::vector<unit> got;
        for (source_reader::line l; reader.next(l);) {
            std::string text(l.text, l.length);
            if (l.plain) {
                ASSERT_FALSE(holds_low_bytes(text)) << "round " << round << ": a line called plain is not";
            }
            got.push_back({text, l.cut});
            in_place += l.in_place;
        }
        ASSERT_EQ(got, want) << "round " << round << ", buffer " << buffer;
        units += got.size();
    }
    // The fast path is taken at all: lines that lie whole in the buffer,
    // short of a reading unit, are many of them.
    EXPECT_GT(in_place, units / 3);
}

TEST(source_reader, runs_of_plain_lines_reach_the_body_as_plain_reads_would) {
    scratch_dir dir;
    std::mt19937 rng(11);
    std::size_t all_lines = 0, in_runs = 0;
    for (int round = 0; round < 200; ++round) {
        write_bytes("src", random_source(rng));
        std::size_t buffer = round % 5 == 0 ? 16384 : 64 + rng() % 3000;
        std::uint64_t margin = rng() % 3 == 0 ? rng() % 40 : 0;

        // Every unit the plain way, each written as a text line would be,
        // but for the directives and the lines with marks or other low
        // bytes, which never go with a run and are tagged here.
        auto tag = [](const std::string& text) -> std::string {
            if (text[0] == '#') return "[directive]";
            return holds_low_bytes(text) ? "[marked]" : "";
        };
        std::vector<unit> units = plain_units(buffer);
        std::string want;
        for (const unit& u : units) want += std::string(margin, ' ') + tag(u.text) + u.text + "\r\n";

        // The way pass 1 reads: runs of at most a random number of lines,
        // then one unit, again and again; with the narrow blocks and the
        // wide ones where the processor has them.
        for (bool wide : {false, true}) {
            source_reader::choose_wide_blocks(wide);
            if (wide && !source_reader::wide_blocks()) continue;
            body_writer body;
            ASSERT_TRUE(body.open(4096));
            gfile file;
            source_reader reader(open_source(file, buffer));
            std::size_t lines = 0;
            for (;;) {
                std::size_t run = reader.copy_plain_lines(body, margin, 1 + rng() % 50);
                lines += run;
                in_runs += run;
                if (run) continue;
                source_reader::line l;
                if (!reader.next(l)) break;
                std::string text(l.text, l.length);
                text = tag(text) + text;
                body.write_line(margin, text.data(), text.size());
                ++lines;
            }
            ASSERT_EQ(body.finish(), 0);
            std::string got;
            std::size_t held;
            for (const char* view = body.body.peek(1, held); view && held; view = body.body.peek(1, held)) {
                got.append(view, held);
                body.body.skip(held);
            }
            ASSERT_EQ(lines, units.size()) << "round " << round << ", wide " << wide;
            ASSERT_EQ(got, want) << "round " << round << ", buffer " << buffer << ", margin " << margin << ", wide "
                                 << wide;
            all_lines += lines;
        }
    }
    source_reader::choose_wide_blocks(true);
    // Two lines in three are plain: runs carry a good share of them.
    EXPECT_GT(in_runs, all_lines / 4);
}
