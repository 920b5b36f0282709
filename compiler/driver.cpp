// The run for one argument: the working files, pass 1 (pass1.cpp) from the
// source into the body and the contents, pass 2 (pass2.cpp) from the body
// into the manual, and what is said of the run.

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

#include "folio.h"
#include "messages.h"

namespace {

// The error of the first of the working files that is not open, which is
// the one that failed to open: they are opened in this order.
int open_failure(const body_writer& contents, const body_writer& body) {
    for (const gfile* f : {&contents.body, &contents.records, &body.body, &body.records})
        if (!f->is_open()) return f->last_error;
    return 0;
}

// The last bytes of the contents and the body out, both ready for pass 2:
// 0, or the error number of a failed write.
int finish_working_files(body_writer& contents, body_writer& body) {
    int e = contents.finish();
    return e ? e : body.finish();
}

}  // namespace

bool folio::write_manual(const char* source) {
    bool written = false;
    try {
        written = run_passes(source);
    } catch (const std::bad_alloc&) {
        // The new manual, if begun, was abandoned on the way here.
        msg::fail(source, "out of memory");
    }
    drop_ahead();
    msg::done();
    return written && !include_lost;
}

bool folio::run_passes(const char* source) {
    // The temporary files are anonymous: no name in any directory can be
    // clobbered, followed or shared with another run. Those of the argument
    // before are emptied and used again (see run_files).
    if (!contents.open(body_writer::default_buffer, pieces::file::contents) || !body.open()) {
        int e = open_failure(contents, body);
        need_memory(e);
        msg::fail(source, "cannot create temporary file: %s", platform::describe(e));
        return false;
    }

    // The files' identities as they are for this argument: one made anew
    // has its own.
    working_files = working_set{};
    platform::identify(contents.body.stream, working_files.contents);
    platform::identify(contents.records.stream, working_files.contents_records);
    platform::identify(body.body.stream, working_files.body);
    platform::identify(body.records.stream, working_files.records);

    int source_error = compile_source(source);
    if (source_error > 0) msg::fail(source, "%s", platform::describe(source_error));

    msg::writing(manual_file);
    // The console's text so far is out before the manual is opened: the
    // manual may be the console's own file, reached as /dev/stdout.
    platform::console_flush();

    // The manual opened ahead is the one pass 1 ended with (manual_named
    // sees every name); else it is opened now.
    gfile opened;
    gfile& manual = ahead.is_open() ? ahead : opened;
    if (source_error) {
        // Nothing more is said of a source that could not be read.
    } else if (int e = finish_working_files(contents, body)) {
        msg::fail(source, "cannot write temporary file: %s", platform::describe(e));
    } else if (manual_file[0] == 0) {
        msg::fail(source, "names no manual file (no \"manualfile\" directive)");
    } else if (&manual == &opened && !open_manual(opened)) {
        // Said.
    } else {
        return write_into(manual, source);
    }
    return false;
}

bool folio::open_manual(gfile& manual) {
    platform::replace_step step;
    if (!manual.open_replacing(manual_file, &step)) {
        need_memory(manual.last_error);
        if (step == platform::replace_step::staging)
            msg::fail(manual_file, "cannot write the new manual beside it: %s", platform::describe(manual.last_error));
        else
            msg::fail(manual_file, "%s", platform::describe(manual.last_error));
        return false;
    }
    if (is_working_file(manual)) {
        // Reached through the run's own descriptor (/dev/fd/N), say.
        msg::fail(manual_file, "is a working file of this run: not written");
        manual.close();
        return false;
    }
    give_buffer(manual, io_buffer);
    return true;
}

bool folio::write_into(gfile& manual, const char* source) {
    int narrowed = 0;
    if (!copy_to_manual(manual, source)) {
        manual.close();  // abandons the new manual; the old one stays
    } else if (manual.commit(&narrowed) != 0) {
        msg::fail(manual_file, "%s", platform::describe(manual.last_error));
    } else {
        if (narrowed)
            msg::fail(manual_file, "cannot keep the old manual's extended attributes: %s: "
                                   "the new one is open to its owner only", platform::describe(narrowed));
        manual_written = true;
        return true;
    }
    return false;
}

void folio::manual_named() {
    if (ahead.is_open() && std::strcmp(ahead_name, manual_file) == 0) return;
    if (body.written_out()) {
        // The head is in the manual opened ahead, or there is none: the
        // manual is opened in pass 2.
        if (ahead.is_open()) {
            body.move_head();
            working_files.head = {};
            platform::identify(body.moved_head.stream, working_files.head);
            ahead.close();
        }
        return;
    }
    drop_ahead();
    // A name that fails to open, or is written directly, is opened again in
    // pass 2, which says what fails.
    if (manual_file[0] == 0) return;
    if (!ahead.open_replacing(manual_file, nullptr, true)) {
        need_memory(ahead.last_error);
        return;
    }
    give_buffer(ahead, io_buffer);
    std::memcpy(ahead_name, manual_file, sizeof ahead_name);
    platform::identify(ahead.stream, working_files.head);
    body.write_head_to(&ahead);
}

void folio::drop_ahead() {
    if (!ahead.is_open()) return;
    body.write_head_to(nullptr);
    working_files.head = {};
    ahead.close();
}

bool folio::is_working_file(gfile& file) const {
    platform::file_id id;
    if (!platform::identify(file.stream, id) || id.inode == 0) return false;
    for (const platform::file_id& w : working_files)
        if (w.inode == id.inode && w.device == id.device) return true;
    return false;
}

folio::folio() : folio(own_files) {}

folio::folio(run_files& lent)
    : manual_file{},
      contents(lent.contents),
      body(lent.body),
      ahead_name{},
      page_length(0),
      page_width(0),
      left_margin(0),
      right_margin(0),
      body_lines(0),
      chapter_number_set(true),
      chapter_title{},
      heading_count(0),
      header_count(0),
      footer_count(0),
      in_toc(false),
      toc_chapter_title{},
      toc_line{},
      toc_indent(0),
      toc_lines(0),
      source_depth(0) {}

folio::~folio() = default;
