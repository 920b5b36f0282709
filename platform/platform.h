// The host boundary: buffered streams with the two programs' text-mode rules,
// the console, staging and temporary files, file identity and signals.
// compiler/ and support/ reach the operating system only through this header.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace platform {

struct stream;

// Buffering modes for set_buffer.
enum { full_buffering = 0, line_buffering = 1, no_buffering = 2 };

// The sharing value that denies nothing to other processes. Linux has no
// sharing modes, so it is accepted and has no further effect.
constexpr int share_deny_none = 64;

// Opens NAME with a mode text such as "rt" or "wt" ("b" instead of "t" turns
// translation off). Returns nullptr with errno set on failure.
stream* open(const char* name, const char* mode, int share);

// An anonymous read/write file that vanishes with the process; binary, or
// with TEXT writing line feeds as CR LF.
stream* open_temporary(bool text = false);

// Opens NAME for writing in text mode so that NAME keeps its old contents
// until commit() moves the finished file into place. Names that are not
// regular files (terminals, pipes, devices) are written directly. FAILED,
// when given, tells which step failed: the name itself, or the staging
// file beside an existing NAME.
enum class replace_step { target, staging };
stream* open_replacing(const char* name, replace_step* failed = nullptr);

// Flushes and closes S; a replacing stream is moved into place only if every
// write succeeded. Returns 0 or -1 with errno set.
int commit(stream* s);

// Closes S; a replacing stream that was never committed is abandoned and
// its staging file removed. Returns 0 or -1 with errno set.
int close(stream* s);

int file_number(stream* s);

// Replaces the stream's buffer; with BUF null the stream allocates SIZE bytes.
int set_buffer(stream* s, char* buf, int mode, std::size_t size);

// Reads one line of at most N-1 bytes, keeping its line feed, under the
// stream's text-mode rules, and zero-terminates it. Returns the number of
// bytes read (what follows a zero byte included), so that the caller need
// not search the line for its end again; -1 at end of file or on error.
long read_unit(char* buf, int n, stream* s);

// Text reading in place, for the common line that no reading rule touches:
// when the next line has no carriage return, byte 26 or zero byte, and its
// line feed lies within N-1 bytes in the stream buffer, returns it there
// with its LENGTH, line feed included, exactly as read_unit would read it.
// The caller may change those bytes until its next call on S. PLAIN, set
// only with a line, tells that it holds no byte below 32 but tabs (false:
// it may). Returns nullptr, having read nothing, for any other line:
// read_unit reads it.
char* read_in_place(stream* s, std::size_t n, std::size_t& length, bool& plain);

// Reads up to MOST lines from FROM as read_in_place(FROM, N, ...) would,
// as long as each is plain and does not begin with "#", and writes each to
// TO as write_line(TO, MARGIN, its text) would. Returns the number of lines;
// the line that ended the run is left unread.
std::size_t copy_plain_lines(stream* from, stream* to, std::uint64_t margin, std::size_t most, std::size_t n);

// Skips the N bytes at the start of a stream not yet read when they are
// exactly BYTES; anything else (other bytes, a shorter file) stays to be
// read. False on a read error, which the next read reports.
bool skip_leading(stream* s, const char* bytes, std::size_t n);

// Untranslated reading in place: at least WANT bytes at the read position,
// or all that are left when the file ends first, held contiguously in the
// stream's buffer (WANT must not exceed its size). Returns them with their
// count in HELD; nullptr on error. The bytes stay valid until the next call
// on S; skip() then moves the read position past those used.
const char* peek(stream* s, std::size_t want, std::size_t& held);
void skip(stream* s, std::size_t n);

// Formatted output: literal text, "%s" with "-", width and precision (digits
// or "*"), "%u", "%d", "%c" and "%%". Returns bytes written or -1.
int vprint(stream* s, const char* fmt, std::va_list ap);
int write(stream* s, const char* data, std::size_t n);
// MARGIN spaces, N bytes that hold no line feed, then a line end (CR LF in
// text mode): the common line of both passes in one call.
int write_line(stream* s, std::uint64_t margin, const char* data, std::size_t n);
// Writes N copies of C; used for margins and fill without a buffer of N.
int fill(stream* s, char c, std::uint64_t n);

// Shows a written stream's bytes to WATCHER before they leave the buffer:
// every byte once, in order, in whole buffers (FINAL false) and a last call
// when the stream is flushed for good (rewind, close; FINAL true, with
// whatever is pending, possibly nothing). Unbuffered writes pass through
// the buffer too.
// A watched stream's buffer holds at least min_watched_buffer bytes.
using write_watcher = void (*)(void* context, const unsigned char* bytes, std::size_t n, bool final);
constexpr std::size_t min_watched_buffer = 4096;
int watch_writes(stream* s, write_watcher watcher, void* context);

// Appends LENGTH bytes of FROM, starting at OFFSET, to TO as they stand,
// after TO's pending output; inside the system where it can. FROM's read
// position is left alone. Returns 0, or -1 with errno set and the failure
// recorded on the stream it belongs to.
int copy_range(stream* to, stream* from, std::uint64_t offset, std::uint64_t length);

// Tells the system that S's bytes in [OFFSET, OFFSET + LENGTH) will not be
// needed again, so that it may drop them instead of writing them to disk;
// both ends must be multiples of the file system's block size. A hint: it
// reports nothing.
void discard(stream* s, std::uint64_t offset, std::uint64_t length);

// Flushes pending output and positions a read/write stream at its start.
int rewind(stream* s);

// First error seen on S (0 if none): failed writes are sticky, as with ferror.
int error(stream* s);

// Console: standard output, buffered the way the program's platform does it.
int console_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int console_vprint(const char* fmt, std::va_list ap);
// FMT once for each number from FIRST on, COUNT times, reaching the console
// as one burst: reports that fall due together go out together.
void console_print_run(const char* fmt, std::uint32_t first, std::uint32_t count);
void console_flush();

// Standard error, unbuffered: the program's own added diagnostics.
void error_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The program's name as shown in its diagnostics ("folio" or "folio2").
const char* program_name();

// The name actually passed to the operating system: folio skips leading
// blanks of a file name, folio2 uses the name as given.
const char* host_name(const char* name);

// Identity of an open file, so that one file reached by two names is
// recognised. Returns false with errno set when S cannot be examined.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};
bool identify(stream* s, file_id& id);

// Describes an errno value for a diagnostic.
const char* describe(int error_number);

// Prepares the process before any file is opened: standard descriptors that
// arrive closed are reopened on the null device (so no file of the run can
// take their number and receive console text), signals that would leave a
// staging file behind remove it first, and a file size limit or a closed
// pipe turns into a write error instead of a kill.
void start_up();

}  // namespace platform
