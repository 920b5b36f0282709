// The choke point for the diagnostics folio adds on standard error.

#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace msg {

namespace {
// Formatted here, printed in one piece so that lines never interleave, and
// without allocating where it can: "out of memory" must still be said.
void emit(const char* name, const std::uint32_t* line, const char* fmt, std::va_list ap) {
    char local[2048];
    std::va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(local, sizeof local, fmt, copy);
    va_end(copy);
    char* body = local;
    if (n < 0) {
        local[0] = 0;
    } else if (static_cast<std::size_t>(n) >= sizeof local) {
        // A longer text is cut only when there is no memory for it.
        if (char* whole = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1))) {
            std::vsnprintf(whole, static_cast<std::size_t>(n) + 1, fmt, ap);
            body = whole;
        }
    }
    if (line)
        platform::error_print("%s: %s:%u: %s\n", platform::program_name(), name, static_cast<unsigned>(*line), body);
    else
        platform::error_print("%s: %s: %s\n", platform::program_name(), name, body);
    if (body != local) std::free(body);
}
}  // namespace

void warn(const source_place& at, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(at.file, &at.line, fmt, ap);
    va_end(ap);
}

void fail(const char* name, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(name, nullptr, fmt, ap);
    va_end(ap);
}

}  // namespace msg
