// Every text the program prints. The progress and warning texts on standard
// output are fixed, byte for byte, since scripts read them; the diagnostics
// folio adds go to standard error through warn() and fail().
#pragma once

#include "folio.h"

namespace msg {

// Standard output.
inline constexpr char processing[] = "Processing %s ...\n";
inline constexpr char writing[] = "Writing %s ...\n";
inline constexpr char page_copied[] = "Page %u\r";
inline constexpr char done[] = "\nDone!\n";
inline constexpr char unknown_keyword[] = "%s:%u Unknown keyword: \"%s\"\n";
inline constexpr char single_mark[] = "\a%s:%u Begin mark without end mark\n";
inline constexpr char chapter[] = "%s. %s\n";
inline constexpr char page_closed[] = "Page %s\r";
inline constexpr char usage[] = "Syntax: FOLIO <inputfile> [inputfile] [..]\n\nMakes one manual per inputfile.\n";
inline constexpr char product[] = "Larkspur Manual Compiler 1.02.";
inline constexpr char maker[] = "(c) The folio authors";

// Standard error: "folio: FILE:LINE: text" about a line of a source.
void warn(const source_place& at, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Standard error: "folio: NAME: text" about a file or an argument.
void fail(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace msg
