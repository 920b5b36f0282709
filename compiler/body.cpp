// Text lines: written to the body file after the left margin. A passage
// between two mark bytes also becomes a contents entry with its page number.

#include <cstring>

#include "folio.h"
#include "messages.h"

namespace {
constexpr char mark = 1;
}

entry_width measure_entry(const folio& f, std::size_t title_length) {
    std::int64_t w = static_cast<std::int64_t>(f.page_width) - f.left_margin - f.right_margin - f.toc_indent -
                     static_cast<std::int64_t>(f.page_number.size()) - 2;
    entry_width e;
    e.width = wrap(w);
    std::int64_t n = title_length > INT32_MAX ? INT32_MAX : static_cast<std::int64_t>(title_length);
    e.title = n < e.width ? static_cast<std::int32_t>(n) : e.width;
    e.leader = e.width - e.title > 0 ? e.width - e.title : 0;
    return e;
}

void folio::warn_if_cut(const entry_width& e, std::size_t title_length, const source_place& at) {
    if (e.title >= 0 && title_length > static_cast<std::size_t>(e.title))
        msg::warn(at, msg::warning::title_cut, "title cut to %d characters in the contents", e.title);
}

template <class Out>
void write_field(Out& out, const char* text, std::int64_t width, std::int64_t precision, bool left) {
    std::size_t n = precision < 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(precision));
    if (width < 0) {
        left = true;
        width = -width;
    }
    std::uint64_t pad = static_cast<std::uint64_t>(width) > n ? static_cast<std::uint64_t>(width) - n : 0;
    if (pad && !left) out.fill(' ', pad);
    if (n) out.write(text, n);
    if (pad && left) out.fill(' ', pad);
}

void folio::end_entry() {
    // A number text may hold a line feed (an advance from a tab makes one):
    // written as text, it is a CR LF as every line end of the contents is.
    const std::size_t n = std::strlen(page_number.c_str());
    if (std::memchr(page_number.data(), '\n', n)) {
        contents.write(page_number.data(), n);
        contents.write("\n", 1);
    } else {
        contents.write_line(0, page_number.data(), n);
    }
}

template void write_field(gfile&, const char*, std::int64_t, std::int64_t, bool);
template void write_field(body_writer&, const char*, std::int64_t, std::int64_t, bool);

void folio::write_entry_field(const char* text, std::int64_t width, std::int64_t precision, bool left) {
    if (utf8_widths)
        write_columns_field(contents, text, width, precision, left);
    else
        write_field(contents, text, width, precision, left);
}

void folio::handle_text(char* line, std::size_t length, const source_place& at, bool plain) {
    char* first = plain ? nullptr : static_cast<char*>(std::memchr(line, mark, length));
    if (!first) {
        // A negative margin indents by its size.
        std::int64_t margin = left_margin;
        body.write_line(static_cast<std::uint64_t>(margin < 0 ? -margin : margin), line, length);
        ++body_lines;
        check_body_page();
        return;
    }
    char* second = std::strchr(first + 1, mark);
    if (!second) {
        // The line is dropped whole; the page check still runs.
        msg::single_mark(at);
        check_body_page();
        return;
    }
    *first = 0;
    *second = 0;
    const char* passage = first + 1;
    const char* after = second + 1;

    // The entry: the margin, the indent, the passage cut to T columns, the
    // leader cut to L and set at the right of its L columns, the page number.
    const std::size_t title = title_width({passage, static_cast<std::size_t>(second - passage)});
    entry_width e = measure_entry(*this, title);
    warn_if_cut(e, title, at);
    write_field(contents, "", left_margin);
    write_field(contents, "", toc_indent);
    write_entry_field(passage, e.title, e.title);
    contents.write(" ", 1);
    write_entry_field(toc_line, e.leader, e.leader);
    contents.write(" ", 1);
    end_entry();
    ++toc_lines;
    check_toc_page();

    // The body line without its marks: the margin, the text before the
    // passage, the passage, the rest.
    std::int64_t margin = left_margin;
    body.fill(' ', static_cast<std::uint64_t>(margin < 0 ? -margin : margin));
    body.write(line, static_cast<std::size_t>(first - line));
    body.write(passage, static_cast<std::size_t>(second - passage));
    body.write_line(0, after, static_cast<std::size_t>(line + length - after));
    ++body_lines;
    check_body_page();
}
