// folio: the record of one manual run and every operation on it, from the
// driver's two passes down to template expansion and number texts.
#pragma once

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "body_writer.h"
#include "gfile.h"
#include "platform.h"
#include "widths.h"

// Capacities of the record's texts, terminating zero byte included.
constexpr int name_size = 260;      // manual file name
constexpr int line_size = 137;      // titles, leader and template lines
// Characters a directive may set in a number text; next_number counts on
// any longer roman text being one it wrote.
constexpr int number_limit = 9;
constexpr int max_headings = 10;
constexpr int max_headers = 5;
constexpr int max_footers = 5;
constexpr int read_size = 512;      // one reading unit of at most 511 characters
constexpr int io_buffer = 16384;    // the stream buffer of every file others can see
constexpr int max_include_depth = 100;
static_assert(piece_most == read_size - 1, "pass 2 reads the body in reading units");

namespace msg {
class file_warnings;
}

// Where a directive or text line came from, for messages. WARNED counts
// the warnings said about the file's lines (messages.h); without it every
// warning is said.
struct source_place {
    const char* file;
    std::uint32_t line;
    msg::file_warnings* warned = nullptr;
};

class source_reader;
struct entry_width;

// An expanded template line as runs of work-text characters placed at
// columns; later runs overwrite earlier ones, columns outside [0, width)
// drop.
struct template_run {
    std::int64_t column;
    std::size_t offset;
    std::size_t length;
};
struct line_layout {
    std::string work;
    std::vector<template_run> runs;
    std::vector<std::int64_t> cuts;
    std::vector<std::pair<std::size_t, std::size_t>> tags;  // "<center>" and "<right>": place, length
    std::int64_t width = 0;
};
// One of the record's template lines laid out once (templates.cpp), with
// the inputs it was laid out from: compared at each use, so that no
// directive needs to know of it.
struct template_slot {
    bool valid = false;
    bool tagged = false;       // the template holds a "<"; else only the geometry counts
    bool patchable = false;    // built in one pass: the page text stands at page_at
    bool chapter_used = false;
    std::string tmpl, page, chapter;
    std::int32_t page_width = 0, left_margin = 0, right_margin = 0;
    std::vector<std::size_t> page_at;
    line_layout layout;
    std::string line;  // the line laid out, without its end
};

// The working files of a run: the contents and the body, each with its
// records, in a body writer of its own. run_folio holds one set for the whole run and lends it to
// each argument's record, whose run_passes readies it: a file still open is
// emptied and used again, one that failed or cannot be emptied is made
// anew, so that each argument starts from empty files and fresh streams
// without the cost of creating them.
struct run_files {
    body_writer contents;
    body_writer body;
};

class folio {
    // The working files of a record made without the run's.
    run_files own_files;

public:
    folio();
    explicit folio(run_files& lent);
    ~folio();
    folio(const folio&) = delete;
    folio& operator=(const folio&) = delete;

    // The whole run for one command-line argument. True when the manual
    // was written completely, with every file it includes.
    bool write_manual(const char* source);
    // The manual was written, even if without an include (include_lost:
    // one could not be opened or read).
    bool manual_written = false;
    bool include_lost = false;
    // Pass 1 over one source file, again for each include (INCLUDED_AT is
    // then the "include" line). Returns 0, or the error number of an open
    // that failed (nothing was read then) or, for the source itself, of a
    // read that failed; an included file that fails to be read is reported
    // here and sets include_lost. REFUSED: the source was refused, and
    // said so.
    int compile_source(const char* name, const source_place* included_at = nullptr);
    static constexpr int refused = -1;
    // A write of a working file (the body, its records, the contents) has
    // failed: pass 1 ends there, and run_passes reports the failure.
    bool working_file_failed() const { return body.write_failed() || contents.write_failed(); }
    // write_manual but for its working files and its last words; false
    // when it reported a failure. An allocation that fails escapes it.
    bool run_passes(const char* source);
    // Pass 2 into an open manual; false (reported) when a write or read failed.
    bool copy_to_manual(gfile& manual, const char* source);
    // After "#manualfile": the manual, when it goes through a staging file,
    // opened ahead for the body writer to write the body's head into it
    // (body_writer.h), while nothing has been written out; the head moved
    // off one opened for an earlier name when something has.
    void manual_named();

    // Closes the current body or contents page; LAST leaves out the header
    // lines of a following page.
    void end_body_page(bool last);
    void end_toc_page(bool last);

    // Expands one template line into OUT, clipped to the output width.
    const char* expand_template(std::string& out, const char* tmpl);
    // Expands TMPL and writes it with a line end to OUT (the contents file
    // or the body), without building the line in memory when it is very
    // wide.
    template <class Out>
    void write_template(Out& out, const char* tmpl);

    // Line handling of pass 1: "#" lines to the directive table, all others
    // to the text-line handling.
    void handle_directive(char* line, const source_place& at);
    // The one keyword within two edits of KEYWORD (a swap of neighbouring
    // letters counting as one) that no other keyword is as near to, or null.
    static const char* nearest_keyword(const char* keyword);
    // LENGTH is the line's text length, as strlen would give it; PLAIN
    // tells that it holds no byte below 32 but tabs, so no mark.
    void handle_text(char* line, std::size_t length, const source_place& at, bool plain = false);

    // --- the record, in the order of the manual's life ---
    char manual_file[name_size];
    body_writer& contents;  // the contents file and its records, written as the body is
    body_writer& body;
    // The manual opened ahead, in pass 1, for the name AHEAD_NAME.
    gfile ahead;
    char ahead_name[name_size];
    std::int32_t page_length;
    std::int32_t page_width;
    std::int32_t left_margin;
    std::int32_t right_margin;
    // Line counters are wider than the geometry so that no fill can wrap them.
    std::int64_t body_lines;
    // Number texts grow past nine characters when an advance needs it.
    std::string page_number;
    std::string chapter_number;
    bool chapter_number_set;
    char chapter_title[line_size];
    char headings[max_headings][line_size];
    std::int32_t heading_count;
    char headers[max_headers][line_size];
    std::int32_t header_count;
    char footers[max_footers][line_size];
    std::int32_t footer_count;
    bool in_toc;
    char toc_chapter_title[line_size];
    char toc_line[line_size];
    std::int32_t toc_indent;
    std::string toc_page_number;
    std::int64_t toc_lines;
    // "#encoding utf-8": widths count columns of UTF-8 characters (widths.h);
    // false, the starting rule, counts bytes.
    bool utf8_widths = false;

private:
    // Directive handlers, one per keyword, in the order of the table.
    struct directive {
        const char* arg;  // null when the line has no space after the keyword
        const source_place& at;
    };
    void do_manualfile(const directive& d);
    void do_pagelength(const directive& d);
    void do_pagewidth(const directive& d);
    void do_leftmargin(const directive& d);
    void do_rightmargin(const directive& d);
    void do_page(const directive& d);
    void do_need(const directive& d);
    void do_header(const directive& d);
    void do_noheader(const directive& d);
    void do_heading(const directive& d);
    void do_noheading(const directive& d);
    void do_footer(const directive& d);
    void do_nofooter(const directive& d);
    void do_pagenumber(const directive& d);
    void do_tocpagenumber(const directive& d);
    void do_chapter(const directive& d);
    void do_toc(const directive& d);
    void do_tocbegin(const directive& d);
    void do_tocend(const directive& d);
    void do_end(const directive& d);
    void do_tocindent(const directive& d);
    void do_tocline(const directive& d);
    void do_chapternumber(const directive& d);
    void do_include(const directive& d);
    void do_rem(const directive& d);
    void do_seealso(const directive& d);
    void do_encoding(const directive& d);

    // compile_source's steps (pass1.cpp). Refuses SOURCE, just opened as
    // NAME, when it is one of the run's working files or, for an include, a
    // file already being read, and says so: the status compile_source then
    // returns. Records the file's identity either way.
    std::optional<int> refuse_source(gfile& source, const char* name, const source_place* included_at);
    // The lines of READER into the body and the contents, AT counting them,
    // until the source ends or a working file fails.
    void compile_lines(source_reader& reader, source_place& at);
    // Copies the plain lines that come next to the body, as many as fit on
    // the page before its check; false when it copied none.
    bool copy_plain_run(source_reader& reader, source_place& at);
    // What follows the last line of SOURCE, read up to AT: the warnings
    // about its end, and compile_source's status.
    int end_source(gfile& source, const source_place& at, const source_place* included_at);

    using handler = void (folio::*)(const directive&);
    struct keyword_row {
        const char* keyword;
        handler run;
    };
    static const keyword_row keyword_table[];

    // Storing directive arguments within the record's capacities.
    void store_text(char* field, int size, const directive& d, const char* what);
    void store_number(std::string& field, const directive& d, const char* what);
    void append_template(char (*list)[line_size], std::int32_t& count, int capacity,
                         const directive& d, const char* what);

    // Says so when a contents entry of widths E cuts its title of
    // TITLE_LENGTH columns (title_width), given at AT.
    void warn_if_cut(const entry_width& e, std::size_t title_length, const source_place& at);
    // The page number that ends a contents entry, and its line end.
    void end_entry();
    // The width of a contents title under the encoding setting, and a field
    // of an entry written to the contents as write_field writes it, in
    // columns under "#encoding utf-8".
    std::size_t title_width(std::string_view title) const {
        return utf8_widths ? static_cast<std::size_t>(text_columns(title)) : title.size();
    }
    void write_entry_field(const char* text, std::int64_t width, std::int64_t precision = -1, bool left = false);

    // Page checks, run after each counted line or entry.
    void check_body_page();
    void check_toc_page();
    std::int64_t fill_limit() const;
    // The counted lines a body page takes before its check closes it: the
    // fill limit and one more, and never fewer than the one line that every
    // page takes.
    std::int64_t page_holds() const;
    // The argument of "need" as a count of lines, or nothing (and a
    // warning) when it is no count a page can hold.
    std::optional<std::int64_t> need_count(const directive& d) const;

    // Template expansion (templates.cpp): TMPL laid out into LAYOUT, then
    // written from it to a sink.
    void lay_out(const char* tmpl);
    bool lay_out_into(line_layout& l, const char* tmpl, std::vector<std::size_t>& page_at, bool& chapter_used);
    template <class Sink>
    void emit_layout(Sink&& sink);
    line_layout layout;
    column_layout columns;  // the layout in UTF-8 columns, under "#encoding utf-8"
    // Each header, footer and heading line laid out once, while nothing it
    // shows changes: the slot of TMPL when it is one of those lines.
    template_slot template_slots[max_headers + max_footers + max_headings];
    template_slot* slot_for(const char* tmpl);
    const std::string& slot_line(template_slot& s, const char* tmpl);
    bool slot_frame_holds(const template_slot& s, const char* tmpl) const;
    void fill_slot(template_slot& s, const char* tmpl, const std::string& page, const char* chapter);

    // The identities of the contents, the body, their records and the file
    // the head goes to (the manual opened ahead, or the body writer's
    // moved_head): never read as a source, nor written as the manual.
    struct working_set {
        platform::file_id contents, contents_records, body, records, head;
        const platform::file_id* begin() const { return &contents; }
        const platform::file_id* end() const { return &head + 1; }
    };
    working_set working_files;
    bool is_working_file(gfile& file) const;
    // run_passes' steps. Opens MANUAL for the name pass 1 ended with, and
    // says what failed; false then.
    bool open_manual(gfile& manual);
    // Pass 2 into MANUAL and its commit, saying what failed.
    bool write_into(gfile& manual, const char* source);
    // Abandons the manual opened ahead, its head going nowhere.
    void drop_ahead();

    // Files being read, outermost first, so that an include never reopens one.
    platform::file_id open_sources[max_include_depth + 1];
    int source_depth;
    std::string expanded_line;  // a template line laid out, before it is written
    std::string entry_number;   // a chapter entry's number text and its point
};

// The widths of a contents entry for a title of N columns: the room for the
// title and leader together (W), the title's share of it (T) and the
// leader's (L).
struct entry_width {
    std::int32_t width;
    std::int32_t title;
    std::int32_t leader;
};
entry_width measure_entry(const folio& f, std::size_t title_length);

// TEXT as a "%*.*s" conversion sets it: at most PRECISION bytes of it (all
// of it when PRECISION is negative), right-aligned in WIDTH columns, or
// left-aligned with LEFT or in -WIDTH columns when WIDTH is negative; a
// width never cuts. Margins and fields of any size cost no memory. OUT is
// a gfile or a body_writer.
template <class Out>
void write_field(Out& out, const char* text, std::int64_t width, std::int64_t precision = -1, bool left = false);

// Number texts. next_number advances a long roman text at its tail and a
// decimal one in place (numbers.cpp says why that holds); next_number_plain
// is the rule itself, reading and writing the whole text, and gives the
// same results.
void next_number(std::string& text);
void next_number_plain(std::string& text);
std::int32_t roman_digit(unsigned char ch);
std::int64_t roman_to_int(std::string_view text);
std::string& int_to_roman(std::string& out, std::int64_t n);

// Text routines of template expansion, on texts that grow as needed.
// Positions are std::string::npos when there is no occurrence.
std::size_t find_nocase(std::string_view pattern, std::string_view text);
bool replace_all(std::string& text, std::string_view pattern, std::string_view value);

// Directive parsing.
struct split_line {
    char* keyword;    // the bytes after "#" up to the first space, zero-terminated
    const char* arg;  // everything after that space; null when there is none
};
split_line split_directive(char* line);
bool keyword_matches(const char* keyword, const char* name);
std::int32_t read_number(const char* text);
// A count as read_number reads it (blanks, one sign, digits, the rest
// ignored), but never wrapped around: VALUE is capped at count_cap, far
// beyond any page, so that no count too large wraps into a small one.
// DIGITS is the run of digits without its leading zeros ("0" for a zero
// value), empty when there was none.
struct count_reading {
    bool negative;
    std::int64_t value;
    std::string_view digits;
};
constexpr std::int64_t count_cap = INT64_C(1) << 40;
count_reading read_count(const char* text);

// An allocation that fails fails the whole argument, wherever it happens:
// the failure leaves by the exception that std::string and the others
// throw, and write_manual reports it.
inline void need_memory(int error) {
    if (error == ENOMEM) throw std::bad_alloc();
}

// A fresh stream's buffer can fail only for want of memory.
inline void give_buffer(gfile& file, std::size_t size) {
    if (file.set_buffer(nullptr, platform::full_buffering, size) != 0) throw std::bad_alloc();
}

// Wrap-around arithmetic on the record's 32-bit geometry.
inline std::int32_t wrap(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// The program: banner, usage, one record per argument, exit status.
int run_folio(int argc, char** argv);
