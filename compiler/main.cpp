// The driver: banner, usage text, one folio record per argument in order,
// and an exit status decided after the last argument.

#include "folio.h"
#include "messages.h"

int run_folio(int argc, char** argv) {
    platform::start_up();
    msg::banner();
    if (argc < 2) msg::usage();
    bool all_written = true;
    // The working files are made once and lent to each record in turn.
    run_files files;
    for (int i = 1; i < argc; ++i) {
        // A fresh record per argument: nothing of one manual reaches the
        // next, the working files emptied for it included.
        folio record(files);
        if (!record.write_manual(argv[i])) all_written = false;
    }
    platform::console_flush();
    return all_written ? 0 : 1;
}
