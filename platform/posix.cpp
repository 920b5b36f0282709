// POSIX host layer: raw reads and writes, opening files, anonymous temporary
// files, the host side of replacing a manual (names, links, staging files,
// metadata), the console and signal cleanup; the buffered stream and the
// replacing policy are shared (buffered.cpp, replacing.cpp).
// The reading rules that differ between the programs live in the rules files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "stream.h"

namespace platform {

namespace {


// The staging file of the manual being written, kept where a signal handler
// can reach it without allocating: its directory and its name there.
char pending_staging[NAME_MAX + 1];
int pending_directory = -1;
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

void host_register_staging(const replace_target& t, const std::string& staging) {
    std::size_t slash = staging.rfind('/');
    std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    if (staging.size() - from >= sizeof pending_staging) return;
    std::memcpy(pending_staging, staging.c_str() + from, staging.size() - from + 1);
    pending_directory = static_cast<int>(t.directory_file);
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

bool host_empty(stream& s) {
    int r;
    do r = ::ftruncate(s.fd, 0);
    while (r != 0 && errno == EINTR);
    return r == 0 && ::lseek(s.fd, 0, SEEK_SET) == 0;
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
    // The system copies inside itself by sharing the blocks only where the
    // two offsets lie at the same place within a page; elsewhere it copies
    // page by page, each written in two parts into pages of the smallest
    // size, which costs more than the ordinary read and write.
    static const long page = ::sysconf(_SC_PAGESIZE);
    off_t to_at = ::lseek(to.fd, 0, SEEK_CUR);
    if (to_at < 0) {
        to.no_fast_copy = true;  // a pipe or a device: no place to line up
        return 0;
    }
    if (page > 0 && (static_cast<std::uint64_t>(to_at) - offset) % static_cast<std::uint64_t>(page) != 0) return 0;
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

// The descriptor of this process that PATH, a link of the proc file system,
// names (/proc/self/fd/N, which /dev/fd/N and /dev/stdout reach), or -1.
int own_descriptor(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return -1;
    long n = 0;
    for (std::size_t i = slash + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || n > INT_MAX / 10) return -1;
        n = n * 10 + (path[i] - '0');
    }
    struct stat dir, own;
    if (::stat(directory_of(path).c_str(), &dir) != 0) return -1;
    for (const char* mine : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        if (::stat(mine, &own) == 0 && own.st_dev == dir.st_dev && own.st_ino == dir.st_ino)
            return ::fcntl(static_cast<int>(n), F_GETFD) != -1 ? static_cast<int>(n) : -1;
    }
    return -1;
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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name of PATH within its directory.
const char* name_in_directory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The directory beside T's path, held from now on.
bool hold_directory(replace_target& t) {
    if (t.directory_file != no_host_file) return true;
    int fd = ::open(directory_of(t.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    t.directory_file = fd;
    return true;
}

// In a sticky directory that anyone may write to, a FIFO or device that
// another user put under the manual's name would take the manual: it is
// refused, as the system refuses it where it protects such files.
bool planted_by_another(const std::string& path, const struct stat& st) {
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
    struct stat dir;
    if (::stat(directory_of(path).c_str(), &dir) != 0) return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
    return st.st_uid != ::geteuid() && st.st_uid != dir.st_uid;
}

// While the manual goes to the console's own file, the console's text
// would land among its bytes: it goes to standard error, or nowhere when
// that is the same file too.
void move_console_off(stream& s) {
    struct stat manual, out, err;
    if (::fstat(s.fd, &manual) != 0 || ::fstat(1, &out) != 0 || !same_file(manual, out)) return;
    bool error_too = ::fstat(2, &err) == 0 && same_file(manual, err);
    console_move(error_too ? -1 : 2);
    s.console_moved = true;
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
        t.descriptor = own_descriptor(t.path);
        return true;
    }
    classify(t);
    return true;
}

bool host_may_replace(replace_target& t) {
    // The old manual is held open from here on: its metadata is taken from
    // it, and only it is replaced at the commit. Opening it for writing is
    // also the test that the process may replace it.
    if (!hold_directory(t)) return false;
    int fd;
    do fd = ::openat(static_cast<int>(t.directory_file), name_in_directory(t.path),
                     O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    t.old_file = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        // Something else took the name since it was looked at.
        errno = name_changed;
        return false;
    }
    t.mode = st.st_mode & 07777;
    t.owner = st.st_uid;
    t.group = st.st_gid;
    t.old_id.device = static_cast<std::uint64_t>(st.st_dev);
    t.old_id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

stream* host_open_direct(replace_target& t, bool& regular) {
    regular = false;
    int fd = -1;
    if (t.descriptor >= 0) {
        // One of the run's own descriptors is written through itself: at
        // its offset, in its mode (appending stays appending), with nothing
        // truncated. One not open for writing is reached by its name.
        int flags = ::fcntl(t.descriptor, F_GETFL);
        if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) {
            fd = ::fcntl(t.descriptor, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) return nullptr;
        }
    }
    if (fd < 0) {
        struct stat before;
        bool seen = ::stat(t.path.c_str(), &before) == 0;
        if (seen && planted_by_another(t.path, before)) {
            errno = EACCES;
            return nullptr;
        }
        do fd = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        struct stat opened;
        if (seen && (::fstat(fd, &opened) != 0 || !same_file(before, opened))) {
            // Swapped between the look and the open.
            ::close(fd);
            errno = name_changed;
            return nullptr;
        }
    }
    stream* s = make_stream(fd, true, false, true);
    if (s) move_console_off(*s);
    return s;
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

namespace {
// Random letters for a staging name: unpredictable where the system has
// randomness to give, and different at every call in any case.
void fill_random(char* at, std::size_t count) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t state = 0;
    unsigned char noise[8] = {};
    if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t t = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
        std::memcpy(noise, &t, sizeof noise);
    }
    std::uint64_t mixed;
    std::memcpy(&mixed, noise, sizeof mixed);
    state = (state ^ mixed) * 0x9e3779b97f4a7c15ull + 1;
    std::uint64_t bits = state;
    for (std::size_t i = 0; i < count; ++i) {
        bits ^= bits >> 29;
        bits *= 0xbf58476d1ce4e5b9ull;
        bits ^= bits >> 32;
        at[i] = letters[bits % 62];
    }
}
}  // namespace

namespace {
// Gives the unnamed file FD the name NAME in the directory DIR, where no
// file has it: a link is never made over a name that exists, nor through a
// symbolic link. 0, or -1 with errno set.
int name_unnamed(int fd, int dir, const char* name) {
    // The file's own entry in /proc, which any process may link from; where
    // /proc is missing, the descriptor itself, which newer systems allow.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", dir, name, AT_EMPTY_PATH);
}
}  // namespace

bool host_create_staging(std::string& pattern, replace_target& t, host_file& file) {
    if (!hold_directory(t)) return false;
    // Made in the directory held, exclusively, under a fresh name each try.
    const int dir = static_cast<int>(t.directory_file);
    char* name = pattern.data() + (name_in_directory(pattern) - pattern.c_str());
    char* letters = pattern.data() + pattern.size() - 6;
    // First made unnamed there, then named. A file system without a journal
    // (ext4's, say) gives a file created under a name none of the files freed
    // in the last minutes, and looks at each of them in turn to pass it over:
    // after a run of manuals that costs far more than the rest of a small
    // manual. An unnamed file is not kept from them. Where the system makes
    // no unnamed file, or cannot name one, the file is created under its
    // name.
    int fd;
    do fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fill_random(letters, 6);
            if (name_unnamed(fd, dir, name) == 0) {
                file = fd;
                return true;
            }
            if (errno != EEXIST && errno != EINTR) break;
        }
        ::close(fd);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(letters, 6);
        fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file = fd;
            return true;
        }
        if (errno != EEXIST && errno != EINTR) return false;
    }
    errno = EEXIST;
    return false;
}

stream* host_stream_of(host_file file) { return make_stream(static_cast<int>(file), true, true, true); }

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
    stream* s = make_stream(fd, text, true, true);
    if (s) s->in_buffer = true;
    // Kept for identify(), asked for every argument that uses the file.
    struct stat st;
    if (s && ::fstat(fd, &st) == 0) {
        s->id.device = static_cast<std::uint64_t>(st.st_dev);
        s->id.inode = static_cast<std::uint64_t>(st.st_ino);
        s->id_known = true;
    }
    return s;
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

// Copies every extended attribute of the file FROM (ACLs included) to FD,
// as far as the process may: 0, or the error number of what could not be
// read, or of an access ACL that could not be copied.
int copy_attributes(int from, int fd) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;  // a file system without them has none
    if (size == 0) return 0;
    char* names = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!names) return ENOMEM;
    size = ::flistxattr(from, names, static_cast<std::size_t>(size));
    int lost = size < 0 ? errno : 0;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        ssize_t n = ::fgetxattr(from, name, nullptr, 0);
        void* value = n > 0 ? std::malloc(static_cast<std::size_t>(n)) : nullptr;
        if (n > 0 && !value) errno = ENOMEM;
        if (value) n = ::fgetxattr(from, name, value, static_cast<std::size_t>(n));
        bool read = n >= 0 && (n == 0 || value);
        int e = read ? 0 : errno;
        bool copied = read && ::fsetxattr(fd, name, value, static_cast<std::size_t>(n), 0) == 0;
        if (!copied && std::strcmp(name, "system.posix_acl_access") == 0 && !lost) lost = read ? errno : e;
        std::free(value);
    }
    std::free(names);
    return lost;
}

}  // namespace

// What the old manual had that the new one keeps: its permission bits, its
// owner and group where the process may set them, and its extended
// attributes, all from the old manual as the run found it. No access
// widens: a group that cannot be kept loses its bits, and attributes that
// cannot be read, or an ACL that cannot be copied, take the group's and
// others' bits with them.
bool host_keep_metadata(stream& s) {
    const replace_target& t = s.target;
    unsigned mode = t.mode;
    if (t.exists && t.old_file != no_host_file) {
        // Attributes first, while the process still owns the new file. The
        // group bits of a file with an ACL are its mask, which without the
        // ACL would open the file to the whole group.
        if (int lost = copy_attributes(static_cast<int>(t.old_file), s.fd)) {
            if (mode & 077u) s.narrowed = lost;
            mode &= ~077u;
        }
        if (::fchown(s.fd, t.owner, t.group) != 0) {
            mode &= ~static_cast<unsigned>(S_ISUID);
            if (::fchown(s.fd, static_cast<uid_t>(-1), t.group) != 0) mode &= ~static_cast<unsigned>(S_ISGID | S_IRWXG);
        }
    }
    return ::fchmod(s.fd, mode) == 0;
}

bool host_sync(stream& s) {
    for (;;) {
        if (::fdatasync(s.fd) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int host_close(stream& s) { return ::close(s.fd); }

bool host_rename_over(const replace_target& t, const std::string& staging) {
    int dir = static_cast<int>(t.directory_file);
    const char* from = name_in_directory(staging);
    const char* to = name_in_directory(t.path);
    if (t.old_file != no_host_file) {
        // Only the old manual the run began with is replaced.
        struct stat now;
        if (::fstatat(dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != t.old_id.device ||
            now.st_ino != t.old_id.inode) {
            errno = name_changed;
            return false;
        }
        return ::renameat(dir, from, dir, to) == 0;
    }
    // A name that was free is taken only while it still is.
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        errno = name_changed;
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse to replace: the name is looked at first.
    struct stat now;
    if (::fstatat(dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = name_changed;
        return false;
    }
    return ::renameat(dir, from, dir, to) == 0;
}

void host_remove(const replace_target& t, const std::string& staging) {
    ::unlinkat(static_cast<int>(t.directory_file), name_in_directory(staging), 0);
}

void host_release(replace_target& t) {
    if (t.old_file != no_host_file) ::close(static_cast<int>(t.old_file));
    if (t.directory_file != no_host_file) ::close(static_cast<int>(t.directory_file));
    t.old_file = t.directory_file = no_host_file;
}

int file_number(stream* s) { return s ? s->fd : -1; }

void discard(int file, std::uint64_t offset, std::uint64_t length) {
    if (file < 0 || length == 0) return;
    // The space goes back at once, and pages not yet written never will be.
    ::fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(length));
}

int rewind(stream* s) {
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (rewind_in_buffer(*s)) return 0;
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

const char* describe(int error_number) {
    if (error_number == name_changed) return name_changed_text;
    return std::strerror(error_number);
}

namespace {
void on_fatal_signal(int sig) {
    if (staging_registered) ::unlinkat(pending_directory, pending_staging, 0);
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

bool console_is_terminal() { return ::isatty(1) == 1; }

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
