// The entry width of a contents entry (body.cpp): W from the page geometry
// and the page number, the title width T and the leader width L.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "folio.h"

// In these rows W is page_width less both margins, toc_indent, the length of page_number and 2; T
// is the smaller of W and the title length, and L is W - T. First row: 40 - 2 - 2 - 4 - 1 - 2 =
// 29, so T = 12 and L = 17.
TEST(contents_entry, measure_entry_widths) {
    struct row {
        const char* what;
        std::int32_t page_width, left_margin, right_margin, toc_indent;
        const char* page_number;
        std::size_t title_length;
        std::int32_t w, t, l;
    };
    // The minimum is signed: a negative W becomes T even for an empty title, keeping L at 0. In
    // the last row INT32_MAX + 10 wraps to -2147483639, and 2 less is -2147483641.
    const row rows[] = {
        {"Introduction", 40, 2, 2, 4, "1", 12, 29, 12, 17},
        {"Usage", 40, 2, 2, 4, "1", 5, 29, 5, 24},
        {"empty title", 40, 2, 2, 4, "1", 0, 29, 0, 29},
        {"title longer than W", 20, 0, 0, 0, "1", 30, 17, 17, 0},
        {"title exactly W", 20, 0, 0, 0, "1", 17, 17, 17, 0},
        {"W zero", 3, 0, 0, 0, "1", 5, 0, 0, 0},
        {"start values", 0, 0, 0, 0, "", 5, -2, -2, 0},
        {"negative W, long page number", 0, 0, 0, 0, "xviii", 0, -7, -7, 0},
        {"negative margin widens", 10, -5, 0, 0, "1", 3, 12, 3, 9},
        {"page number length counts", 40, 0, 0, 0, "123456789", 10, 29, 10, 19},
        {"geometry wraps at 32 bits", INT32_MAX, -10, 0, 0, "", 5, -2147483641, -2147483641, 0},
    };
    for (const row& r : rows) {
        // Names the row in a failure, since the EXPECT lines below are shared by all rows.
        SCOPED_TRACE(r.what);
        folio f;
        f.page_width = r.page_width;
        f.left_margin = r.left_margin;
        f.right_margin = r.right_margin;
        f.toc_indent = r.toc_indent;
        f.page_number = r.page_number;
        entry_width e = measure_entry(f, r.title_length);
        EXPECT_EQ(e.width, r.w);
        EXPECT_EQ(e.title, r.t);
        EXPECT_EQ(e.leader, r.l);
    }
}
