// Chapters and the table of contents: "chapter" numbers, titles, headings
// and entries; "toc" places the contents; contents mode gives the contents
// pages headings of their own; "end" closes the last pages.

#include <cstring>

#include "folio.h"
#include "messages.h"

// #chapter TITLE: advances the number, writes the headings, and outside
// contents mode adds a two-line entry to the contents.
void folio::do_chapter(const directive& d) {
    // Heading lines that would run past the foot of a body page that holds
    // lines already start the next page instead, as after #page: that page
    // closes with the previous chapter's footers. A heading block longer
    // than a whole page cannot be helped, and is written where it falls.
    std::int64_t limit = fill_limit();
    if (!in_toc && body_lines > 0 && heading_count > 0 && heading_count <= limit && body_lines + heading_count > limit) {
        end_body_page(false);
        body_lines = 0;
    }

    if (chapter_number_set)
        chapter_number_set = false;
    else
        next_number(chapter_number);

    const char* title = d.arg ? d.arg : "";
    // Its entry would show a number and leaders alone, its console line a
    // number alone.
    if (!in_toc && !*title) msg::warn(d.at, msg::warning::untitled, "chapter without a title");
    store_text(in_toc ? toc_chapter_title : chapter_title, line_size, d, "chapter title");

    // Headings are counted; the page check after the next line closes the
    // page they fill.
    std::int64_t& lines = in_toc ? toc_lines : body_lines;
    for (int i = 0; i < heading_count; ++i) {
        if (in_toc)
            write_template(contents, headings[i]);
        else
            write_template(body, headings[i]);
        ++lines;
    }

    if (!in_toc) {
        // The two-line entry never makes a contents page longer than the
        // rest: on a page already full up to its last line it opens the next.
        if (toc_lines > 0 && limit >= 1 && toc_lines + 2 > limit + 1) {
            end_toc_page(false);
            toc_lines = 0;
        }
        const std::size_t title_columns = title_width(chapter_title);
        entry_width e = measure_entry(*this, title_columns);
        warn_if_cut(e, title_columns, d.at);
        entry_number.assign(chapter_number).push_back('.');
        contents.write("\n", 1);
        write_field(contents, "", left_margin);
        write_entry_field(entry_number.c_str(), toc_indent, -1, true);
        write_entry_field(chapter_title, e.title, e.title);
        contents.write(" ", 1);
        write_entry_field(toc_line, e.leader, e.leader);
        contents.write(" ", 1);
        end_entry();
        toc_lines += 2;
        check_toc_page();
    }

    if (!chapter_number.empty()) msg::chapter(chapter_number.c_str(), title);
}

// #toc: the marker that pass 2 replaces by the contents; not counted.
void folio::do_toc(const directive&) { body.write("\n#toc\n", 6); }

// #tocbegin: chapters now write their headings into the contents.
void folio::do_tocbegin(const directive&) { in_toc = true; }

// #tocend: back to the body; the header lines open the first body page.
void folio::do_tocend(const directive&) {
    in_toc = false;
    for (int i = 0; i < header_count; ++i) write_template(body, headers[i]);
}

// #end: closes the body and contents pages as last pages; counters stay.
void folio::do_end(const directive&) {
    end_body_page(true);
    end_toc_page(true);
}
