// Every text the program prints. The progress and warning texts on standard
// output are fixed, byte for byte, since scripts read them; each is one
// function here. The diagnostics folio adds go to standard error through
// warn() and fail().
#pragma once

#include <cstdint>

#include "folio.h"

namespace msg {

// Standard output.
void banner();                                   // an empty line, the name and maker in 79 columns, 79 hyphens, an empty line
void usage();                                    // "Syntax: FOLIO <inputfile> [inputfile] [..]\n\nMakes one manual per inputfile.\n"
void processing(const char* name);               // "Processing %s ...\n"
void writing(const char* name);                  // "Writing %s ...\n"
void pages_copied(std::uint32_t first, std::uint32_t count);  // "Page %u\r" for each, together
void done();                                     // "\nDone!\n"
void unknown_keyword(const source_place& at, const char* keyword);  // "%s:%u Unknown keyword: \"%s\"\n"
void single_mark(const source_place& at);       // "\a%s:%u Begin mark without end mark\n"
void chapter(const char* number, const char* title);  // "%s. %s\n"
void page_closed(const char* number);            // "Page %s\r"

// Standard error: "folio: FILE:LINE: text" about a line of a source.
void warn(const source_place& at, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Standard error: "folio: NAME: text" about a file or an argument.
void fail(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace msg
