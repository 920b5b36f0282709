// Every text the program prints. The progress and warning texts on standard
// output are fixed, byte for byte, since scripts read them; each is one
// function here. The diagnostics folio adds go to standard error through
// warn() and fail().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "folio.h"

namespace msg {

// Standard output.
void banner();                                   // an empty line, the name and maker in 79 columns, 79 hyphens, an empty line
void usage();                                    // "Syntax: FOLIO <inputfile> [inputfile] [..]\n\nMakes one manual per inputfile.\n"
void processing(const char* name);               // "Processing %s ...\n"
void writing(const char* name);                  // "Writing %s ...\n"
void pages_copied(std::uint32_t first, std::uint32_t count);  // "Page %u\r" for each, together
void done();                                     // "\nDone!\n"
// The two warnings of the language: on standard output as above, and again
// on standard error as folio's other diagnostics, where an editor or a
// redirected console finds them. NEAREST, when given, is suggested.
void unknown_keyword(const source_place& at, const char* keyword,
                     const char* nearest = nullptr);  // "%s:%u Unknown keyword: \"%s\"\n"
void single_mark(const source_place& at);             // "\a%s:%u Begin mark without end mark\n"
void chapter(const char* number, const char* title);  // "%s. %s\n"
void page_closed(const char* number);            // "Page %s\r"

// The warnings about a source's lines, one kind for each text. Each kind
// can repeat on every line of a file.
enum class warning : unsigned char {
    zero_byte,     // "zero byte: the rest of the line is dropped"
    cut,           // "WHAT cut to N characters"
    over_limit,    // "more than N WHAT lines: line ignored"
    too_deep,      // "includes nested deeper than N files: ..."
    being_read,    // "... is already being read: include skipped"
    working_file,  // "... is a working file of this run: include skipped"
    unopened,      // "cannot open include file ..."
    unread,        // "cannot read include file ..."
    cut_short,     // "byte 26 ends the file: the rest of it is not read"
    title_cut,     // "title cut to N characters in the contents"
    untitled,      // "chapter without a title"
    unknown,       // "unknown keyword ..."
    single_mark,   // "begin mark without end mark"
    need_ignored,  // "need ...: ignored"
    encoding,      // "unknown encoding ..."
    kinds          // how many there are
};
constexpr int warning_kinds = static_cast<int>(warning::kinds);

// Each kind of warning is said at most this many times about the lines of
// one file being read (each reading of an included file counting on its
// own); the lines beyond are counted, and told in one line when the file
// has been read: "folio: ... and N more lines with WHAT in FILE".
constexpr std::uint64_t repeat_limit = 10;

// The counts for one file being read, from its first line to its end;
// summarize() tells what went unsaid (the destructor too, if pass 1 left
// the file another way).
class file_warnings {
public:
    explicit file_warnings(const char* file) : file_(file) {}
    ~file_warnings() { summarize(); }
    file_warnings(const file_warnings&) = delete;
    file_warnings& operator=(const file_warnings&) = delete;
    // Counts one warning of KIND; true when it is to be said.
    bool count(warning kind) { return ++lines_[static_cast<int>(kind)] <= repeat_limit; }
    // The summary lines of the kinds over the limit, once.
    void summarize();

private:
    const char* file_;
    std::uint64_t lines_[warning_kinds] = {};
};

// Standard error: "folio: FILE:LINE: text" about a line of a source, unless
// AT's file has had its share of warnings of KIND.
void warn(const source_place& at, warning kind, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Standard error: "folio: NAME: text" about a file or an argument.
void fail(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Names and texts on standard error are written with their control bytes
// escaped, so that every diagnostic stays one line: a line feed as \n, a
// tab as \t, any other byte below 32 and byte 127 as \ooo (three octal
// digits). Backslashes and bytes above 127 stand as they are. escape()
// writes the escaped TEXT at OUT, which holds escaped_length(TEXT) bytes,
// and returns the end.
std::size_t escaped_length(std::string_view text);
char* escape(std::string_view text, char* out);

}  // namespace msg
