// The two passes of one manual: pass 1 reads the source into the body and
// contents files, pass 2 copies the body into the manual with the contents
// in place of the first "#toc" line.

#include <cerrno>
#include <cstring>

#include "folio.h"
#include "messages.h"

namespace {

bool is_toc_marker(const char* piece) {
    static const char marker[] = "#toc";
    for (int i = 0; i < 4; ++i) {
        char c = piece[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != marker[i]) return false;
    }
    return true;
}

}  // namespace

// Pass 2: the body piece by piece into MANUAL; the first marker takes the
// whole contents file, later markers vanish. A failed write does not stop
// the copy, so the console shows every page as it would have; the failure
// is reported at the end and the manual abandoned.
bool folio::copy_to_manual(gfile& manual, const char* source) {
    std::uint32_t pages = 0;
    char piece[read_size];
    auto copy = [&]() {
        manual.print("%s", piece);
        if (std::strchr(piece, '\f')) platform::console_print(msg::page_copied, ++pages);
    };
    while (body_file.read_line(piece, read_size)) {
        if (!is_toc_marker(piece)) {
            copy();
            continue;
        }
        while (toc_file.read_line(piece, read_size)) copy();
    }
    if (int e = manual.stream_error()) {
        msg::fail(manual_file, "%s", platform::describe(e));
        return false;
    }
    if (int e = body_file.stream_error() ? body_file.stream_error() : toc_file.stream_error()) {
        msg::fail(source, "cannot read temporary file: %s", platform::describe(e));
        return false;
    }
    return true;
}

bool folio::write_manual(const char* source) {
    // The temporary files are anonymous: no name in any directory can be
    // clobbered, followed or shared with another run.
    if (!toc_file.open_temporary() || !body_file.open_temporary()) {
        int e = toc_file.is_open() ? body_file.last_error : toc_file.last_error;
        msg::fail(source, "cannot create temporary file: %s", platform::describe(e));
        platform::console_print(msg::done);
        return false;
    }
    toc_file.set_buffer(nullptr, platform::full_buffering, io_buffer);
    body_file.set_buffer(nullptr, platform::full_buffering, io_buffer);

    int source_error = compile_source(source);
    if (source_error) msg::fail(source, "%s", platform::describe(source_error));

    platform::console_print(msg::writing, manual_file);

    bool written = false;
    gfile manual;
    if (source_error) {
        // Nothing more is said of a source that could not be read.
    } else if (toc_file.rewind() != 0 || body_file.rewind() != 0) {
        int e = toc_file.last_error ? toc_file.last_error : body_file.last_error;
        msg::fail(source, "cannot write temporary file: %s", platform::describe(e));
    } else if (manual_file[0] == 0) {
        msg::fail(source, "names no manual file (no \"manualfile\" directive)");
    } else if (!manual.open_replacing(manual_file)) {
        msg::fail(manual_file, "%s", platform::describe(manual.last_error));
    } else {
        manual.set_buffer(nullptr, platform::full_buffering, io_buffer);
        if (!copy_to_manual(manual, source)) {
            manual.close();  // abandons the new manual; the old one stays
        } else if (manual.commit() != 0) {
            msg::fail(manual_file, "%s", platform::describe(manual.last_error));
        } else {
            written = true;
        }
    }

    toc_file.close();
    body_file.close();
    platform::console_print(msg::done);
    return written;
}

int folio::compile_source(const char* name) {
    gfile source;
    if (!source.open(name, "rt", platform::share_deny_none)) return source.last_error ? source.last_error : EBADF;
    source.set_buffer(nullptr, platform::full_buffering, io_buffer);
    platform::identify(source.stream, open_sources[source_depth]);
    ++source_depth;
    platform::console_print(msg::processing, name);

    source_place at{name, 0};
    char line[read_size];
    while (source.read_line(line, read_size)) {
        if (char* lf = std::strchr(line, '\n')) *lf = 0;
        ++at.line;
        if (line[0] == '#')
            handle_directive(line, at);
        else
            handle_text(line, at);
    }
    --source_depth;
    return 0;
}

folio::folio()
    : manual_file{},
      page_length(0),
      page_width(0),
      left_margin(0),
      right_margin(0),
      body_lines(0),
      chapter_number_set(1),
      chapter_title{},
      heading_count(0),
      header_count(0),
      footer_count(0),
      in_toc(0),
      toc_chapter_title{},
      toc_line{},
      toc_indent(0),
      toc_lines(0),
      source_depth(0) {}

// body_file closes before toc_file, as the members are declared.
folio::~folio() = default;
