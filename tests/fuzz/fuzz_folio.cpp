// Fuzz target: one whole manual run on arbitrary bytes. The input is split at
// the first "\n%%b.src%%\n" into the sources a.src and b.src, written into a
// private directory where each can include itself and the other; then a fresh
// record compiles a.src. After every run the directory must hold nothing but
// the two sources and, when the manual was written, the manual; a failed run must
// leave the sources untouched, and no run may keep a file open.
// Replay an input with BUILD/tests/fuzz/fuzz_folio FILE...; -close_fd_mask=0
// shows what the program printed. .ci/fuzz runs the fuzzing itself.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "folio.h"

namespace {

constexpr std::string_view separator = "\n%%b.src%%\n";
// Far more than a manual from a few kilobytes of sane source needs; a
// hostile geometry ("#pagewidth 2000000000", "#pagelength 2000000000") must
// end in a write error, not in gigabytes on disk and seconds of pass 2.
constexpr rlim_t file_size_limit = 1u << 20;

int report_fd = -1;  // the real standard error, kept before libFuzzer silences fd 2
int home_fd = -1;    // libFuzzer's working directory, restored after each run
int work_fd = -1;    // the private directory the runs happen in
std::string work_dir;

[[noreturn]] void fault(const std::string& what) {
    std::string line = "fuzz_folio: " + what + "\n";
    if (report_fd >= 0) (void)!::write(report_fd, line.data(), line.size());
    std::abort();
}

std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR* d = ::opendir(".");
    if (!d) fault("cannot list the work directory");
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

void remove_all_entries() {
    for (const std::string& n : entries()) ::unlink(n.c_str());
}

int open_descriptors() {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++count;
    ::closedir(d);
    return count;
}

void write_file(const char* name, const std::string& bytes) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fault(std::string("cannot create ") + name);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) fault(std::string("cannot write ") + name);
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

bool holds(const char* name, const std::string& bytes) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string got;
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(r));
    ::close(fd);
    return got == bytes;
}

bool is_regular(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void cleanup_at_exit() {
    if (work_fd < 0 || ::fchdir(work_fd) != 0) return;
    remove_all_entries();
    if (home_fd >= 0 && ::fchdir(home_fd) == 0) ::rmdir(work_dir.c_str());
}

// Every name a source can reach stays inside the work directory: a slash
// would let a mutated "manualfile" write anywhere the fuzzer may write, and
// let "include" read devices that never end.
std::string confine(std::string_view bytes) {
    std::string s(bytes);
    for (char& c : s)
        if (c == '/') c = '_';
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    report_fd = ::fcntl(2, F_DUPFD_CLOEXEC, 10);

    // The program's console and diagnostics would drown libFuzzer's report:
    // -close_fd_mask=3 sends fd 1 and fd 2 to /dev/null once, at start-up,
    // while libFuzzer and the sanitizers keep a copy of the real stderr.
    // -handle_xfsz=0 keeps libFuzzer from taking the file size limit below
    // for a crash: reaching it is a write error the program must handle.
    static char mask[] = "-close_fd_mask=3";
    static char xfsz[] = "-handle_xfsz=0";
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (char* flag : {mask, xfsz}) {
        std::size_t name = static_cast<std::size_t>(std::strchr(flag, '=') - flag + 1);
        bool given = false;
        for (int i = 1; i < *argc; ++i)
            if (std::strncmp((*argv)[i], flag, name) == 0) given = true;
        if (!given) args.push_back(flag);
    }
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();

    rlimit limit{file_size_limit, file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folio-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) fault("cannot create the work directory under " + pattern);
    work_dir = pattern;
    home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    work_fd = ::open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_fd < 0 || work_fd < 0) fault("cannot open the work directory");
    std::atexit(cleanup_at_exit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find(separator);
    std::string a = confine(input.substr(0, cut));
    std::string b = cut == std::string_view::npos ? std::string() : confine(input.substr(cut + separator.size()));

    if (::fchdir(work_fd) != 0) fault("cannot enter the work directory");
    remove_all_entries();
    write_file("a.src", a);
    write_file("b.src", b);
    int descriptors = open_descriptors();

    bool written;
    std::string manual;
    {
        folio record;
        record.write_manual("a.src");
        // Written also when an include was lost, which fails the run.
        written = record.manual_written;
        manual = platform::apply_name_rule(record.manual_file);
    }
    platform::console_flush();

    if (open_descriptors() != descriptors) fault("a file was left open");
    for (const std::string& name : entries()) {
        if (name == "a.src" || name == "b.src") continue;
        if (written && name == manual) continue;
        fault("unexpected file left behind: \"" + name + "\"" + (written ? "" : " (the run failed)"));
    }
    if (written && !is_regular(manual)) fault("the run succeeded but wrote no manual \"" + manual + "\"");
    if ((!written || manual != "a.src") && !holds("a.src", a)) fault("a.src changed");
    if ((!written || manual != "b.src") && !holds("b.src", b)) fault("b.src changed");

    remove_all_entries();
    if (::fchdir(home_fd) != 0) fault("cannot leave the work directory");
    return 0;
}
