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

std::int64_t folio::page_holds() const {
    std::int64_t limit = fill_limit();
    return limit >= 0 ? limit + 1 : 1;
}

// The argument is checked wherever the directive stands, so that a count no
// page can meet is said even where it would have done nothing.
std::optional<std::int64_t> folio::need_count(const directive& d) const {
    count_reading n = read_count(d.arg ? d.arg : "");
    const int shown = static_cast<int>(n.digits.size());
    if (n.digits.empty()) {
        msg::warn(d.at, msg::warning::need_ignored, "need without a number of lines: ignored");
    } else if (n.negative || n.value == 0) {
        msg::warn(d.at, msg::warning::need_ignored, "need of %s%.*s lines, fewer than 1: ignored",
                  n.value ? "-" : "", shown, n.digits.data());
    } else if (n.value > page_holds()) {
        msg::warn(d.at, msg::warning::need_ignored, "need of %.*s lines, more than the %lld a page holds: ignored",
                  shown, n.digits.data(), static_cast<long long>(page_holds()));
    } else {
        return n.value;
    }
    return std::nullopt;
}

// #need N: the next N counted lines stay on one body page. A page that
// holds counted lines already, with room for fewer than N more, is closed
// as #page closes it; at the top of a page and in contents mode nothing
// happens. Nothing is counted, and no check follows.
void folio::do_need(const directive& d) {
    std::optional<std::int64_t> n = need_count(d);
    if (!n || in_toc || body_lines == 0) return;
    if (page_holds() - body_lines < *n) {
        end_body_page(false);
        body_lines = 0;
    }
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
