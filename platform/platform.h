// The host boundary: buffered streams with the two programs' text-mode rules,
// the console, staging and temporary files, file identity and signals.
// compiler/ and support/ reach the operating system only through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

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
// file beside an existing NAME. With STAGED_ONLY, a name that would be
// written directly is left alone: null, with errno EAGAIN, and nothing
// opened. A staging file can be read back as well as written.
enum class replace_step { target, staging };
stream* open_replacing(const char* name, replace_step* failed = nullptr, bool staged_only = false);

// Flushes and closes S; a replacing stream is moved into place only if every
// write succeeded, and only while its name still reaches what it reached
// when it was opened (else errno is name_changed). Returns 0 or -1 with
// errno set. NARROWED, when given, gets the error number of the old
// manual's metadata that could not be read or kept, for which the new
// manual lost its group and other access (0 when nothing was lost).
int commit(stream* s, int* narrowed = nullptr);

// The error number of a manual's name that reaches another file at the
// commit than when the run began; describe() tells it.
constexpr int name_changed = 0x4e414d45;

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

// Text reading in place: the bytes the stream's buffer holds from the read
// position on, [POS, END) of BASE. The text-mode rules act only on the
// control bytes whose bits RULE_BYTES holds (bit C for byte C, below 32,
// never a tab or a line feed): a stretch without them reads exactly as it
// stands. CAPACITY is the buffer's whole size, which may be read anywhere
// (bytes outside [POS, END) mean nothing); the caller may change the bytes
// it consumes until its next call on the stream. False when no byte is
// held: read_unit then reads, filling the buffer anew.
struct text_view {
    char* base;
    std::size_t capacity;
    std::size_t pos;
    std::size_t end;
    std::uint32_t rule_bytes;
};
bool view_text(stream* s, text_view& view);
// Moves the read position N bytes on, within the bytes last viewed.
void consume_text(stream* s, std::size_t n);

// Whether a byte 26 ended S's text while bytes followed it in the file, which
// are not read: no; right before the reading unit that would have come
// next; or inside the last unit read, which it ended.
enum class cut_short { no, before_unit, in_unit };
cut_short ended_short(stream* s);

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

int write(stream* s, const char* data, std::size_t n);
// N bytes as they stand, also on a text stream.
int write_raw(stream* s, const char* data, std::size_t n);
// MARGIN spaces, N bytes that hold no line feed, then a line end (CR LF in
// text mode): the common line of both passes in one call.
int write_line(stream* s, std::uint64_t margin, const char* data, std::size_t n);
// Writes N copies of C; used for margins and fill without a buffer of N.
int fill(stream* s, char c, std::uint64_t n);

// Appends LENGTH bytes of FROM, starting at OFFSET, to TO as they stand,
// after TO's pending output; inside the system where it can and the
// two offsets lie at the same place within a page. FROM's read
// position is left alone. Returns 0, or -1 with errno set and the failure
// recorded on the stream it belongs to.
int copy_range(stream* to, stream* from, std::uint64_t offset, std::uint64_t length);

// Tells the system that the bytes in [OFFSET, OFFSET + LENGTH) of the file
// numbered FILE (file_number) will not be needed again, so that it may drop
// them instead of writing them to disk; both ends must be multiples of the
// file system's block size. It touches the file alone, never a stream. A
// hint: it reports nothing.
void discard(int file, std::uint64_t offset, std::uint64_t length);

// Flushes pending output and positions a read/write stream at its start.
int rewind(stream* s);

// Empties an anonymous working file (open_temporary) for another use: its
// bytes, pending ones too, are dropped, and the stream is as fresh as at its
// open (no error, no end, nothing held), its buffer and mode kept. A stream
// that has failed is refused with its error, as is one whose file cannot
// be cut: -1 with errno set, the stream then fit only to be closed.
int empty(stream* s);

// First error seen on S (0 if none): failed writes are sticky, as with ferror.
int error(stream* s);

// Console: standard output, buffered the way the program's platform does
// it. A message goes out in pieces through console_put() and ends with
// console_end(), which applies the buffering: folio2 writes each message at
// once, in one write; folio flushes at a message that ENDS_LINE (one whose
// text holds a line feed). Pieces put before one console_end() reach the
// console together. A console that went away (a closed pipe) is ignored.
void console_put(std::string_view text);
void console_end(bool ends_line);
void console_flush();

// Standard error, unbuffered: one diagnostic line from its pieces, in one
// write where it fits; the console is flushed first, so that the two keep
// their order on a terminal or in one log.
void error_write(std::initializer_list<std::string_view> pieces);

// The program's name as shown in its diagnostics ("folio" or "folio2").
const char* program_name();

// The name actually passed to the operating system: folio skips leading
// blanks of a file name, folio2 uses the name as given.
const char* apply_name_rule(const char* name);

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
