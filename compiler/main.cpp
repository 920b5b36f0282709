// The driver: banner, usage text, one folio record per argument in order,
// and an exit status decided after the last argument.

#include <cstring>

#include "folio.h"
#include "messages.h"

namespace {

constexpr int banner_width = 79;

void print_banner() {
    int gap = banner_width - static_cast<int>(std::strlen(msg::product)) - static_cast<int>(std::strlen(msg::maker));
    platform::console_print("\n%s%*s%s\n", msg::product, gap, "", msg::maker);
    char rule[banner_width + 1];
    std::memset(rule, '-', banner_width);
    rule[banner_width] = 0;
    platform::console_print("%s\n", rule);
    platform::console_print("\n");
}

}  // namespace

int run_folio(int argc, char** argv) {
    platform::start_up();
    print_banner();
    if (argc < 2) platform::console_print(msg::usage);
    bool all_written = true;
    for (int i = 1; i < argc; ++i) {
        // A fresh record per argument: nothing of one manual reaches the next.
        folio record;
        if (!record.write_manual(argv[i])) all_written = false;
    }
    platform::console_flush();
    return all_written ? 0 : 1;
}
