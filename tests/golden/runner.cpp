// golden_runner: runs one golden case for one program and compares what the
// run printed, its exit status and every file it left in its scratch
// directory with the case's expectations.
//
//   golden_runner PROGRAM CASE_DIR [--update]
//
// A case directory holds:
//   args            command-line arguments, one per line (none if absent or empty)
//   script          a bash script run instead of PROGRAM, with FOLIO (absolute
//                   path of the program) and PROGRAM ("folio" or "folio2") set
//   in/             files copied into the fresh scratch directory first
//   expect/         stdout, stderr (absent: empty), status (absent: 0),
//                   files/ (files the run must leave, beyond those of in/),
//                   absent (paths of in/, one per line, that the run removes)
//   expect.folio2/  the same layout, holding only what differs for folio2;
//                   its absent list, when present, replaces that of expect/
//
// A script that exits with status 77 after printing "skip: REASON" on its
// standard output finds this machine unable to show what it tests (not
// root, a kernel setting off): the case is skipped, and the runner exits 77.
//
// Files, symbolic links (by target) and special files are compared; empty
// directories are not. The scratch directory is ./golden-scratch/PROGRAM/
// TOPIC/CASE, removed and created afresh for every run; a run is killed with
// its process group after 60 s. --update writes the actual results into
// expect/ (folio) or, for folio2, only the differences into expect.folio2/.
// Exit status: 0 all items match (or updated), 1 a mismatch, 2 a setup error,
// 77 skipped.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int timeout_seconds = 60;
constexpr std::size_t window = 32;  // bytes shown on each side of a difference

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "golden_runner: %s\n", what.c_str());
    std::exit(2);
}

std::string errtext() { return std::strerror(errno); }

// --- files ---------------------------------------------------------------

bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            die("cannot read " + path + ": " + errtext());
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) die("cannot create " + path + ": " + errtext());
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) die("cannot write " + path + ": " + errtext());
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) die("cannot write " + path + ": " + errtext());
}

void make_dirs(const std::string& path) {
    if (path.empty() || is_directory(path)) return;
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("cannot create directory " + path + ": " + errtext());
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d) die("cannot list " + path + ": " + errtext());
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Removes PATH and everything below it without following symbolic links;
// directories a run made read-only are opened up first.
void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        for (const std::string& name : list_dir(path)) remove_tree(path + "/" + name);
        if (::rmdir(path.c_str()) != 0) die("cannot remove " + path + ": " + errtext());
    } else if (::unlink(path.c_str()) != 0) {
        die("cannot remove " + path + ": " + errtext());
    }
}

// Copies files, symbolic links and directories with their permission bits;
// a directory's own bits are set last so that a read-only one can be filled.
void copy_tree(const std::string& from, const std::string& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) die("cannot examine " + from + ": " + errtext());
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) die("cannot create directory " + to + ": " + errtext());
        for (const std::string& name : list_dir(from)) copy_tree(from + "/" + name, to + "/" + name);
        ::chmod(to.c_str(), st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) die("cannot read link " + from + ": " + errtext());
        if (::symlink(std::string(target.data(), static_cast<std::size_t>(n)).c_str(), to.c_str()) != 0)
            die("cannot create link " + to + ": " + errtext());
    } else if (S_ISREG(st.st_mode)) {
        std::optional<std::string> data = read_file(from);
        if (!data) die("cannot read " + from + ": " + errtext());
        write_file(to, *data, 0600);
        ::chmod(to.c_str(), st.st_mode & 07777);
    } else {
        die("cannot copy " + from + ": not a file, link or directory");
    }
}

// One leaf of a directory tree: a file's bytes, a link's target, or a
// special file, compared by kind and content. Directories are not leaves:
// an empty directory is not compared.
struct leaf {
    enum kind_t { file, link, special } kind = file;
    std::string data;
    bool operator==(const leaf&) const = default;
};
using tree = std::map<std::string, leaf>;

void scan_tree(const std::string& root, const std::string& rel, tree& out) {
    std::string path = rel.empty() ? root : root + "/" + rel;
    for (const std::string& name : list_dir(path)) {
        std::string sub = rel.empty() ? name : rel + "/" + name;
        std::string full = root + "/" + sub;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) die("cannot examine " + full + ": " + errtext());
        if (S_ISDIR(st.st_mode)) {
            ::chmod(full.c_str(), st.st_mode | S_IRWXU);
            scan_tree(root, sub, out);
            ::chmod(full.c_str(), st.st_mode & 07777);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(static_cast<std::size_t>(st.st_size) + 1);
            ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            if (n < 0) die("cannot read link " + full + ": " + errtext());
            out[sub] = {leaf::link, std::string(target.data(), static_cast<std::size_t>(n))};
        } else if (S_ISREG(st.st_mode)) {
            std::optional<std::string> data = read_file(full);
            if (!data) {
                // A run may leave a file nobody can read; open it up to see it.
                ::chmod(full.c_str(), st.st_mode | S_IRUSR);
                data = read_file(full);
                ::chmod(full.c_str(), st.st_mode & 07777);
            }
            if (!data) die("cannot read " + full + ": " + errtext());
            out[sub] = {leaf::file, *data};
        } else {
            out[sub] = {leaf::special, {}};
        }
    }
}

tree scan(const std::string& root) {
    tree t;
    if (is_directory(root)) scan_tree(root, "", t);
    return t;
}

void store_leaf(const std::string& path, const leaf& l) {
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) make_dirs(path.substr(0, slash));
    if (l.kind == leaf::link) {
        if (::symlink(l.data.c_str(), path.c_str()) != 0) die("cannot create link " + path + ": " + errtext());
    } else {
        write_file(path, l.data);
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    // One item per line; a final line end closes the last item, so "" is no
    // item and "\n" is one empty item.
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        items.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return items;
}

// --- showing bytes -------------------------------------------------------

std::string escape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\f': out += "\\f"; break;
        case '\a': out += "\\a"; break;
        case '\v': out += "\\v"; break;
        case '\b': out += "\\b"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c >= 127) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string quoted(const std::string& s) {
    std::string out(1, '"');
    out.append(escape(s));
    out.push_back('"');
    return out;
}

// The window of S around OFFSET, escaped, with the column of OFFSET in it.
std::pair<std::string, std::size_t> excerpt(const std::string& s, std::size_t offset) {
    // OFFSET is at most the size of S.
    std::size_t from = offset > window ? offset - window : 0;
    std::size_t to = std::min(s.size(), offset + window);
    std::string text;
    if (from > 0) text.append("...");
    text.append(escape(s.substr(from, offset - from)));
    std::size_t column = text.size();
    text.append(escape(s.substr(offset, to - offset)));
    if (to < s.size()) text.append("...");
    if (offset == s.size()) text.append("<end>");
    return {text, column};
}

void report_bytes(const std::string& item, const std::string& expected, const std::string& actual) {
    std::size_t n = std::min(expected.size(), actual.size());
    std::size_t offset = 0;
    while (offset < n && expected[offset] == actual[offset]) ++offset;
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (expected[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    std::printf("  %s differs at byte %zu (line %zu, column %zu); expected %zu bytes, got %zu\n", item.c_str(), offset,
                line, column, expected.size(), actual.size());
    auto [want, want_at] = excerpt(expected, offset);
    auto [got, got_at] = excerpt(actual, offset);
    std::printf("    expected: %s\n              %*s^\n", want.c_str(), static_cast<int>(want_at), "");
    std::printf("    actual:   %s\n              %*s^\n", got.c_str(), static_cast<int>(got_at), "");
}

std::string describe_leaf(const leaf& l) {
    switch (l.kind) {
    case leaf::link: return "a link to " + quoted(l.data);
    case leaf::special: return "a special file";
    case leaf::file: break;
    }
    std::string head = l.data.substr(0, 2 * window);
    return "a file of " + std::to_string(l.data.size()) + " bytes: " + quoted(head) +
           (head.size() < l.data.size() ? "..." : "");
}

// --- the case ------------------------------------------------------------

// What one program must produce, with the layers already combined.
struct expectation {
    std::string out;
    std::string err;
    int status = 0;
    tree files;
};

struct layer {
    std::optional<std::string> out, err;
    std::optional<int> status;
    tree files;
    std::optional<std::set<std::string>> absent;
};

int parse_status(const std::string& text, const std::string& path) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    while (end && (*end == '\n' || *end == ' ' || *end == '\r')) ++end;
    if (text.empty() || !end || *end) die(path + ": not a decimal exit status");
    return static_cast<int>(v);
}

layer load_layer(const std::string& dir) {
    layer l;
    l.out = read_file(dir + "/stdout");
    l.err = read_file(dir + "/stderr");
    if (auto s = read_file(dir + "/status")) l.status = parse_status(*s, dir + "/status");
    l.files = scan(dir + "/files");
    if (auto a = read_file(dir + "/absent")) {
        std::vector<std::string> items = split_lines(*a);
        l.absent = std::set<std::string>(items.begin(), items.end());
    }
    return l;
}

struct outcome {
    std::string out;
    std::string err;
    int status = 0;
    std::string trouble;  // a timeout or a signal, said in words
};

std::string absolute(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) die(path + ": " + errtext());
    std::string r = real;
    std::free(real);
    return r;
}

// Runs ARGV with WORKDIR as the current directory, standard input from
// /dev/null, and both output streams captured through pipes.
outcome run(const std::vector<std::string>& argv, const std::string& workdir, const std::vector<std::string>& env) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) die("cannot make a pipe: " + errtext());

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) die("cannot fork: " + errtext());
    if (pid == 0) {
        ::setpgid(0, 0);
        int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in < 0 || ::dup2(null_in, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) _exit(126);
        if (::chdir(workdir.c_str()) != 0) _exit(126);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), envp.data());
        std::fprintf(stderr, "golden_runner: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    outcome result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    bool reaped = false;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (open_pipes > 0 || !reaped) {
        if (!reaped) {
            pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
            if (r == pid) reaped = true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.trouble = "timed out after " + std::to_string(timeout_seconds) + " s; process group killed";
            break;
        }
        if (open_pipes == 0) {
            ::usleep(10000);
            continue;
        }
        int wait_ms = static_cast<int>(std::min<long long>(left.count(), reaped ? 1000 : 50));
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0 && errno != EINTR) die("poll: " + errtext());
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    // Whatever the run left running in its group goes now, so that nothing
    // changes the scratch directory while it is compared.
    ::kill(-pid, SIGKILL);
    if (!reaped) ::waitpid(pid, &wstatus, 0);
    for (pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);

    if (!result.trouble.empty()) {
        result.status = -1;
    } else if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = 128 + WTERMSIG(wstatus);
        result.trouble = std::string("killed by signal ") + std::to_string(WTERMSIG(wstatus)) + " (" +
                         strsignal(WTERMSIG(wstatus)) + ")";
    }
    return result;
}

// BASE with a layer's files laid over it and its absent paths taken out.
tree apply(tree base, const tree& over, const std::set<std::string>& absent) {
    for (const auto& [path, l] : over) base[path] = l;
    for (const std::string& path : absent) base.erase(path);
    return base;
}

// Compares and reports; true when everything matches.
bool compare(const expectation& want, const outcome& got, const tree& files) {
    bool same = true;
    if (!got.trouble.empty()) {
        std::printf("  the run %s\n", got.trouble.c_str());
        same = false;
    }
    if (want.out != got.out) {
        report_bytes("stdout", want.out, got.out);
        same = false;
    }
    if (want.err != got.err) {
        report_bytes("stderr", want.err, got.err);
        same = false;
    }
    if (want.status != got.status) {
        std::printf("  exit status: expected %d, got %d\n", want.status, got.status);
        same = false;
    }
    for (const auto& [path, l] : want.files) {
        auto it = files.find(path);
        if (it == files.end()) {
            std::printf("  file %s: missing (expected %s)\n", quoted(path).c_str(), describe_leaf(l).c_str());
            same = false;
        } else if (!(it->second == l)) {
            if (l.kind == leaf::file && it->second.kind == leaf::file) {
                report_bytes("file " + quoted(path), l.data, it->second.data);
            } else {
                std::printf("  file %s: expected %s, found %s\n", quoted(path).c_str(), describe_leaf(l).c_str(),
                            describe_leaf(it->second).c_str());
            }
            same = false;
        }
    }
    for (const auto& [path, l] : files) {
        if (!want.files.count(path)) {
            std::printf("  file %s: unexpected, %s\n", quoted(path).c_str(), describe_leaf(l).c_str());
            same = false;
        }
    }
    return same;
}

void store_text(const std::string& path, const std::optional<std::string>& text) {
    if (text) {
        write_file(path, *text);
    } else if (lexists(path)) {
        remove_tree(path);
    }
}

void store_files(const std::string& dir, const tree& files) {
    remove_tree(dir);
    for (const auto& [path, l] : files) store_leaf(dir + "/" + path, l);
}

void store_absent(const std::string& path, const std::optional<std::set<std::string>>& absent) {
    if (!absent) {
        store_text(path, std::nullopt);
        return;
    }
    std::string text;
    for (const std::string& p : *absent) text += p + "\n";
    write_file(path, text);
}

void remove_if_empty(const std::string& dir) {
    if (is_directory(dir) && list_dir(dir).empty()) ::rmdir(dir.c_str());
}

// The files of ACTUAL that BASE lacks or holds otherwise, and the paths of
// BASE that ACTUAL lacks.
std::pair<tree, std::set<std::string>> difference(const tree& base, const tree& actual) {
    tree changed;
    std::set<std::string> gone;
    for (const auto& [path, l] : actual) {
        auto it = base.find(path);
        if (it == base.end() || !(it->second == l)) changed[path] = l;
    }
    for (const auto& [path, l] : base)
        if (!actual.count(path)) gone.insert(path);
    return {changed, gone};
}

}  // namespace

int main(int argc, char** argv) {
    bool update = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--update") == 0)
            update = true;
        else
            positional.emplace_back(argv[i]);
    }
    if (positional.size() != 2) die("usage: golden_runner PROGRAM CASE_DIR [--update]");

    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) die("getcwd: " + errtext());
    // The name the program was given decides which expectations apply, so
    // the path is made absolute without resolving links.
    const std::string program = positional[0][0] == '/' ? positional[0] : std::string(cwd) + "/" + positional[0];
    if (::access(program.c_str(), X_OK) != 0) die(program + ": " + errtext());
    const std::string case_dir = absolute(positional[1]);
    const std::string program_name = program.substr(program.rfind('/') + 1) == "folio2" ? "folio2" : "folio";
    const bool second = program_name == "folio2";

    std::size_t last = case_dir.rfind('/');
    std::size_t prev = last == 0 ? std::string::npos : case_dir.rfind('/', last - 1);
    if (last == std::string::npos || prev == std::string::npos) die(case_dir + ": not a TOPIC/CASE directory");
    const std::string case_name = case_dir.substr(prev + 1);

    // The scratch directory, fresh for every run.
    const std::string scratch = std::string(cwd) + "/golden-scratch/" + program_name + "/" + case_name;
    remove_tree(scratch);
    make_dirs(scratch.substr(0, scratch.rfind('/')));
    if (is_directory(case_dir + "/in"))
        copy_tree(case_dir + "/in", scratch);
    else if (::mkdir(scratch.c_str(), 0755) != 0)
        die("cannot create " + scratch + ": " + errtext());
    const tree input = scan(scratch);

    // The run.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (var.rfind("FOLIO=", 0) != 0 && var.rfind("PROGRAM=", 0) != 0 && var.rfind("LC_ALL=", 0) != 0)
            env.push_back(var);
    }
    env.push_back("FOLIO=" + program);
    env.push_back("PROGRAM=" + program_name);
    env.push_back("LC_ALL=C");
    std::vector<std::string> command;
    if (lexists(case_dir + "/script")) {
        command = {"/bin/bash", case_dir + "/script"};
    } else {
        command = {program};
        if (auto args = read_file(case_dir + "/args"))
            for (const std::string& a : split_lines(*args)) command.push_back(a);
    }
    const outcome got = run(command, scratch, env);
    const tree files = scan(scratch);
    if (command[0] == "/bin/bash" && got.trouble.empty() && got.status == 77 && got.out.rfind("skip: ", 0) == 0) {
        std::printf("golden %s (%s) skipped: %s", case_name.c_str(), program_name.c_str(), got.out.c_str() + 6);
        return 77;
    }

    // The expectations: expect/, then for folio2 the overrides of expect.folio2/.
    const layer base = load_layer(case_dir + "/expect");
    const layer over = load_layer(case_dir + "/expect.folio2");
    const std::set<std::string> base_absent = base.absent.value_or(std::set<std::string>{});
    expectation want;
    want.out = base.out.value_or("");
    want.err = base.err.value_or("");
    want.status = base.status.value_or(0);
    want.files = apply(input, base.files, base_absent);
    if (second) {
        if (over.out) want.out = *over.out;
        if (over.err) want.err = *over.err;
        if (over.status) want.status = *over.status;
        tree both = apply(input, base.files, {});
        want.files = apply(both, over.files, over.absent.value_or(base_absent));
    }

    std::printf("golden %s (%s)\n", case_name.c_str(), program_name.c_str());
    bool same = compare(want, got, files);
    if (!update) {
        std::printf("%s\n", same ? "ok" : "FAILED");
        return same ? 0 : 1;
    }
    if (!got.trouble.empty()) die("not updating: the run " + got.trouble);

    if (!second) {
        const std::string dir = case_dir + "/expect";
        make_dirs(dir);
        store_text(dir + "/stdout", got.out.empty() ? std::nullopt : std::optional(got.out));
        store_text(dir + "/stderr", got.err.empty() ? std::nullopt : std::optional(got.err));
        store_text(dir + "/status", got.status == 0 ? std::nullopt : std::optional(std::to_string(got.status) + "\n"));
        auto [changed, gone] = difference(input, files);
        store_files(dir + "/files", changed);
        store_absent(dir + "/absent", gone.empty() ? std::nullopt : std::optional(gone));
        remove_if_empty(dir);
    } else {
        // Only what differs from folio's expectation is kept for folio2.
        const std::string dir = case_dir + "/expect.folio2";
        const std::string folio_out = base.out.value_or("");
        const std::string folio_err = base.err.value_or("");
        const int folio_status = base.status.value_or(0);
        make_dirs(dir);
        store_text(dir + "/stdout", got.out == folio_out ? std::nullopt : std::optional(got.out));
        store_text(dir + "/stderr", got.err == folio_err ? std::nullopt : std::optional(got.err));
        store_text(dir + "/status",
                   got.status == folio_status ? std::nullopt : std::optional(std::to_string(got.status) + "\n"));
        auto [changed, gone] = difference(apply(input, base.files, {}), files);
        store_files(dir + "/files", changed);
        store_absent(dir + "/absent", gone == base_absent ? std::nullopt : std::optional(gone));
        remove_if_empty(dir);
    }
    std::printf("updated\n");
    return 0;
}
