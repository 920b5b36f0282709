// Pass 2: the manual from the body, with the contents in place of the
// first "#toc" marker.
//
// The piece rules. The body and the contents file are read in pieces: a
// piece is the bytes of the text as pass 1 wrote it (with line feeds) up
// to and including a line feed, or the next piece_most (511) bytes of a
// longer line. Each piece of the body
//   - is a contents marker when its first four bytes are "#toc" in any mix
//     of capital and small letters: it is not copied, and at the first one
//     the whole contents file goes in, piece by piece, its pieces never
//     taken for markers; a later marker inserts nothing;
//   - is otherwise copied up to its first zero byte, its line feed (when it
//     is copied) as CR LF;
//   - reports a page, "Page N\r" on the console, when what is copied of it
//     holds a form feed, however many.
// The body writer (body_writer.h) found in pass 1 the few places where a
// piece is more than a copy, so the body is copied between them inside the
// system, and only the contents file is walked here piece by piece.

#include <cstring>

#include "folio.h"
#include "messages.h"

namespace {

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

// The body into MANUAL as the records say, with the contents in place of
// the first marker and the pieces the rules leave out left out. A failed
// write does not stop the copy, so the console shows every page as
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
            if (has_form_feed) msg::pages_copied(++pages, 1);
        }
    };
    // The body behind the copy is given back in steps of this many bytes, a
    // multiple of any file system's block size: a large body then does not
    // make the system write out pages that no one will read. Records that
    // only count pages let the stretch before them wait, up to a step, so
    // that the system copies it in one call; its page reports follow it.
    // The small build (FOLIO_SMALL_BUFFERS, for the tests) steps every
    // 64 KiB, still whole blocks where blocks are of 64 KiB or less, so that
    // a body of a few hundred KB is given back and copied in several
    // stretches.
#if FOLIO_SMALL_BUFFERS
    constexpr std::uint64_t step = std::uint64_t{1} << 16;
#else
    constexpr std::uint64_t step = std::uint64_t{1} << 23;
#endif
    static_assert(step % (std::uint64_t{1} << 16) == 0, "whole blocks of up to 64 KiB");
    std::uint64_t given_back = 0;
    std::uint64_t from = 0;  // where the stretch waiting to be copied begins
    std::uint64_t to = 0;    // and where it ends
    std::uint32_t due = 0;   // the page reports it holds
    gfile& body = body_file.body;
    gfile& records = body_file.records;
    auto copy_waiting = [&] {
        if (to > from) manual.copy_from(body, from, to - from);
        msg::pages_copied(pages + 1, due);
        pages += due;
        due = 0;
    };
    constexpr std::size_t size = sizeof(body_writer::record);
    std::size_t held;
    for (const char* view = records.peek(size, held); view && held >= size; view = records.peek(size, held)) {
        body_writer::record r;
        std::memcpy(&r, view, size);
        records.skip(size);
        to = r.at;
        due += r.pages;
        if (!r.skip && !r.contents && to - from < step) continue;
        copy_waiting();
        if (r.contents) walk_pieces(toc_file, copier{manual, pages});
        from = to = r.at + r.skip;
        if (from - given_back >= step) {
            std::uint64_t upto = from / step * step;
            body_file.give_back(given_back, upto - given_back);
            given_back = upto;
        }
    }
    copy_waiting();
    if (int e = manual.stream_error()) {
        msg::fail(manual_file, "%s", platform::describe(e));
        return false;
    }
    int e = body.stream_error();
    if (!e) e = toc_file.stream_error();
    if (!e) e = records.stream_error();
    if (e) {
        msg::fail(source, "cannot read temporary file: %s", platform::describe(e));
        return false;
    }
    return true;
}
