// Template expansion and the text routines under it: tag substitution,
// the write position moved by "<center>" and "<right>", and the line as a
// window of the output width.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folio.h"
#include "scratch.h"

namespace {

constexpr std::size_t none = std::string::npos;

struct placed {
    int column;
    const char* text;
};

// A line of WIDTH spaces with each text written from its column.
std::string line_of(int width, std::vector<placed> texts = {}) {
    std::string line(static_cast<std::size_t>(width), ' ');
    for (const placed& p : texts) line.replace(static_cast<std::size_t>(p.column), std::strlen(p.text), p.text);
    return line;
}

// Whether GOT is WANT byte for byte; else where they first differ, with the
// bytes around it, so that a line thousands of columns wide stays readable.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at < 16 ? 0 : at - 16;
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at << ": got " << testing::PrintToString(got.substr(from, 32)) << ", want "
                                       << testing::PrintToString(want.substr(from, 32));
}

}  // namespace

TEST(text_routines, find_nocase_rows) {
    struct row {
        const char* pattern;
        const char* text;
        std::size_t pos;
    };
    const row rows[] = {
        {"<page>", "Page <PAGE>", 5},
        {"<Page>", "x<page>", 1},
        {"abc", "xxABc", 2},
        {"ab", "aab", 1},
        {"abc", "ab", none},
        {"abc", "xab", none},
        {"", "abc", 0},
        {"", "", none},
        {"a", "", none},
        {"@", "`", none},
        {"\xc9", "\xe9", none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " in " + r.text);
        EXPECT_EQ(find_nocase(r.pattern, r.text), r.pos);
    }
}

TEST(text_routines, replace_all_rows) {
    struct rep_row {
        const char *text, *pattern, *value;
        bool found;
        const char* after;
    };
    const rep_row alls[] = {
        {"<page>-<PAGE>-<Page>", "<page>", "7", true, "7-7-7"},
        {"none", "<page>", "7", false, "none"},
        // The search resumes behind the value: a tag inside it stays.
        {"<page><page>", "<page>", "<page>", true, "<page><page>"},
        {"<page>", "<page>", "x<page>", true, "x<page>"},
        {"a<page>b", "<page>", "", true, "ab"},
        {"<pa<page>ge>", "<page>", "", true, "<page>"},
        {"aaa", "aa", "b", true, "ba"},
        {"AAAA", "aa", "a", true, "aa"},
    };
    for (const rep_row& r : alls) {
        SCOPED_TRACE(std::string("replace_all ") + r.text);
        std::string text = r.text;
        EXPECT_EQ(replace_all(text, r.pattern, r.value), r.found);
        EXPECT_EQ(text, r.after);
    }
}

TEST(template_expansion, expand_template_rows) {
    const std::string title(136, 't');
    struct row {
        const char* what;
        int page_width, left_margin, right_margin;
        const char* tmpl;
        std::string expected;
        const char* page = "";
        std::string chapter = "";
        bool in_toc = false;
        const char* toc_page = "";
        const char* toc_chapter = "";
    };
    const std::vector<row> rows = {
        {"centre, worked example", 80, 5, 5, "<center>Title", line_of(75, {{38, "Title"}})},
        {"right, worked example", 80, 5, 5, "<right>Page 12", line_of(75, {{68, "Page 12"}})},
        {"text then right with page", 80, 5, 5, "Manual<right>Page <page>", line_of(75, {{5, "Manual"}, {69, "Page 3"}}),
         "3"},
        {"odd usable width", 81, 5, 5, "<center>Title", line_of(76, {{38, "Title"}})},
        {"negative halving truncates toward zero", 4, 7, 0, "<center>abcdefghijk", " abc"},
        {"two page tags", 20, 0, 0, "<page>/<page>", line_of(20, {{0, "12/12"}}), "12"},
        {"tags in any case", 30, 0, 0, "<PAGE> <Page> <page> <CHAPTER>", line_of(30, {{0, "7 7 7 Intro"}}), "7",
         "Intro"},
        {"tag case for moves", 20, 0, 0, "a<RIGHT>b<Center>", line_of(20, {{0, "a"}, {11, "b"}})},
        {"right at the very end", 20, 2, 0, "Text<right>", line_of(20, {{2, "Text"}})},
        {"centre then right", 80, 5, 5, "<center>A<right>B", line_of(75, {{36, "A"}, {74, "B"}})},
        {"title holding right", 30, 0, 0, "<chapter>", line_of(30, {{0, "Intro"}, {26, "Page"}}), "",
         "Intro<right>Page"},
        {"title holding page", 30, 0, 0, "<chapter>", line_of(30, {{0, "See <page>"}}), "5", "See <page>"},
        {"page number holding chapter", 30, 0, 0, "<page>", line_of(30, {{0, "Intro"}}), "<chapter>", "Intro"},
        {"empty template", 20, 2, 4, "", line_of(16)},
        {"only page, empty number", 20, 2, 4, "<page>", line_of(16)},
        {"lone less-than", 20, 1, 0, "a < b", line_of(20, {{1, "a < b"}})},
        {"unknown tag", 20, 1, 0, "<b>bold</b>", line_of(20, {{1, "<b>bold</b>"}})},
        {"tags cut short", 20, 0, 0, "<center <righ", line_of(20, {{0, "<center <righ"}})},
        {"contents mode", 30, 0, 0, "<chapter> <page>", line_of(30, {{0, "Contents ii"}}), "3", "Body", true, "ii",
         "Contents"},
        {"body mode", 30, 0, 0, "<chapter> <page>", line_of(30, {{0, "Body 3"}}), "3", "Body", false, "ii",
         "Contents"},
        {"later text overwrites", 10, 0, 0, "abcdefghij<right>XY", "abcdefghXY"},
        {"nothing else is cleared", 10, 0, 0, "abcdefghij<center>X", "abcdeXghij"},
        {"text past the width is cut", 10, 2, 0, "abcdefghijkl", "  abcdefgh"},
        {"right before column 0", 10, 0, 0, "<right>abcdefghijkl", "cdefghijkl"},
        {"centre before column 0", 10, 0, 0, "<center>abcdefghijkl", "bcdefghijk"},
        {"negative left margin", 10, -3, 0, "abcdef", "def       "},
        {"margin beyond the width", 10, 20, 0, "abc", line_of(10)},
        {"start values: width 0", 0, 0, 0, "abc", ""},
        {"width exactly 0", 5, 0, 5, "abc", ""},
        {"negative width", 5, 0, 10, "<right>abc", ""},
        {"width above 511", 1000, 0, 0, "<right>x", line_of(1000, {{999, "x"}})},
        // Wider than the line built in memory: written straight to the file,
        // each gap as its own run of spaces. W = 8995, U = 8990.
        {"wide: left, centre and right", 9000, 5, 5, "Left<center>Middle<right>Right",
         line_of(8995, {{5, "Left"}, {4491, "Middle"}, {8990, "Right"}})},
        {"wide: four runs, three gaps", 9000, 5, 5, "a<center>b<center>c<right>d",
         line_of(8995, {{5, "a"}, {4491, "b"}, {4496, "c"}, {8994, "d"}})},
        {"wide: runs out of order", 9000, 5, 5, "<right>abc<center>X<right>yz",
         line_of(8995, {{8974, "abc"}, {4495, "X"}, {8993, "yz"}})},
        {"wide: one centred run", 9000, 0, 0, "<center>Title", line_of(9000, {{4498, "Title"}})},
        {"wide: left margin only", 9000, 3, 0, "Text", line_of(9000, {{3, "Text"}})},
        {"wide: page and chapter", 9000, 0, 100, "<chapter><center><page><right>-<page>-",
         line_of(8900, {{0, "Intro"}, {4444, "12"}, {8896, "-12-"}}), "12", "Intro"},
        {"long title expanded whole", 80, 0, 0, "<chapter><chapter><chapter><chapter><right>Z",
         std::string(79, 't') + "Z", "", title},
        {"long title centred", 80, 0, 0, "<center><chapter><chapter><chapter><chapter>",
         std::string(80, 't'), "", title},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        folio f;
        f.page_width = r.page_width;
        f.left_margin = r.left_margin;
        f.right_margin = r.right_margin;
        f.page_number = r.page;
        std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", r.chapter.c_str());
        f.in_toc = r.in_toc;
        f.toc_page_number = r.toc_page;
        std::snprintf(f.toc_chapter_title, sizeof f.toc_chapter_title, "%s", r.toc_chapter);

        std::string out = "left over";
        const char* back = f.expand_template(out, r.tmpl);
        EXPECT_TRUE(same_bytes(out, r.expected));
        // The text returned is the line, whole.
        EXPECT_TRUE(same_bytes(back, r.expected));

        // The streaming form writes the same line, with a line end.
        scratch_dir dir;
        gfile file;
        ASSERT_NE(file.open_temporary(), nullptr);
        f.write_template(file, r.tmpl);
        ASSERT_EQ(file.rewind(), 0);
        std::string written;
        char buf[512];
        while (file.read_unit(buf, sizeof buf) >= 0) written += buf;
        EXPECT_TRUE(same_bytes(written, r.expected + "\n"));
    }
}

namespace {

// Whether TAG stands at AT in TEXT, its ASCII letters in any case.
bool tag_at(const std::string& text, std::size_t at, const std::string& tag) {
    if (text.size() - at < tag.size()) return false;
    for (std::size_t k = 0; k < tag.size(); ++k) {
        char c = text[at + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tag[k]) return false;
    }
    return true;
}

// Every TAG of TEXT replaced by VALUE, read from left to right: a value is
// never searched again, so a tag inside it stays.
std::string substituted(const std::string& text, const std::string& tag, const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (tag_at(text, i, tag)) {
            out += value;
            i += tag.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The middle of a span of N columns, as a count of columns from its first:
// the column left when columns are taken off both ends in turn, or of the
// last two the second. A span of negative width runs leftward from its
// first column, and its middle is counted that way.
long middle_of(long n) {
    long first = 0, last = (n < 0 ? -n : n) - 1;
    while (last - first >= 2) {
        ++first;
        --last;
    }
    const long middle = n == 0 ? 0 : last;
    return n < 0 ? -middle : middle;
}

// The expansion rules applied the plain way: substitutions over the whole
// text, then each character written at its column, later ones over earlier
// ones, in a line of W columns. "<center>" centres the rest of the line
// between the margins: the middle of its R bytes stands on the middle of the
// U columns from the left margin. "<right>" ends it in the last column.
std::string model_expansion(const std::string& tmpl, const std::string& page, const std::string& chapter, int width,
                            int left, int right) {
    const std::string work = substituted(substituted(tmpl, "<page>", page), "<chapter>", chapter);
    const long w = static_cast<long>(width) - right;
    const long u = static_cast<long>(width) - left - right;
    std::string line(w > 0 ? static_cast<std::size_t>(w) : 0, ' ');
    long column = left;
    for (std::size_t i = 0; i < work.size();) {
        std::size_t tag = 0;
        for (const char* t : {"<center>", "<right>"})
            if (tag_at(work, i, t)) tag = std::strlen(t);
        if (tag) {
            const long rest = static_cast<long>(work.size() - i - tag);
            if (tag == 8)
                column = left + middle_of(u) - middle_of(rest);
            else
                column = (w - 1) - (rest - 1);
            i += tag;
            continue;
        }
        if (column >= 0 && column < w) line[static_cast<std::size_t>(column)] = work[i];
        ++column;
        ++i;
    }
    return line;
}

}  // namespace

TEST(template_expansion, agrees_with_the_plain_rules_on_random_templates) {
    // Pieces that make tags, break them, or make them out of values.
    const char* pieces[] = {"<page>", "<PAGE>", "<chapter>", "<Chapter>", "<center>", "<CENTER>", "<right>",
                            "<Right>", "<", ">", "<cha", "pter>", "<rig", "ht>", "x", "ab", " ", "-"};
    const char* values[] = {"", "7", "iv", "12345", "<right>", "<page>", "<chapter>", "a<b", "ht>", "Title"};
    std::mt19937 rng(4242);
    for (int round = 0; round < 5000; ++round) {
        std::string tmpl;
        for (auto k = rng() % 7; k > 0; --k) tmpl += pieces[rng() % std::size(pieces)];
        std::string page = values[rng() % std::size(values)];
        std::string chapter = values[rng() % std::size(values)];
        folio f;
        f.page_width = static_cast<std::int32_t>(rng() % 60);
        f.left_margin = static_cast<std::int32_t>(rng() % 12) - 3;
        f.right_margin = static_cast<std::int32_t>(rng() % 8) - 2;
        f.page_number = page;
        std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", chapter.c_str());
        std::string out;
        f.expand_template(out, tmpl.c_str());
        ASSERT_EQ(out, model_expansion(tmpl, page, chapter, f.page_width, f.left_margin, f.right_margin))
            << "template \"" << tmpl << "\", page \"" << page << "\", chapter \"" << chapter << "\", width "
            << f.page_width << ", margins " << f.left_margin << " " << f.right_margin;
    }
}

TEST(template_expansion, centred_text_has_blanks_either_side_that_differ_by_at_most_one) {
    // Text no wider than the columns between the margins, centred there:
    // as many blanks on its left as on its right, or one more on one side.
    for (int width = 1; width <= 40; ++width)
        for (int left = 0; left <= 3; ++left)
            for (int right = 0; right <= 3; ++right) {
                const int usable = width - left - right;
                for (int length = 1; length <= usable; ++length) {
                    SCOPED_TRACE("width " + std::to_string(width) + ", margins " + std::to_string(left) + " " +
                                 std::to_string(right) + ", text of " + std::to_string(length));
                    folio f;
                    f.page_width = width;
                    f.left_margin = left;
                    f.right_margin = right;
                    std::string out;
                    f.expand_template(out, ("<center>" + std::string(static_cast<std::size_t>(length), 'x')).c_str());
                    ASSERT_EQ(out.size(), static_cast<std::size_t>(width - right));
                    const std::size_t first = out.find('x'), last = out.rfind('x');
                    ASSERT_NE(first, none);
                    ASSERT_EQ(last - first + 1, static_cast<std::size_t>(length));
                    const long blanks_left = static_cast<long>(first) - left;
                    const long blanks_right = static_cast<long>(width - right) - static_cast<long>(last) - 1;
                    EXPECT_GE(blanks_left, 0);
                    EXPECT_GE(blanks_right, 0);
                    EXPECT_LE(std::labs(blanks_left - blanks_right), 1);
                }
            }
}

TEST(template_expansion, lines_kept_per_slot_agree_with_laying_out_afresh) {
    // Random sequences of what a manual changes between template lines:
    // the lines themselves, the page numbers (often to a text as long), the
    // chapter titles, the geometry, the mode and the width rule. Each
    // header, footer and heading line written must be the line laid out
    // afresh.
    const char* pieces[] = {"<page>", "<PAGE>", "<chapter>", "<center>", "<right>", "<", "<cha", "pter>", "x",
                            "ab", " ", "-", "Page ", "<page>-<page>"};
    const char* pages[] = {"1", "2", "9", "12", "13", "iv", "xv", "", "<page>", "a<b", "<chapter>", "12345"};
    const char* titles[] = {"", "Intro", "Usage", "<right>T", "<page>", "Notes", "\xc3\x89cran", "\xe4\xb8\xad\xe6\x96\x87"};
    std::mt19937 rng(5150);
    const auto pick = [&rng](const auto& list) { return list[rng() % std::size(list)]; };
    const auto some_template = [&] {
        std::string t;
        for (auto k = rng() % 5; k > 0; --k) t += pick(pieces);
        return t;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        folio f;
        f.page_width = 40;
        f.left_margin = 2;
        f.right_margin = 3;
        f.page_number = "1";
        f.toc_page_number = "i";
        f.in_toc = false;
        std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", "Intro");
        std::snprintf(f.toc_chapter_title, sizeof f.toc_chapter_title, "%s", "Contents");
        char (*lists[])[line_size] = {f.headers, f.footers, f.headings};
        const int sizes[] = {max_headers, max_footers, max_headings};
        for (int l = 0; l < 3; ++l)
            for (int i = 0; i < sizes[l]; ++i) std::snprintf(lists[l][i], line_size, "%s", some_template().c_str());
        std::string other = some_template();  // a line of no list

        scratch_dir dir;
        gfile file;
        ASSERT_NE(file.open_temporary(), nullptr);
        std::string want, log;
        for (int step = 0; step < 80; ++step) {
            const int l = static_cast<int>(rng() % 3), i = static_cast<int>(rng() % static_cast<unsigned>(sizes[l]));
            switch (rng() % 12) {
                case 0: std::snprintf(lists[l][i], line_size, "%s", some_template().c_str()); break;
                case 1: f.page_number = pick(pages); break;
                case 2: f.toc_page_number = pick(pages); break;
                case 3: std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", pick(titles)); break;
                case 4: std::snprintf(f.toc_chapter_title, sizeof f.toc_chapter_title, "%s", pick(titles)); break;
                case 5: f.page_width = static_cast<std::int32_t>(rng() % 50); break;
                case 6: f.left_margin = static_cast<std::int32_t>(rng() % 8) - 2; break;
                case 7: f.right_margin = static_cast<std::int32_t>(rng() % 6) - 1; break;
                case 8: f.in_toc = !f.in_toc; break;
                case 9: f.utf8_widths = !f.utf8_widths; break;
                default: next_number(f.in_toc ? f.toc_page_number : f.page_number); break;
            }
            const char* tmpl = rng() % 10 == 0 ? other.c_str() : lists[l][i];
            std::string line;
            f.expand_template(line, tmpl);
            want += line + "\n";
            log.append("\"").append(tmpl).append("\" page \"");
            log.append(f.in_toc ? f.toc_page_number : f.page_number).append("\" width ");
            log.append(std::to_string(f.page_width)).append("\n");
            f.write_template(file, tmpl);
        }
        ASSERT_EQ(file.rewind(), 0);
        std::string written;
        char buf[512];
        while (file.read_unit(buf, sizeof buf) >= 0) written += buf;
        ASSERT_TRUE(same_bytes(written, want)) << log;
    }
}
