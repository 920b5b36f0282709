// The page composer: page checks after each counted line or entry, and the
// closing of a body or contents page with fill, footers, a form feed and
// the next page's headers.

#include "folio.h"
#include "messages.h"

std::int64_t folio::fill_limit() const { return wrap(static_cast<std::int64_t>(page_length) - footer_count); }

void folio::check_body_page() {
    if (body_lines > fill_limit()) {
        end_body_page(false);
        body_lines = 0;
    }
}

void folio::check_toc_page() {
    if (toc_lines > fill_limit()) {
        end_toc_page(false);
        toc_lines = 0;
    }
}

// #page: ends the current body page; nothing happens at the top of a page.
void folio::do_page(const directive&) {
    end_body_page(false);
    body_lines = 0;
}

void folio::end_body_page(bool last) {
    if (body_lines == 0) return;
    // Fill in one run: the count is known, and a huge page length must not
    // turn into billions of separate writes.
    std::int64_t limit = fill_limit();
    if (limit >= body_lines) {
        body.fill('\n', static_cast<std::uint64_t>(limit - body_lines + 1));
        body_lines = limit + 1;
    }
    for (int i = 0; i < footer_count; ++i) write_template(body, footers[i]);
    body.write("\f", 1);
    msg::page_closed(page_number.c_str());
    next_number(page_number);
    if (!last)
        for (int i = 0; i < header_count; ++i) write_template(body, headers[i]);
}

// Closing a contents page ends contents mode: its footers and the next
// page's headers show the contents page number and chapter title, and the
// mode is off afterwards, whatever it was before.
void folio::end_toc_page(bool last) {
    if (toc_lines == 0) return;
    in_toc = true;
    std::int64_t limit = fill_limit();
    if (limit >= toc_lines) {
        contents.fill('\n', static_cast<std::uint64_t>(limit - toc_lines + 1));
        toc_lines = limit + 1;
    }
    for (int i = 0; i < footer_count; ++i) write_template(contents, footers[i]);
    contents.write("\f", 1);
    next_number(toc_page_number);
    if (!last)
        for (int i = 0; i < header_count; ++i) write_template(contents, headers[i]);
    in_toc = false;
}
