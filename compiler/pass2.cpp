// Pass 2: the manual from the body, with the contents in place of the
// first "#toc" marker.
//
// The body and the contents file are read in pieces, under the piece rules
// (pieces.h). Their writers (body_writer.h) found in pass 1 the few places
// where a piece of either is more than a copy, so both are copied between
// them inside the system: the body, and the contents at the body's
// contents record. The body's head, up to the end of its first marker, is
// in the manual already when pass 1 wrote it there: only the rest is
// copied.

#include <cstring>

#include "folio.h"
#include "messages.h"

namespace {

// WRITTEN's file (the body or the contents) into MANUAL as its records say,
// with the pieces the rules leave out left out, PAGES counting the page
// reports; at a contents record, CONTENTS goes in the same way. A failed
// write or read does not stop the copy, so the console shows every page as
// it would have; the caller finds the failure on the files.
void copy_by_records(body_writer& written, gfile& manual, std::uint32_t& pages, body_writer* contents) {
    // The file behind the copy is given back to the system (platform::discard,
    // by its file number) in steps of this many bytes, a multiple of
    // any file system's block size: a large body then does not make the
    // system write out pages that no one will read. Records that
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
    // The records count in offsets of the whole file; the file holds it
    // from the head's end on (the body's head being in the manual already,
    // or in the body writer's moved_head, copied first; the contents have
    // no head).
    const std::uint64_t head = written.head_end();
    std::uint64_t given_back = 0;  // in the file
    std::uint64_t from = 0;  // where the stretch waiting to be copied begins
    std::uint64_t to = 0;    // and where it ends
    std::uint32_t due = 0;   // the page reports it holds
    gfile& in = written.body;
    gfile& records = written.records;
    auto copy_waiting = [&] {
        const std::uint64_t start = from > head ? from : head;
        if (to > start) manual.copy_from(in, start - head, to - start);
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
        if (r.contents && contents) copy_by_records(*contents, manual, pages, nullptr);
        from = to = r.at + r.skip;
        if (from > head && from - head - given_back >= step) {
            std::uint64_t upto = (from - head) / step * step;
            platform::discard(in.handle, given_back, upto - given_back);
            given_back = upto;
        }
    }
    copy_waiting();
}

}  // namespace

// The body into MANUAL as the records say, with the contents in place of
// the first marker and the pieces the rules leave out left out. A failed
// write does not stop the copy, so the console shows every page as
// it would have; the failure is reported at the end and the manual abandoned.
bool folio::copy_to_manual(gfile& manual, const char* source) {
    std::uint32_t pages = 0;
    if (body.moved_head.is_open()) manual.copy_from(body.moved_head, 0, body.head_bytes());
    copy_by_records(body, manual, pages, &contents);
    if (int e = manual.stream_error()) {
        msg::fail(manual_file, "%s", platform::describe(e));
        return false;
    }
    int e = body.body.stream_error();
    if (!e && body.moved_head.is_open()) e = body.moved_head.stream_error();
    if (!e) e = contents.body.stream_error();
    if (!e) e = contents.records.stream_error();
    if (!e) e = body.records.stream_error();
    if (e) {
        msg::fail(source, "cannot read temporary file: %s", platform::describe(e));
        return false;
    }
    return true;
}
