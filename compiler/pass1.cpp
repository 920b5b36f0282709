// Pass 1: one source file, and again each file it includes, read line by
// line into the body and the contents. The source reader (source_reader.h)
// cuts the lines; a line that begins with "#" is a directive, any other a
// text line.

#include <cerrno>

#include "folio.h"
#include "messages.h"
#include "source_reader.h"

static_assert(source_reader::unit_buffer == read_size, "the reader reads the reading units of pass 1");

namespace {

// Whether OTHER is the file ID names; a file without an identity is none.
bool same_file(const platform::file_id& other, const platform::file_id& id) {
    return other.inode != 0 && other.device == id.device && other.inode == id.inode;
}

}  // namespace

int folio::compile_source(const char* name, const source_place* included_at) {
    gfile source;
    if (!source.open(name, "rt", platform::share_deny_none)) {
        need_memory(source.last_error);
        return source.last_error ? source.last_error : EBADF;
    }
    if (const std::optional<int> outcome = refuse_source(source, name, included_at)) return *outcome;
    give_buffer(source, io_buffer);
    // A UTF-8 byte-order mark that an editor put at the very start is no
    // part of the first line.
    source.skip_leading("\xEF\xBB\xBF", 3);
    ++source_depth;
    msg::processing(name);

    msg::file_warnings warned(name);
    source_place at{name, 0, &warned};
    source_reader reader(source);
    compile_lines(reader, at);
    --source_depth;
    return end_source(source, at, included_at);
}

std::optional<int> folio::refuse_source(gfile& source, const char* name, const source_place* included_at) {
    // A file already open higher up would include itself for ever, by
    // whatever name it is reached; one that cannot be told apart is read.
    platform::file_id& id = open_sources[source_depth];
    if (!platform::identify(source.stream, id)) {
        id = platform::file_id{};
        return std::nullopt;
    }
    // The run's own working files (reached as /dev/fd/N, say) would feed it
    // its own output.
    for (const platform::file_id& file : working_files) {
        if (!same_file(file, id)) continue;
        if (!included_at) {
            msg::fail(name, "is a working file of this run: not read");
            return refused;
        }
        msg::warn(*included_at, msg::warning::working_file, "\"%s\" is a working file of this run: include skipped",
                  name);
        return 0;
    }
    for (int i = 0; included_at && i < source_depth; ++i) {
        if (same_file(open_sources[i], id)) {
            msg::warn(*included_at, msg::warning::being_read, "\"%s\" is already being read: include skipped", name);
            return 0;
        }
    }
    return std::nullopt;
}

void folio::compile_lines(source_reader& reader, source_place& at) {
    for (;;) {
        // A working file that failed a write ends this source and each that
        // includes it: all that pass 1 would write is lost, and an endless
        // source would go on for ever.
        if (working_file_failed()) return;
        if (copy_plain_run(reader, at)) continue;
        source_reader::line line;
        if (!reader.next(line)) return;
        ++at.line;
        if (line.cut) msg::warn(at, msg::warning::zero_byte, "zero byte: the rest of the line is dropped");
        if (line.text[0] == '#')
            handle_directive(line.text, at);
        else
            handle_text(line.text, line.length, at, line.plain);
    }
}

bool folio::copy_plain_run(source_reader& reader, source_place& at) {
    // Plain text lines go from the source to the body in runs, as long as
    // no page check can fall due within one: they need nothing else.
    const std::int64_t room = fill_limit() - body_lines;
    if (room <= 0) return false;
    const std::int64_t margin = left_margin;
    const std::size_t run = reader.copy_plain_lines(body, static_cast<std::uint64_t>(margin < 0 ? -margin : margin),
                                                    static_cast<std::size_t>(room));
    at.line += static_cast<std::uint32_t>(run);
    body_lines += static_cast<std::int64_t>(run);
    return run != 0;
}

int folio::end_source(gfile& source, const source_place& at, const source_place* included_at) {
    // The reading rules end a file at a byte 26; one that bytes follow was
    // no end its writer meant.
    if (platform::cut_short cut = source.ended_short(); cut != platform::cut_short::no) {
        source_place byte{at.file, at.line + (cut == platform::cut_short::before_unit ? 1u : 0u), at.warned};
        msg::warn(byte, msg::warning::cut_short, "byte 26 ends the file: the rest of it is not read");
    }
    at.warned->summarize();
    // A read that failed is no end of the file: what follows it is lost.
    if (source.last_error > 0) {
        if (!included_at) return source.last_error;
        msg::warn(*included_at, msg::warning::unread, "cannot read include file \"%s\": %s", at.file,
                  platform::describe(source.last_error));
        include_lost = true;
    }
    return 0;
}
