// gfile: the buffered text file through which every file of a run is read
// and written. It records the file number and the outcome of the last
// operation, and closes whatever it still holds when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

class gfile {
public:
    gfile();
    ~gfile();
    gfile(const gfile&) = delete;
    gfile& operator=(const gfile&) = delete;

    // Opens NAME with a mode text ("rt", "wt") and a sharing value.
    platform::stream* open(const char* name, const char* mode, int share);
    // Opens an anonymous read/write file that no other process can see and
    // that disappears with this process; bytes pass through untranslated,
    // or with TEXT line feeds are written as CR LF.
    platform::stream* open_temporary(bool text = false);
    // A temporary file ready for a new use: the one held, emptied (empty()),
    // while it is sound; else, the one held closed, a new one from
    // open_temporary with a buffer of BUFFER bytes. False, with the failure
    // in last_error and no file held, when none can be opened or given its
    // buffer.
    bool ready_temporary(std::size_t buffer);
    // Opens NAME for text writing; NAME keeps its old contents until commit().
    // FAILED tells which step failed; STAGED_ONLY leaves a name that would
    // be written directly alone (see platform::open_replacing).
    platform::stream* open_replacing(const char* name, platform::replace_step* failed = nullptr,
                                     bool staged_only = false);

    // With BUF null the platform allocates SIZE bytes. 0 on success.
    int set_buffer(char* buf, int mode, std::size_t size);
    // At most N-1 bytes, up to and including a line feed, zero-terminated:
    // the number of bytes read, -1 at the end or on a failure.
    long read_unit(char* buf, int n);
    // The bytes the reading rules pass as they stand, in place in the
    // stream buffer (see platform::view_text); false when none are held.
    bool view_text(platform::text_view& view) { return stream && platform::view_text(stream, view); }
    void consume_text(std::size_t n) {
        if (stream) platform::consume_text(stream, n);
    }
    // Whether a byte 26 ended the text before the file's end (see
    // platform::ended_short).
    platform::cut_short ended_short() const { return platform::ended_short(stream); }
    // Skips BYTES at the very start of the file when it begins with them
    // (see platform::skip_leading).
    void skip_leading(const char* bytes, std::size_t n) {
        if (stream) platform::skip_leading(stream, bytes, n);
    }
    // Untranslated files: at least WANT bytes (fewer only at the end) in
    // place in the stream buffer, valid until the next call; skip() consumes.
    const char* peek(std::size_t want, std::size_t& held);
    void skip(std::size_t n);
    // N copies of C, for margins and fill of any size.
    int fill(char c, std::uint64_t n);
    // Raw bytes, translated as the mode says.
    int write(const char* data, std::size_t n);
    // Raw bytes as they stand, whatever the mode.
    int write_raw(const char* data, std::size_t n) { return stream ? platform::write_raw(stream, data, n) : -1; }
    // MARGIN spaces, N bytes without a line feed, then a line end as the
    // mode writes it.
    int write_line(std::uint64_t margin, const char* data, std::size_t n);

    // Appends LENGTH bytes of FROM from OFFSET on, as they stand. 0 on
    // success; a failure is recorded on the file it belongs to.
    int copy_from(gfile& from, std::uint64_t offset, std::uint64_t length);

    // Flushes and goes back to the start for reading (temporary files).
    int rewind();
    // Temporary files: drops every byte and starts afresh, as platform::empty
    // says. 0, or -1 with the failure (the stream's own, when it had one) in
    // last_error; the file is then fit only to be closed.
    int empty();
    // Flushes and closes; a replacing file then takes the place of its name.
    // NARROWED: see platform::commit.
    int commit(int* narrowed = nullptr);
    int close();
    bool is_open() const;
    // The first write or read failure on the stream (errno), 0 if none.
    int stream_error() const;

    std::int32_t handle;
    platform::stream* stream;
    std::int32_t last_error;
};

// Called for every line of the body: defined here, to be inlined.
inline int gfile::write(const char* data, std::size_t n) { return stream ? platform::write(stream, data, n) : -1; }

inline int gfile::write_line(std::uint64_t margin, const char* data, std::size_t n) {
    return stream ? platform::write_line(stream, margin, data, n) : -1;
}
