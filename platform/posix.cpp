// POSIX host layer: raw reads and writes, opening files, anonymous temporary
// files, the host side of replacing a manual (names, links, staging files,
// metadata), the console and signal cleanup; the buffered stream and the
// replacing policy are shared (buffered.cpp, replacing.cpp).
// The reading rules that differ between the programs live in the rules files.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stream.h"

namespace platform {

namespace {


// The staging file of the manual being written, kept where a signal handler
// can reach it without allocating.
char pending_staging[PATH_MAX + 64];
volatile sig_atomic_t staging_registered = 0;

bool write_all(int fd, const unsigned char* p, std::size_t n, int& err) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

void host_register_staging(const std::string& path) {
    if (path.size() >= sizeof pending_staging) return;
    std::memcpy(pending_staging, path.c_str(), path.size() + 1);
    staging_registered = 1;
}

void host_unregister_staging() { staging_registered = 0; }

bool host_write(stream& s, const unsigned char* p, std::size_t n) { return write_all(s.fd, p, n, s.err); }

void host_write_at_once(stream& s, const unsigned char* p, std::size_t n) {
    // A file that poll finds writable takes PIPE_BUF bytes in one write
    // without waiting, a pipe too; a regular file or a terminal is always
    // found so. One write, and none at all where the file cannot take them.
    struct pollfd out {};
    out.fd = s.fd;
    out.events = POLLOUT;
    if (::poll(&out, 1, 0) != 1 || !(out.revents & POLLOUT) || (out.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return;
    ssize_t written = ::write(s.fd, p, n < PIPE_BUF ? n : PIPE_BUF);
    (void)written;
}

long host_read(stream& s, unsigned char* to, std::size_t room) {
    for (;;) {
        ssize_t r = ::read(s.fd, to, room);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) continue;
        s.err = errno;
        return -1;
    }
}

long host_read_at(stream& s, std::uint64_t offset, unsigned char* to, std::size_t room) {
    for (;;) {
        ssize_t r = ::pread(s.fd, to, room, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) continue;
        s.err = errno;
        return -1;
    }
}

long host_copy(stream& to, stream& from, std::uint64_t offset, std::size_t n) {
    if (to.no_fast_copy) return 0;
    loff_t at = static_cast<loff_t>(offset);
    for (;;) {
        ssize_t r = ::copy_file_range(from.fd, &at, to.fd, nullptr, n, 0);
        if (r > 0) return static_cast<long>(r);
        if (r < 0 && errno == EINTR) continue;
        // Files this call cannot join (another file system, a device, a
        // pipe) take the ordinary way from now on; any other failure is
        // met again there and reported for the file it belongs to.
        if (r == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EBADF || errno == EPERM || errno == ETXTBSY)
            to.no_fast_copy = true;
        return 0;
    }
}

namespace {

stream* make_stream(int fd, bool text, bool readable, bool writable) {
    stream* s = new (std::nothrow) stream;
    if (!s) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    s->fd = fd;
    s->text = text;
    s->readable = readable;
    s->writable = writable;
    s->reading_mode = readable && !writable;
    return s;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file system type of /proc, as statfs reports it.
constexpr long proc_file_system = 0x9fa0;

// Follows the symbolic links at the end of PATH by hand, so that a dangling
// link still names the file to be created at its end. A link is followed
// only where the system itself would follow it: each is first opened
// through, so that the kernel's protections of links in sticky directories
// still apply. A link of the proc file system (/proc/self/fd/N, which
// /dev/stdout and /dev/fd/N reach) names an open file, not a path: PATH
// stays at it and THROUGH_DESCRIPTOR is set.
bool resolve_links(std::string& path, bool& through_descriptor) {
    through_descriptor = false;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        struct statfs fs;
        if (::statfs(directory_of(path).c_str(), &fs) == 0 && fs.f_type == proc_file_system) {
            through_descriptor = true;
            return true;
        }
        int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (probe >= 0)
            ::close(probe);
        else if (errno != ENOENT)
            return false;  // refused (a protected link), a loop, ...
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return false;
        target[n] = 0;
        if (target[0] == '/')
            path = target;
        else
            path = directory_of(path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

// What PATH reaches: nothing, a directory, a regular file or something
// else; the mode, owner and group the new manual takes from it.
void classify(replace_target& t) {
    struct stat st;
    t.exists = ::stat(t.path.c_str(), &st) == 0;
    t.directory = t.exists && S_ISDIR(st.st_mode);
    t.direct = t.exists && !t.directory && !S_ISREG(st.st_mode);
    if (t.exists) {
        t.mode = st.st_mode & 07777;
        t.owner = st.st_uid;
        t.group = st.st_gid;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        t.mode = 0666 & ~mask;
    }
}

}  // namespace

bool host_classify(const char* name, replace_target& t) {
    t.path = name;
    classify(t);
    return true;
}

bool host_follow_links(replace_target& t) {
    bool through_descriptor;
    if (!resolve_links(t.path, through_descriptor)) return false;
    if (through_descriptor) {
        // Written through the name, as the open file it reaches.
        t.exists = t.direct = true;
        t.directory = false;
        return true;
    }
    classify(t);
    return true;
}

bool host_may_replace(const replace_target& t) {
    int probe = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

stream* host_open_direct(const replace_target& t, bool& regular) {
    regular = false;
    int fd;
    do fd = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return make_stream(fd, true, false, true);
}

const char host_separators[] = "/";
const char host_current_directory[] = "./";

std::size_t name_room(const std::string& beside) {
    // The directory itself: "dir" of "dir/", "/" of "/".
    std::string dir = beside.size() > 1 ? beside.substr(0, beside.size() - 1) : beside;
    long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
}

void host_cut_name(std::string& base, std::size_t most) {
    if (base.size() > most) base.resize(most);
}

bool host_create_staging(std::string& pattern, const replace_target&, host_file& file) {
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    file = fd;
    return true;
}

stream* host_stream_of(host_file file) { return make_stream(static_cast<int>(file), true, false, true); }

stream* open(const char* name, const char* mode, int share) {
    (void)share;  // no sharing modes here: others may always read and write
    bool text = !std::strchr(mode, 'b');
    int flags;
    bool readable = false, writable = false;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            readable = true;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            writable = true;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            writable = true;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    if (std::strchr(mode, '+')) {
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        readable = writable = true;
    }
    int fd;
    do fd = ::open(apply_name_rule(name), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    bool examined = false;
    if (readable && !writable) {
        // A directory opens for reading on POSIX, but it is no text file.
        examined = ::fstat(fd, &st) == 0;
        if (examined && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return nullptr;
        }
    }
    stream* s = make_stream(fd, text, readable, writable);
    if (s && examined) {
        // Kept for identify(), which every source asks for at once.
        s->id.device = static_cast<std::uint64_t>(st.st_dev);
        s->id.inode = static_cast<std::uint64_t>(st.st_ino);
        s->id_known = true;
        // A size of 0 promises nothing: the files of /proc and the like
        // report it and hold text all the same, so only a positive size
        // lets a short read end the file.
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            s->sized = true;
            s->size_at_open = static_cast<std::uint64_t>(st.st_size);
        }
    }
    return s;
}

namespace {
stream* open_temporary_as(bool text) {
    // Unnamed from the start where the file system allows it; otherwise
    // named only for the moment between creation and unlink.
    int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        const char* dirs[] = {".", "/tmp"};
        for (const char* dir : dirs) {
            std::string name = std::string(dir) + "/.folio-XXXXXX.tmp";
            fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
            if (fd >= 0) {
                ::unlink(name.c_str());
                break;
            }
        }
        if (fd < 0) {
            fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0) return nullptr;
        }
    }
    return make_stream(fd, text, true, true);
}
}  // namespace

stream* open_temporary(bool text) {
    try {
        return open_temporary_as(text);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

namespace {

// Copies every extended attribute of FROM (ACLs included) to FD, as far as
// the process may; false when an access ACL was there and could not be.
bool copy_attributes(const char* from, int fd) {
    ssize_t size = ::listxattr(from, nullptr, 0);
    if (size <= 0) return true;  // none, or a file system without them
    // Attributes that cannot be listed may hold an ACL.
    char* names = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!names) return false;
    size = ::listxattr(from, names, static_cast<std::size_t>(size));
    bool acl_kept = size >= 0;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        ssize_t n = ::getxattr(from, name, nullptr, 0);
        void* value = n > 0 ? std::malloc(static_cast<std::size_t>(n)) : nullptr;
        if (value) n = ::getxattr(from, name, value, static_cast<std::size_t>(n));
        bool copied = n >= 0 && (n == 0 || value) && ::fsetxattr(fd, name, value, static_cast<std::size_t>(n), 0) == 0;
        if (!copied && std::strcmp(name, "system.posix_acl_access") == 0) acl_kept = false;
        std::free(value);
    }
    std::free(names);
    return acl_kept;
}

// What the old manual had that the new one keeps: its permission bits, its
// owner and group where the process may set them, and its extended
// attributes. No access widens: a group that cannot be kept loses its bits,
// and an ACL that cannot be copied takes the group's and others' with it.
}  // namespace

bool host_keep_metadata(stream& s) {
    const replace_target& t = s.target;
    unsigned mode = t.mode;
    if (t.exists) {
        // Attributes first, while the process still owns the new file. The
        // group bits of a file with an ACL are its mask, which without the
        // ACL would open the file to the whole group.
        if (!copy_attributes(t.path.c_str(), s.fd)) mode &= ~077u;
        if (::fchown(s.fd, t.owner, t.group) != 0) {
            mode &= ~static_cast<unsigned>(S_ISUID);
            if (::fchown(s.fd, static_cast<uid_t>(-1), t.group) != 0) mode &= ~static_cast<unsigned>(S_ISGID | S_IRWXG);
        }
    }
    return ::fchmod(s.fd, mode) == 0;
}

int host_close(stream& s) { return ::close(s.fd); }

bool host_rename_over(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void host_remove(const std::string& path) { ::unlink(path.c_str()); }


int file_number(stream* s) { return s ? s->fd : -1; }

void discard(stream* s, std::uint64_t offset, std::uint64_t length) {
    if (!s || length == 0) return;
    // The space goes back at once, and pages not yet written never will be.
    ::fallocate(s->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(length));
}

int rewind(stream* s) {
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (!flush_pending(*s)) {
        errno = s->err;
        return -1;
    }
    if (::lseek(s->fd, 0, SEEK_SET) < 0) {
        s->err = errno;
        return -1;
    }
    s->pos = s->len = 0;
    s->clean_to = 0;
    s->bytes_read = 0;
    s->at_end = false;
    s->hard_end = false;
    s->reading_mode = s->readable;
    return 0;
}

bool identify(stream* s, file_id& id) {
    if (s && s->id_known) {
        id = s->id;
        return true;
    }
    struct stat st;
    if (!s || ::fstat(s->fd, &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

const char* describe(int error_number) { return std::strerror(error_number); }

namespace {
void on_fatal_signal(int sig) {
    if (staging_registered) ::unlink(pending_staging);
    console_last_words();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}
}  // namespace

bool console_unwatched() {
    struct stat out, null;
    if (::fstat(1, &out) != 0) return false;
    if (S_ISREG(out.st_mode)) return true;
    return S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev;
}

namespace {
sigset_t held_from;  // the mask before hold_signals()
}  // namespace

void hold_signals() {
    sigset_t cleanup;
    sigemptyset(&cleanup);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&cleanup, sig);
    ::pthread_sigmask(SIG_BLOCK, &cleanup, &held_from);
}

void release_signals() { ::pthread_sigmask(SIG_SETMASK, &held_from, nullptr); }

int processors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

void start_up() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal ignored at start (nohup, a background job) stays ignored:
        // whoever started the run asked for it to go on.
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    // Failed writes are reported and the manual abandoned, so these two
    // signals must become errors rather than kill the run mid-file.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
