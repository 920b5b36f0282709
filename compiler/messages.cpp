// The choke point for the diagnostics folio adds on standard error.

#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace msg {

namespace {
void emit(const std::string& head, const char* fmt, std::va_list ap) {
    // Formatted here, printed in one piece so that lines never interleave.
    std::va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string body(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(body.data(), body.size() + 1, fmt, ap);
    platform::error_print("%s: %s%s\n", platform::program_name(), head.c_str(), body.c_str());
}
}  // namespace

void warn(const source_place& at, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(std::string(at.file) + ":" + std::to_string(at.line) + ": ", fmt, ap);
    va_end(ap);
}

void fail(const char* name, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    emit(std::string(name) + ": ", fmt, ap);
    va_end(ap);
}

}  // namespace msg
