// The driver: banner, usage text, one folio record per argument in order,
// and an exit status decided after the last argument.

#include "folio.h"
#include "messages.h"

int run_folio(int argc, char** argv) {
    platform::start_up();
    msg::banner();
    if (argc < 2) msg::usage();
    bool all_written = true;
    for (int i = 1; i < argc; ++i) {
        // A fresh record per argument: nothing of one manual reaches the next.
        folio record;
        if (!record.write_manual(argv[i])) all_written = false;
    }
    platform::console_flush();
    return all_written ? 0 : 1;
}
