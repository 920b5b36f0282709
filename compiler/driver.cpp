// The two passes of one manual: pass 1 reads the source into the body and
// contents files, pass 2 copies the body into the manual with the contents
// in place of the first "#toc" line.

#include <cerrno>
#include <cstring>
#include <new>

#include "folio.h"
#include "messages.h"

namespace {

// The marker test looks at a piece's first four characters, in any case.
bool is_toc_marker(const char* piece, std::size_t length) {
    static const char marker[] = "#toc";
    if (length < 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = piece[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != marker[i]) return false;
    }
    return true;
}

// A piece is what one line read of pass 2 would yield: the bytes up to and
// including a line feed, at most read_size - 1 of them. It is copied as a
// text, so a zero byte ends what is copied of it.
constexpr std::size_t piece_most = read_size - 1;

struct piece {
    const char* text;
    std::size_t length;  // copied bytes: up to the first zero byte
    bool line_end;       // the piece ends in a line feed that is copied
};

// TARGET is the next byte at or after P, up to END, that some piece rule
// looks at, or null when there is none: searched again only once passed.
inline void find_next(const char*& target, const char* p, const char* end, int byte) {
    if (target && target < p) target = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
}

// Walks the pieces of the untranslated contents file in place in its stream
// buffer. Only a form feed or a zero byte makes a piece more than a copy, so
// whole lines before the line that holds the next of those go to
// SINK.lines() at once, and only the pieces of that line go one by one to
// SINK.each() with whether they hold a form feed. The walk stops at the end
// of the file or at a read error, which the caller finds on the file.
template <class Sink>
void walk_pieces(gfile& file, Sink&& sink) {
    constexpr std::size_t most = piece_most;
    std::size_t held;
    for (const char* view = file.peek(most, held); view && held; view = file.peek(most, held)) {
        // Fewer bytes than asked for means the file ends inside this view.
        const bool last = held < most;
        const char* end = view + held;
        const char* p = view;
        const char* ff = static_cast<const char*>(std::memchr(p, '\f', held));
        const char* nul = static_cast<const char*>(std::memchr(p, 0, held));
        const char* single_until = p;  // pieces before this go one by one
        while (p < end) {
            find_next(ff, p, end, '\f');
            find_next(nul, p, end, 0);
            if (p >= single_until) {
                const char* next = end;
                for (const char* q : {ff, nul})
                    if (q && q < next) next = q;
                // The line that holds it begins after the last line feed before it.
                const char* start = next;
                while (start > p && start[-1] != '\n') --start;
                if (start > p) {
                    sink.lines(p, static_cast<std::size_t>(start - p));
                    p = start;
                }
                single_until = next < end ? next + 1 : end;
            }
            std::size_t rest = static_cast<std::size_t>(end - p);
            if (rest == 0) break;
            std::size_t room = rest < most ? rest : most;
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', room));
            // A piece that may go on past the view waits for the next one.
            if (!lf && rest < most && !last) break;
            std::size_t length = lf ? static_cast<std::size_t>(lf - p) + 1 : room;
            piece pc{p, length, lf != nullptr};
            if (nul && nul < p + length) {
                pc.length = static_cast<std::size_t>(nul - p);
                pc.line_end = false;
            }
            p += length;
            sink.each(pc, ff && ff < pc.text + pc.length);
        }
        file.skip(static_cast<std::size_t>(p - view));
    }
}

}  // namespace

void body_index::reset() {
    looked_at = 0;
    pages = 0;
    marker_seen = false;
    finished = false;
    carried = 0;
}

void body_index::watch(void* self, const unsigned char* bytes, std::size_t n, bool final) {
    static_cast<body_index*>(self)->take(reinterpret_cast<const char*>(bytes), n, final);
}

// The buffers are written out whole, so that every write of the body is
// one whole buffer at a multiple of its size (the system caches such a file
// far more cheaply); a piece that one buffer ends inside of is carried over
// and looked at together with the start of the next.
void body_index::take(const char* bytes, std::size_t n, bool final) {
    if (finished) return;
    if (carried) {
        // A piece is at most read_size bytes with its CR LF, so the carried
        // bytes and as many again of the new ones hold its end.
        char joint[3 * read_size];
        std::size_t added = n < sizeof joint - carried ? n : sizeof joint - carried;
        std::memcpy(joint, carry, carried);
        std::memcpy(joint + carried, bytes, added);
        bool last = final && added == n;
        std::size_t k = look(joint, carried + added, last);
        if (last) {
            carried = 0;
            finished = true;
            return;
        }
        bytes += k - carried;
        n -= k - carried;
        carried = 0;
    }
    std::size_t k = look(bytes, n, final);
    carried = n - k;
    std::memcpy(carry, bytes + k, carried);
    if (final) finished = true;
}

void body_index::note(std::uint64_t at, std::uint64_t skip, bool contents) {
    record r{at, skip, pages, contents ? 1u : 0u};
    records.write(reinterpret_cast<const char*>(&r), sizeof r);
    pages = 0;
}

// The body is written with CR LF line ends, so a piece of pass 2's line
// reads (up to a line feed, at most piece_most bytes before translation)
// is here its bytes up to the line feed after the CR that was added before
// it, or piece_most bytes holding no line feed. The bytes handed over begin
// with a piece; those taken end with one, so no piece is ever looked at in
// halves.
std::size_t body_index::look(const char* bytes, std::size_t n, bool final) {
    constexpr std::size_t most = piece_most;
    std::size_t k = n;
    if (!final) {
        std::size_t line = n;
        while (line > 0 && bytes[line - 1] != '\n') --line;
        std::size_t rest = n - line;
        // A carriage return at the end may be the one before a line feed
        // still to come; the piece it belongs to waits for it.
        if (rest && bytes[n - 1] == '\r') --rest;
        k = line + rest / most * most;
    }
    // Only a form feed, a zero byte or a "#" can make a piece more than a
    // copy; the pieces that hold none are not looked at one by one.
    if (k == 0) {
        if (final) note(looked_at, 0, false);
        return 0;
    }
    const char* end = bytes + k;
    const char* p = bytes;
    const char* ff = static_cast<const char*>(std::memchr(p, '\f', k));
    const char* nul = static_cast<const char*>(std::memchr(p, 0, k));
    const char* hash = static_cast<const char*>(std::memchr(p, '#', k));
    for (;;) {
        find_next(ff, p, end, '\f');
        find_next(nul, p, end, 0);
        find_next(hash, p, end, '#');
        const char* q = nullptr;
        for (const char* c : {ff, nul, hash})
            if (c && (!q || c < q)) q = c;
        if (!q) break;
        // The line that holds it begins after the last line feed before it
        // (or at P, which begins a piece); its pieces before the line feed
        // are piece_most bytes each.
        const char* start = q;
        while (start > p && start[-1] != '\n') --start;
        const char* first = start + static_cast<std::size_t>(q - start) / most * most;
        std::size_t reach = static_cast<std::size_t>(end - first);
        const char* lf = static_cast<const char*>(std::memchr(first, '\n', reach < most + 1 ? reach : most + 1));
        const char* after = lf ? lf + 1 : first + (reach < most ? reach : most);
        std::size_t length = static_cast<std::size_t>(after - first);
        const char* zero = nul && nul < after ? nul : nullptr;
        std::size_t copied = zero ? static_cast<std::size_t>(zero - first) : length;
        std::uint64_t offset = looked_at + static_cast<std::uint64_t>(first - bytes);
        if (is_toc_marker(first, copied)) {
            // The first marker takes the contents; every marker vanishes.
            note(offset, length, !marker_seen);
            marker_seen = true;
        } else {
            if (ff && ff < first + copied) ++pages;
            if (zero) note(offset + copied, length - copied, false);
        }
        p = after;
    }
    looked_at += k;
    if (final || pages) note(looked_at, 0, false);
    return k;
}

// Pass 2: the body into MANUAL as pass 1 left it, with the contents in place
// of the first "#toc" marker and the pieces the index leaves out left out.
// A failed write does not stop the copy, so the console shows every page as
// it would have; the failure is reported at the end and the manual abandoned.
bool folio::copy_to_manual(gfile& manual, const char* source) {
    std::uint32_t pages = 0;
    struct copier {
        gfile& manual;
        std::uint32_t& pages;
        void lines(const char* text, std::size_t n) { manual.write(text, n); }
        void each(const piece& pc, bool has_form_feed) {
            if (pc.line_end)
                manual.write_line(0, pc.text, pc.length - 1);
            else
                manual.write(pc.text, pc.length);
            if (has_form_feed) platform::console_print(msg::page_copied, ++pages);
        }
    };
    std::uint64_t at = 0;
    // The body behind the copy is given back in steps of this many bytes, a
    // multiple of any file system's block size: a large body then does not
    // make the system write out pages that no one will read.
    constexpr std::uint64_t step = std::uint64_t{1} << 23;
    std::uint64_t given_back = 0;
    constexpr std::size_t size = sizeof(body_index::record);
    std::size_t held;
    for (const char* view = index.records.peek(size, held); view && held >= size;
         view = index.records.peek(size, held)) {
        body_index::record r;
        std::memcpy(&r, view, size);
        index.records.skip(size);
        if (r.at > at) manual.copy_from(body_file, at, r.at - at);
        platform::console_print_run(msg::page_copied, pages + 1, r.pages);
        pages += r.pages;
        if (r.contents) walk_pieces(toc_file, copier{manual, pages});
        at = r.at + r.skip;
        if (at - given_back >= step) {
            std::uint64_t to = at / step * step;
            body_file.discard(given_back, to - given_back);
            given_back = to;
        }
    }
    if (int e = manual.stream_error()) {
        msg::fail(manual_file, "%s", platform::describe(e));
        return false;
    }
    int e = body_file.stream_error();
    if (!e) e = toc_file.stream_error();
    if (!e) e = index.records.stream_error();
    if (e) {
        msg::fail(source, "cannot read temporary file: %s", platform::describe(e));
        return false;
    }
    return true;
}

namespace {

// An allocation that fails fails the whole argument, wherever it happens:
// the failure leaves by the exception that std::string and the others
// throw, and write_manual reports it.
void need_memory(int error) {
    if (error == ENOMEM) throw std::bad_alloc();
}

// A fresh stream's buffer can fail only for want of memory.
void give_buffer(gfile& file, std::size_t size) {
    if (file.set_buffer(nullptr, platform::full_buffering, size) != 0) throw std::bad_alloc();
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
    toc_file.close();
    body_file.close();  // its last bytes still go past the index
    index.records.close();
    platform::console_print(msg::done);
    return written && !include_lost;
}

bool folio::run_passes(const char* source) {
    // The temporary files are anonymous: no name in any directory can be
    // clobbered, followed or shared with another run.
    if (!toc_file.open_temporary() || !body_file.open_temporary(true) || !index.records.open_temporary()) {
        int e = !toc_file.is_open() ? toc_file.last_error : !body_file.is_open() ? body_file.last_error
                                                                                 : index.records.last_error;
        need_memory(e);
        msg::fail(source, "cannot create temporary file: %s", platform::describe(e));
        return false;
    }
    give_buffer(toc_file, temp_buffer);
    give_buffer(body_file, temp_buffer);
    give_buffer(index.records, io_buffer);
    index.reset();
    // Without its index the body would be copied as nothing at all.
    if (body_file.watch(&body_index::watch, &index) != 0) {
        msg::fail(source, "cannot create temporary file: %s", platform::describe(body_file.last_error));
        return false;
    }

    working_files[0] = working_files[1] = working_files[2] = platform::file_id{};
    platform::identify(toc_file.stream, working_files[0]);
    platform::identify(body_file.stream, working_files[1]);
    platform::identify(index.records.stream, working_files[2]);

    int source_error = compile_source(source);
    if (source_error > 0) msg::fail(source, "%s", platform::describe(source_error));

    platform::console_print(msg::writing, manual_file);

    gfile manual;
    platform::replace_step step;
    if (source_error) {
        // Nothing more is said of a source that could not be read.
    } else if (toc_file.rewind() != 0 || body_file.rewind() != 0 || index.records.rewind() != 0) {
        int e = toc_file.last_error ? toc_file.last_error
                : body_file.last_error ? body_file.last_error
                                       : index.records.last_error;
        msg::fail(source, "cannot write temporary file: %s", platform::describe(e));
    } else if (manual_file[0] == 0) {
        msg::fail(source, "names no manual file (no \"manualfile\" directive)");
    } else if (!manual.open_replacing(manual_file, &step)) {
        need_memory(manual.last_error);
        if (step == platform::replace_step::staging)
            msg::fail(manual_file, "cannot write the new manual beside it: %s", platform::describe(manual.last_error));
        else
            msg::fail(manual_file, "%s", platform::describe(manual.last_error));
    } else {
        give_buffer(manual, io_buffer);
        if (!copy_to_manual(manual, source)) {
            manual.close();  // abandons the new manual; the old one stays
        } else if (manual.commit() != 0) {
            msg::fail(manual_file, "%s", platform::describe(manual.last_error));
        } else {
            return true;
        }
    }
    return false;
}

int folio::compile_source(const char* name, const source_place* included_at) {
    gfile source;
    if (!source.open(name, "rt", platform::share_deny_none)) {
        need_memory(source.last_error);
        return source.last_error ? source.last_error : EBADF;
    }
    // A file already open higher up would include itself for ever, by
    // whatever name it is reached; one that cannot be told apart is read.
    platform::file_id& id = open_sources[source_depth];
    auto same = [&id](const platform::file_id& other) {
        return other.inode != 0 && other.device == id.device && other.inode == id.inode;
    };
    if (!platform::identify(source.stream, id)) {
        id = platform::file_id{};
    } else {
        // The run's own working files (reached as /dev/fd/N, say) would
        // feed it its own output.
        for (const platform::file_id& file : working_files) {
            if (!same(file)) continue;
            if (!included_at) {
                msg::fail(name, "is a working file of this run: not read");
                return reported;
            }
            msg::warn(*included_at, "\"%s\" is a working file of this run: include skipped", name);
            return 0;
        }
        for (int i = 0; included_at && i < source_depth; ++i) {
            if (same(open_sources[i])) {
                msg::warn(*included_at, "\"%s\" is already being read: include skipped", name);
                return 0;
            }
        }
    }
    give_buffer(source, io_buffer);
    // A UTF-8 byte-order mark that an editor put at the very start is no
    // part of the first line.
    source.skip_leading("\xEF\xBB\xBF", 3);
    ++source_depth;
    platform::console_print(msg::processing, name);

    source_place at{name, 0};
    char buffer[read_size];
    for (;;) {
        // Plain text lines go from the source to the body in runs, as long
        // as no page check can fall due within one: they need nothing else.
        std::int64_t room = fill_limit() - body_lines;
        if (room > 0) {
            std::int64_t margin = left_margin;
            std::size_t run = source.copy_plain_lines(body_file, static_cast<std::uint64_t>(margin < 0 ? -margin : margin),
                                                      static_cast<std::size_t>(room), read_size);
            if (run) {
                at.line += static_cast<std::uint32_t>(run);
                body_lines += static_cast<std::int64_t>(run);
                continue;
            }
        }
        // Most other lines are handled where the stream holds them; the
        // rest are read into the line buffer under the platform's rules.
        std::size_t length;
        bool plain = false;
        bool cut = false;  // a zero byte ended the line's text
        char* line = source.read_in_place(read_size, length, plain);
        if (line) {
            // Such a line ends in its line feed and holds no zero byte.
            line[--length] = 0;
        } else {
            long read = source.read_unit(buffer, read_size);
            if (read < 0) break;
            line = buffer;
            // A zero byte ends the line's text, and the line feed is cut.
            length = std::strlen(line);
            cut = length < static_cast<std::size_t>(read);
            if (length && line[length - 1] == '\n') line[--length] = 0;
        }
        ++at.line;
        if (cut) msg::warn(at, "zero byte: the rest of the line is dropped");
        if (line[0] == '#')
            handle_directive(line, at);
        else
            handle_text(line, length, at, plain);
    }
    --source_depth;
    // A read that failed is no end of the file: what follows it is lost.
    if (source.last_error > 0) {
        if (!included_at) return source.last_error;
        msg::warn(*included_at, "cannot read include file \"%s\": %s", name, platform::describe(source.last_error));
        include_lost = true;
    }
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

// The body's watcher writes to the index, so the body closes first.
folio::~folio() { body_file.close(); }
