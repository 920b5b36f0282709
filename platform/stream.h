// The stream record shared by the host layer and the two programs' rules
// files; nothing outside platform/ sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace platform {

// A file the host opened that no stream holds yet: a descriptor, a handle.
using host_file = std::intptr_t;
constexpr host_file no_host_file = -1;

// What a manual's name reaches, as the host tells it before anything is
// written (see replacing.cpp).
struct replace_target {
    std::string path;           // the host's form of the name, its links followed
    bool exists = false;        // the name reaches something
    bool directory = false;
    bool direct = false;        // no regular file: written as it stands
    bool maybe_direct = false;  // only opening it tells whether it is a regular file
    unsigned mode = 0;          // POSIX: the bits the new manual gets; Windows: the old one's attributes
    unsigned owner = 0;         // POSIX: the old manual's user and group
    unsigned group = 0;
    int descriptor = -1;        // POSIX: the run's own descriptor the name reaches (/dev/fd/N)
    // POSIX: the directory beside the manual, and the old manual as it was
    // when the run opened it, both held from then on: the staging file is
    // made, renamed and removed in that directory wherever it moves, and
    // the old manual's metadata and identity come from the file itself.
    host_file directory_file = no_host_file;
    host_file old_file = no_host_file;
    file_id old_id;
};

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

    // An anonymous working file whose every byte is still in the buffer:
    // none has reached the file, which is empty (buffered.cpp says why).
    bool in_buffer = false;

    // A regular file opened for reading with a positive size: a short read
    // that has reached the size it had when opened is its end, without one
    // more read to learn it. A file whose size reads as 0 (those of /proc)
    // is read until a read returns nothing.
    bool sized = false;
    std::uint64_t size_at_open = 0;
    std::uint64_t bytes_read = 0;

    int err = 0;             // first failure, sticky
    bool at_end = false;     // the underlying file has no more bytes
    bool hard_end = false;   // folio2: a byte 26 ended the file for good
    cut_short short_end = cut_short::no;  // a byte 26 ended the file before its last byte
    std::size_t clean_to = 0; // text reading: buf[pos, clean_to) holds no CR and no byte 26

    // Replacing streams write a staging file that commit() renames.
    bool replacing = false;
    // The manual reaches the console's own file: the console is elsewhere
    // until the stream closes.
    bool console_moved = false;
    // The error number of the old manual's metadata that could not be
    // kept, for which the new manual lost its group and other access.
    int narrowed = 0;
    std::string staging;
    replace_target target;
};

// What describe() says of name_changed on both hosts.
constexpr char name_changed_text[] = "changed during the run: not written";

// Raw transfer, one definition per host: host_write writes all N bytes or
// records the failure in s.err; host_read returns the bytes read, 0 at the
// end of the file, or -1 with s.err set.
bool host_write(stream& s, const unsigned char* p, std::size_t n);
long host_read(stream& s, unsigned char* to, std::size_t room);
// Writes what of the N bytes can go without waiting, from a handler that
// ends the run: nothing where the file cannot take them at once (a full pipe
// that no one reads would hold the run for ever). Nothing is recorded.
void host_write_at_once(stream& s, const unsigned char* p, std::size_t n);

// Cuts S's file to nothing and puts its position at its start: false with
// errno set when it cannot be.
bool host_empty(stream& s);

// Reads up to ROOM bytes at OFFSET without moving the file position: the
// count, 0 at the end of the file, or -1 with s.err set.
long host_read_at(stream& s, std::uint64_t offset, unsigned char* to, std::size_t room);
// Copies up to N bytes of FROM at OFFSET to the end of TO inside the system:
// the count copied, or 0 when nothing was (not possible here, the two
// offsets at different places within a page, or a failure
// that the ordinary read and write will then lay at the right file's door).
// Nothing is recorded on either stream.
long host_copy(stream& to, stream& from, std::uint64_t offset, std::size_t n);

// The host calls under the replacing policy (replacing.cpp). Each reports a
// failure with false or nullptr and errno set.

// The host's form of NAME (already through apply_name_rule) and what it reaches.
bool host_classify(const char* name, replace_target& t);
// Follows the symbolic links at the end of T's path where the system itself
// would, and tells what they reach.
bool host_follow_links(replace_target& t);
// Whether the existing file T may be replaced: false when opening it for
// writing would be refused. The host may open the old manual here, to keep
// its metadata and its identity for commit.
bool host_may_replace(replace_target& t);
// Opens T for writing as it stands. Null with REGULAR set when it turns out
// a regular file, to be staged after all; null without it on failure.
stream* host_open_direct(replace_target& t, bool& regular);
// The separators of a path, and what stands for the current directory
// before a name that has none.
extern const char host_separators[];
extern const char host_current_directory[];
// The longest name, in the host's units, that the directory BESIDE (a path
// ending in a separator) holds; and BASE cut to at most MOST of them, never
// in the middle of a character the host counts as one.
std::size_t name_room(const std::string& beside);
void host_cut_name(std::string& base, std::size_t most);
// Creates a file of its own from PATTERN, whose last six characters "XXXXXX"
// become random letters, for writing and reading back beside the manual T;
// PATTERN gets the name used. Nothing is allocated once the file exists.
bool host_create_staging(std::string& pattern, replace_target& t, host_file& file);
// A text stream writing FILE, and reading it back, or null (FILE closed)
// when none can be made.
stream* host_stream_of(host_file file);
// The staging file STAGING beside T that a signal or console handler
// removes before the run ends.
void host_register_staging(const replace_target& t, const std::string& staging);
void host_unregister_staging();
// The staging file's bytes on the disk, before it replaces an old manual.
bool host_sync(stream& s);
// Before the staging file is closed for good: what the new manual keeps of
// the old one, and the file kept when its handle closes. Access that had to
// narrow is told in s.narrowed.
bool host_keep_metadata(stream& s);
// Closes the stream's file (its buffer stays): 0, or -1 with errno set.
int host_close(stream& s);
// Puts STAGING in the place of T's name, only while that name still reaches
// what it reached when the run began (the old manual, or nothing).
bool host_rename_over(const replace_target& t, const std::string& staging);
void host_remove(const replace_target& t, const std::string& staging);
// Closes what the host holds open for T.
void host_release(replace_target& t);

// While a manual is written to the console's own file, the console's text
// goes to standard error instead, or nowhere when that is the same file
// too: TO is 2 or -1. console_restore() puts it back.
void console_move(int to);
void console_restore();

// True when standard output goes where no one sees a byte arrive: a
// regular file or the null device.
bool console_unwatched();
// True when standard output is a terminal, whose screen shows what a
// carriage return leaves of a line.
bool console_is_terminal();
// Writes the console's whole messages still held, from a signal handler
// about to end the run, as far as they go at once (host_write_at_once):
// nothing else of the program is touched.
void console_last_words();

// Shared buffering, used by the hosts when they close, rewind or report.
bool ensure_buffer(stream& s);
bool flush_pending(stream& s);
// Turns a working file whose bytes are all in its buffer to reading them
// from its start, there: false, with nothing done, when they are not.
bool rewind_in_buffer(stream& s);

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
