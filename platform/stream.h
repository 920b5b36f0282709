// The stream record shared by the host layer and the two programs' rules
// files; nothing outside platform/ sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace platform {

struct stream {
    int fd = -1;
    bool text = false;       // line feeds become CR LF on write; rules apply on read
    bool readable = false;
    bool writable = false;
    bool console = false;    // standard output: never translated
    int buffering = full_buffering;

    unsigned char* buf = nullptr;
    std::size_t cap = 0;
    bool own_buf = false;
    std::size_t pos = 0;     // reading: next byte; writing: unused
    std::size_t len = 0;     // reading: bytes held; writing: bytes pending
    bool reading_mode = false;  // read/write streams switch at rewind

    file_id id;              // the file's identity, when the open learnt it
    bool id_known = false;

    bool no_fast_copy = false;  // copy_range found no copy inside the system

    // A regular file opened for reading: a short read that has reached the
    // size it had when opened is its end, without one more read to learn it.
    bool sized = false;
    std::uint64_t size_at_open = 0;
    std::uint64_t bytes_read = 0;

    int err = 0;             // first failure, sticky
    bool at_end = false;     // the underlying file has no more bytes
    bool hard_end = false;   // folio2: a byte 26 ended the file for good
    std::size_t clean_to = 0; // text reading: buf[pos, clean_to) holds no CR and no byte 26

    // Replacing streams write a staging file that commit() renames.
    bool replacing = false;
    std::string staging;
    std::string target;
    bool target_existed = false;
    unsigned target_mode = 0;
    unsigned target_owner = 0;  // POSIX: the old manual's user and group
    unsigned target_group = 0;
};

// Raw transfer, one definition per host: host_write writes all N bytes or
// records the failure in s.err; host_read returns the bytes read, 0 at the
// end of the file, or -1 with s.err set.
bool host_write(stream& s, const unsigned char* p, std::size_t n);
long host_read(stream& s, unsigned char* to, std::size_t room);

// Reads up to ROOM bytes at OFFSET without moving the file position: the
// count, 0 at the end of the file, or -1 with s.err set.
long host_read_at(stream& s, std::uint64_t offset, unsigned char* to, std::size_t room);
// Copies up to N bytes of FROM at OFFSET to the end of TO inside the system:
// the count copied, or 0 when nothing was (not possible here, or a failure
// that the ordinary read and write will then lay at the right file's door).
// Nothing is recorded on either stream.
long host_copy(stream& to, stream& from, std::uint64_t offset, std::size_t n);

// Shared buffering, used by the hosts when they close, rewind or report.
bool ensure_buffer(stream& s);
bool flush_pending(stream& s);

// Fetches more bytes into an empty read buffer. Returns the number of
// bytes now held, 0 at end of file, -1 on error (s.err set).
long refill(stream& s);

namespace rules {
// Text-mode line read of the program this binary is: the number of bytes
// read into BUF (zero-terminated), -1 when nothing could be read.
long read_text_line(stream& s, char* buf, int n);
extern const char program[];
extern const bool skip_leading_blanks;
extern const int console_buffering;
}  // namespace rules

}  // namespace platform
