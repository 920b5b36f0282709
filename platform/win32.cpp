// Windows host layer: the counterpart of posix.cpp over the same stream
// record. Files are opened untranslated at the system level; line-end
// translation, the reading rules (in the rules files) and the error texts are
// this layer's own, so manuals, console bytes and diagnostics match the POSIX
// build. Names are UTF-8 inside the program and UTF-16 at the system calls.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#define NOGDI
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "stream.h"

int run_folio(int argc, char** argv);

namespace platform {

namespace {

constexpr int max_text_name = 32768;  // the longest path the wide calls accept

// The staging file of the manual being written, kept where the console
// handler (which runs on a thread of its own) can reach it without allocating.
wchar_t pending_staging[max_text_name + 64];
volatile LONG staging_registered = 0;

// The console's output code page, restored at exit when the program changed it.
UINT saved_output_cp = 0;

// --- errors ---------------------------------------------------------------

// The system's error code as the errno value a POSIX host reports for the
// same situation; describe() then gives the same text on both hosts.
int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_NO_MORE_FILES:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_DELETE_PENDING:
        case ERROR_CURRENT_DIRECTORY:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_TARGET_HANDLE:
        case ERROR_DIRECT_ACCESS_HANDLE:
            return EBADF;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NOT_ENOUGH_QUOTA:
            return ENOMEM;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return EPIPE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_SEEK_ON_DEVICE:
            return ESPIPE;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
            return EIO;
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST:
            return ENXIO;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        default:
            return EINVAL;
    }
}

void set_errno_from(DWORD code) { errno = errno_of(code); }

// --- names ------------------------------------------------------------------

std::wstring widen(const char* text, std::size_t n, UINT code_page, DWORD flags) {
    if (n == 0) return std::wstring();
    int len = MultiByteToWideChar(code_page, flags, text, static_cast<int>(n), nullptr, 0);
    if (len <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(len), L'\0');
    MultiByteToWideChar(code_page, flags, text, static_cast<int>(n), w.data(), len);
    return w;
}

// Names are UTF-8; a source written in the system's legacy code page still
// names its files correctly when its bytes are no valid UTF-8.
bool name_to_wide(const char* name, std::wstring& out) {
    std::size_t n = std::strlen(name);
    if (n >= static_cast<std::size_t>(max_text_name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    out = widen(name, n, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (out.empty() && n) out = widen(name, n, CP_ACP, 0);
    if (out.empty() && n) {
        errno = EINVAL;
        return false;
    }
    return true;
}

std::string narrow(const wchar_t* text) {
    int len = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (len <= 1) return std::string();
    std::string s(static_cast<std::size_t>(len - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), len, nullptr, nullptr);
    return s;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$ and CONOUT$, with or without an
// extension: names that reach a device wherever they stand.
bool is_device_name(const std::wstring& path) {
    std::size_t start = path.find_last_of(L"\\/:");
    std::wstring base = path.substr(start == std::wstring::npos ? 0 : start + 1);
    std::size_t dot = base.find(L'.');
    if (dot != std::wstring::npos) base.resize(dot);
    while (!base.empty() && (base.back() == L' ' || base.back() == L':')) base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

// Whether W reaches the system as it stands: an empty name, a device name,
// a path already in the system's own namespaces ("\\?\", "\\.\"), or a
// drive-relative name ("C:file"), which depends on that drive's own current
// directory, which only the system knows.
bool goes_as_given(const std::wstring& w) {
    if (w.empty() || is_device_name(w)) return true;
    for (const wchar_t* space : {L"\\\\?\\", L"\\\\.\\", L"//?/", L"//./"})
        if (w.rfind(space, 0) == 0) return true;
    return w.size() >= 2 && w[1] == L':' && (w.size() == 2 || !is_separator(w[2]));
}

// Cuts the absolute path P into its ROOT, "C:" or "UNC\server\share" (empty
// for "\dir\file"), and the REST behind it.
void split_absolute(const std::wstring& p, std::wstring& root, std::wstring& rest) {
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        // \\server\share\rest
        std::size_t i = 2;
        std::size_t server_end = i;
        while (server_end < p.size() && !is_separator(p[server_end])) ++server_end;
        std::size_t share_end = server_end + 1;
        while (share_end < p.size() && !is_separator(p[share_end])) ++share_end;
        root = L"UNC\\" + p.substr(i, server_end - i);
        if (server_end < p.size()) root += L"\\" + p.substr(server_end + 1, share_end - server_end - 1);
        rest = share_end < p.size() ? p.substr(share_end) : std::wstring();
    } else if (p.size() >= 2 && p[1] == L':') {
        root = p.substr(0, 2);
        rest = p.substr(2);
    } else {
        root.clear();
        rest = p;
    }
}

// The current directory into CWD, as an ordinary absolute path (without a
// "\\?\" or "\\?\UNC\" head); false, errno set, when the system gives none.
bool current_directory(std::wstring& cwd) {
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    cwd.assign(need, L'\0');
    DWORD got = GetCurrentDirectoryW(need, cwd.data());
    if (got == 0 || got >= need) {
        set_errno_from(GetLastError());
        return false;
    }
    cwd.resize(got);
    if (cwd.rfind(L"\\\\?\\UNC\\", 0) == 0)
        cwd = L"\\\\" + cwd.substr(8);
    else if (cwd.rfind(L"\\\\?\\", 0) == 0)
        cwd = cwd.substr(4);
    return true;
}

// The drive of the current directory ("C:") into ROOT; false when the
// current directory is on none.
bool current_drive(std::wstring& root) {
    wchar_t cwd[MAX_PATH + 1];
    DWORD got = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    if (got < 2 || cwd[1] != L':') return false;
    root.assign(cwd, 2);
    return true;
}

// The names of REST's parts into PARTS, each "." left out and each ".."
// taking back the name before it; false, errno ENAMETOOLONG, when a name
// left is longer than a directory entry can hold (255).
bool path_parts(const std::wstring& rest, std::vector<std::wstring>& parts) {
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !is_separator(rest[j])) ++j;
        std::wstring part = rest.substr(i, j - i);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        i = j;
    }
    for (const std::wstring& part : parts) {
        if (part.size() > 255) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    return true;
}

// The path handed to the system. Ordinary names become absolute "\\?\"
// paths, so that trailing blanks and dots survive (the system would strip
// them) and long paths work; device names and paths already in the
// system's own namespaces go as they are.
bool system_path(const char* name, std::wstring& out) {
    std::wstring w;
    if (!name_to_wide(name, w)) return false;
    if (goes_as_given(w)) {
        out = w;
        return true;
    }
    std::wstring root;  // "C:" or "UNC\server\share"
    std::wstring rest;
    if (is_separator(w[0]) || (w.size() >= 2 && w[1] == L':')) {
        split_absolute(w, root, rest);
    } else {
        std::wstring cwd;
        if (!current_directory(cwd)) return false;
        split_absolute(cwd + L"\\" + w, root, rest);
    }
    // "\dir\file": the root of the current directory's drive; on no drive,
    // the name is the system's to resolve.
    if (root.empty() && !current_drive(root)) {
        out = w;
        return true;
    }
    std::vector<std::wstring> parts;
    if (!path_parts(rest, parts)) return false;
    out = L"\\\\?\\" + root;
    for (const std::wstring& part : parts) out += L"\\" + part;
    if (parts.empty() || is_separator(w.back())) out += L"\\";
    return true;
}

// A path that the system cannot find: "Not a directory" when a leading part
// of it exists as a file, as on POSIX, else "No such file or directory".
int missing_path_errno(const std::wstring& path) {
    std::size_t start = path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
    for (std::size_t i = start; i < path.size(); ++i) {
        if (path[i] != L'\\' || i == 0 || path[i - 1] == L':') continue;
        DWORD a = GetFileAttributesW(path.substr(0, i).c_str());
        if (a == INVALID_FILE_ATTRIBUTES) break;
        if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
    }
    return ENOENT;
}

// errno for a failed open of PATH, refined where the system's code says less
// than a POSIX host would. A name the system cannot hold names no existing
// file, but it cannot be created either.
void set_open_errno(const std::wstring& path, DWORD code, bool creating = false) {
    if (code == ERROR_ACCESS_DENIED) {
        DWORD a = GetFileAttributesW(path.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return;
        }
    }
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_DIRECTORY ||
        (code == ERROR_INVALID_NAME && !creating)) {
        errno = missing_path_errno(path);
        return;
    }
    set_errno_from(code);
}

// --- buffered streams -------------------------------------------------------

HANDLE handle_of(const stream& s) {
    if (s.console) return GetStdHandle(s.fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (s.fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(s.fd));
}

bool write_all(HANDLE h, const unsigned char* p, std::size_t n, int& err) {
    while (n > 0) {
        DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr)) {
            err = errno_of(GetLastError());
            return false;
        }
        if (done == 0) {
            err = EIO;
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}

}  // namespace

bool host_write(stream& s, const unsigned char* p, std::size_t n) { return write_all(handle_of(s), p, n, s.err); }

void host_write_at_once(stream& s, const unsigned char* p, std::size_t n) {
    // A disk file or a console takes the bytes at once; how much a pipe has
    // room for cannot be learnt, and a full one that no one reads would hold
    // the handler, and the run, for ever: it gets nothing.
    HANDLE h = handle_of(s);
    DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) return;
    DWORD done = 0;
    WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr);
}

long host_read(stream& s, unsigned char* to, std::size_t room) {
    DWORD want = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!ReadFile(handle_of(s), to, want, &got, nullptr)) {
        DWORD code = GetLastError();
        // A pipe whose writer has gone is at its end, as on POSIX.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        s.err = errno_of(code);
        return -1;
    }
    return static_cast<long>(got);
}

long host_read_at(stream& s, std::uint64_t offset, unsigned char* to, std::size_t room) {
    DWORD want = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    DWORD got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!ReadFile(handle_of(s), to, want, &got, &at)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        s.err = errno_of(code);
        return -1;
    }
    return static_cast<long>(got);
}

// The copy goes through the buffer: no copy inside the system is used here.
long host_copy(stream& to, stream&, std::uint64_t, std::size_t) {
    to.no_fast_copy = true;
    return 0;
}

namespace {

// Wraps an open system handle in a C runtime file number and a stream.
stream* make_stream(HANDLE h, bool text, bool readable, bool writable) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (writable ? 0 : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    stream* s = new (std::nothrow) stream;
    if (!s) {
        _close(fd);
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

// Random letters for the names of staging and temporary files.
void fill_random(std::wstring& name, std::size_t at, std::size_t count) {
    static unsigned long long state = 0;
    if (state == 0) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        state = static_cast<unsigned long long>(now.QuadPart) ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                0x9e3779b97f4a7c15ull;
    }
    static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        name[at + i] = letters[state % 62];
    }
}

// Creates a new file named PATTERN with its last COUNT characters before
// SUFFIX_LEN replaced by random letters; PATTERN receives the name used.
HANDLE create_unique(std::wstring& pattern, std::size_t count, std::size_t suffix_len, DWORD access, DWORD share,
                     DWORD flags) {
    std::size_t at = pattern.size() - suffix_len - count;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(pattern, at, count);
        HANDLE h = CreateFileW(pattern.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            SetLastError(code);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Marks an open file for deletion when its last handle closes, or takes the
// mark back. A file so marked cannot outlive the process, however it ends.
bool set_delete_pending(HANDLE h, bool pending) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = pending ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

BOOL WINAPI on_console_event(DWORD event) {
    // An interrupted run must not leave its staging file beside the manual.
    if (InterlockedCompareExchange(&staging_registered, 0, 0)) DeleteFileW(pending_staging);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) console_last_words();
    if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
    // Ctrl-C and Ctrl-Break end the run with the system's status for an
    // interrupted program; closing the console or logging off is left to
    // the system's own handling.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return FALSE;
}

void restore_console() {
    if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
}

}  // namespace

stream* open(const char* name, const char* mode, int share) {
    bool text = !std::strchr(mode, 'b');
    DWORD access = 0;
    DWORD disposition = 0;
    bool readable = false, writable = false, truncate = false;
    switch (mode[0]) {
        case 'r':
            access = GENERIC_READ;
            disposition = OPEN_EXISTING;
            readable = true;
            break;
        case 'w':
            access = GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            truncate = true;
            writable = true;
            break;
        case 'a':
            // Without FILE_WRITE_DATA every write lands at the end of the file.
            access = FILE_GENERIC_WRITE & ~static_cast<DWORD>(FILE_WRITE_DATA);
            disposition = OPEN_ALWAYS;
            writable = true;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    if (std::strchr(mode, '+')) {
        access |= GENERIC_READ | (mode[0] == 'a' ? 0 : GENERIC_WRITE);
        if (mode[0] == 'a') access |= FILE_GENERIC_WRITE & ~static_cast<DWORD>(FILE_WRITE_DATA);
        readable = writable = true;
    }
    // The sharing values of the C runtime: deny read/write (16), write (32),
    // read (48), none (64).
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (share == 16)
        sharing = 0;
    else if (share == 32)
        sharing = FILE_SHARE_READ;
    else if (share == 48)
        sharing = FILE_SHARE_WRITE;
    std::wstring path;
    if (!system_path(apply_name_rule(name), path)) return nullptr;
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    HANDLE h = CreateFileW(path.c_str(), access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_open_errno(path, GetLastError(), disposition != OPEN_EXISTING);
        return nullptr;
    }
    if (truncate && GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
        set_errno_from(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    return make_stream(h, text, readable, writable);
}

stream* open_temporary(bool text) {
    // Marked for deletion from the start, so the system removes it when the
    // handle closes, also when the process is killed.
    const DWORD flags = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE;
    const std::wstring leaf = L".folio-XXXXXX.tmp";
    std::wstring dirs[2] = {L".\\", L""};
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH) dirs[1].assign(temp, n);
    DWORD first_error = 0;
    for (const std::wstring& dir : dirs) {
        if (dir.empty()) continue;
        std::wstring name = dir + leaf;
        HANDLE h = create_unique(name, 6, 4, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, flags);
        if (h != INVALID_HANDLE_VALUE) {
            stream* s = make_stream(h, text, true, true);
            if (s) s->in_buffer = true;
            return s;
        }
        if (!first_error) first_error = GetLastError();
    }
    set_errno_from(first_error ? first_error : ERROR_ACCESS_DENIED);
    return nullptr;
}

namespace {
// Internal paths are the narrow form of system paths, so this cannot throw
// where a host call must not: an allocation that fails is a failure.
bool wide_of(const std::string& path, std::wstring& out) {
    try {
        return name_to_wide(path.c_str(), out);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}  // namespace

bool host_classify(const char* name, replace_target& t) {
    std::wstring target;
    if (!system_path(name, target)) return false;
    DWORD attributes = GetFileAttributesW(target.c_str());
    DWORD attributes_error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    t.path = narrow(target.c_str());
    t.exists = attributes != INVALID_FILE_ATTRIBUTES;
    t.directory = t.exists && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    t.mode = t.exists ? attributes : 0;
    // Devices may have no attributes at all; only a name the system cannot
    // find is surely free for a new file.
    bool absent = !t.exists && (attributes_error == ERROR_FILE_NOT_FOUND || attributes_error == ERROR_PATH_NOT_FOUND);
    t.maybe_direct = !absent || is_device_name(target);
    return true;
}

// Names are taken as the system resolves them: no link is followed by hand.
bool host_follow_links(replace_target&) { return true; }

bool host_may_replace(replace_target& t) {
    // Moving a file over it would replace a manual its owner made read-only.
    if (t.mode & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return false;
    }
    return true;
}

stream* host_open_direct(replace_target& t, bool& regular) {
    regular = false;
    std::wstring target;
    if (!wide_of(t.path, target)) return nullptr;
    // Consoles, pipes and devices cannot be replaced: write them as they are.
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileType(h) != FILE_TYPE_DISK) return make_stream(h, true, false, true);
        CloseHandle(h);
        regular = true;
    } else if (t.exists) {
        regular = true;
    } else {
        // Something that is neither a file nor free: never stage over it.
        set_open_errno(target, GetLastError(), true);
    }
    return nullptr;
}

const char host_separators[] = "\\/";
const char host_current_directory[] = "";

// The longest name a directory entry holds, in UTF-16 units.
std::size_t name_room(const std::string&) { return 255; }

void host_cut_name(std::string& base, std::size_t most) {
    std::wstring wide;
    if (!name_to_wide(base.c_str(), wide) || wide.size() <= most) return;
    if (most > 0 && wide[most - 1] >= 0xD800 && wide[most - 1] <= 0xDBFF) --most;  // never half a character
    wide.resize(most);
    base = narrow(wide.c_str());
}

bool host_create_staging(std::string& pattern, replace_target& t, host_file& file) {
    std::wstring staging, target;
    if (!wide_of(pattern, staging) || !wide_of(t.path, target)) return false;
    HANDLE h = create_unique(staging, 6, 0, GENERIC_READ | GENERIC_WRITE | DELETE, share_all, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A directory that refuses the staging file must not hide the real
        // reason when the manual itself cannot be created there either.
        if (!t.exists) {
            HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (probe != INVALID_HANDLE_VALUE)
                CloseHandle(probe);
            else
                code = GetLastError();
        }
        set_open_errno(t.exists ? staging : target, code, true);
        return false;
    }
    // Until commit the staging file is deleted whenever its handle closes;
    // the console handler covers systems that refuse the mark.
    set_delete_pending(h, true);
    // The random letters, ASCII in both forms, end both names alike.
    for (std::size_t i = 1; i <= 6; ++i) pattern[pattern.size() - i] = static_cast<char>(staging[staging.size() - i]);
    file = reinterpret_cast<host_file>(h);
    return true;
}

stream* host_stream_of(host_file file) { return make_stream(reinterpret_cast<HANDLE>(file), true, true, true); }

void host_register_staging(const replace_target&, const std::string& path) {
    // Straight into the handler's buffer: nothing to allocate.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, pending_staging,
                                static_cast<int>(sizeof pending_staging / sizeof pending_staging[0]));
    if (n > 0) InterlockedExchange(&staging_registered, 1);
}

void host_unregister_staging() { InterlockedExchange(&staging_registered, 0); }

// Where the mark was refused there is nothing to take back, so the outcome
// is not tested; a file still marked is caught by the move.
bool host_keep_metadata(stream& s) {
    set_delete_pending(handle_of(s), false);
    return true;
}

bool host_sync(stream& s) {
    if (FlushFileBuffers(handle_of(s))) return true;
    set_errno_from(GetLastError());
    return false;
}

int host_close(stream& s) {
    int r = s.fd >= 0 ? _close(s.fd) : 0;
    s.fd = -1;
    return r;
}

bool host_rename_over(const replace_target& t, const std::string& from) {
    std::wstring wide_from, wide_to;
    if (!wide_of(from, wide_from) || !wide_of(t.path, wide_to)) return false;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    set_errno_from(GetLastError());
    return false;
}

void host_remove(const replace_target&, const std::string& path) {
    std::wstring wide;
    if (wide_of(path, wide)) DeleteFileW(wide.c_str());
}

// Names are used as they stand here: nothing is held open for them.
void host_release(replace_target&) {}

int file_number(stream* s) { return s ? s->fd : -1; }

// Temporary files here are marked temporary, and the system keeps them in
// memory as far as it can anyway.
void discard(int, std::uint64_t, std::uint64_t) {}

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
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(handle_of(*s), zero, nullptr, FILE_BEGIN)) {
        s->err = errno_of(GetLastError());
        errno = s->err;
        return -1;
    }
    s->pos = s->len = 0;
    s->clean_to = 0;
    s->at_end = false;
    s->hard_end = false;
    s->reading_mode = s->readable;
    return 0;
}

bool host_empty(stream& s) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    HANDLE h = handle_of(s);
    if (SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h)) return true;
    set_errno_from(GetLastError());
    return false;
}

namespace {
bool identify_handle(HANDLE h, file_id& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        set_errno_from(GetLastError());
        return false;
    }
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}
}  // namespace

bool identify(stream* s, file_id& id) {
    if (!s) {
        errno = EBADF;
        return false;
    }
    return identify_handle(handle_of(*s), id);
}

// The texts a POSIX host gives, so that diagnostics read the same on both.
const char* describe(int error_number) {
    if (error_number == name_changed) return name_changed_text;
    switch (error_number) {
        case 0: return "Success";
        case EPERM: return "Operation not permitted";
        case ENOENT: return "No such file or directory";
        case ESRCH: return "No such process";
        case EINTR: return "Interrupted system call";
        case EIO: return "Input/output error";
        case ENXIO: return "No such device or address";
        case E2BIG: return "Argument list too long";
        case ENOEXEC: return "Exec format error";
        case EBADF: return "Bad file descriptor";
        case ECHILD: return "No child processes";
        case EAGAIN: return "Resource temporarily unavailable";
        case ENOMEM: return "Cannot allocate memory";
        case EACCES: return "Permission denied";
        case EFAULT: return "Bad address";
        case EBUSY: return "Device or resource busy";
        case EEXIST: return "File exists";
        case EXDEV: return "Invalid cross-device link";
        case ENODEV: return "No such device";
        case ENOTDIR: return "Not a directory";
        case EISDIR: return "Is a directory";
        case EINVAL: return "Invalid argument";
        case ENFILE: return "Too many open files in system";
        case EMFILE: return "Too many open files";
        case ENOTTY: return "Inappropriate ioctl for device";
        case EFBIG: return "File too large";
        case ENOSPC: return "No space left on device";
        case ESPIPE: return "Illegal seek";
        case EROFS: return "Read-only file system";
        case EMLINK: return "Too many links";
        case EPIPE: return "Broken pipe";
        case EDOM: return "Numerical argument out of domain";
        case ERANGE: return "Numerical result out of range";
        case EDEADLK: return "Resource deadlock avoided";
        case ENAMETOOLONG: return "File name too long";
        case ENOLCK: return "No locks available";
        case ENOSYS: return "Function not implemented";
        case ENOTEMPTY: return "Directory not empty";
        case EILSEQ: return "Invalid or incomplete multibyte or wide character";
#ifdef ELOOP
        case ELOOP: return "Too many levels of symbolic links";
#endif
#ifdef EOVERFLOW
        case EOVERFLOW: return "Value too large for defined data type";
#endif
#ifdef ETXTBSY
        case ETXTBSY: return "Text file busy";
#endif
        default: break;
    }
    static char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", error_number);
    return unknown;
}

// Standard handles need no guarding here: a file's handle never takes the
// place of one, and Windows has neither file size limits nor SIGPIPE. What
// remains is the staging file on Ctrl-C.
bool console_unwatched() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) return false;
    DWORD type = GetFileType(out);
    DWORD mode;
    // A disk file, or a character device that is no console: the null device.
    return type == FILE_TYPE_DISK || (type == FILE_TYPE_CHAR && !GetConsoleMode(out, &mode));
}

bool console_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void start_up() { SetConsoleCtrlHandler(on_console_event, TRUE); }

}  // namespace platform

// The system hands the program UTF-16 arguments; the compiler works in
// UTF-8, which name_to_wide() turns back at every system call, so any name
// the system can hold survives the trip. Standard output carries the
// program's bytes untranslated, and a console is told to show them as UTF-8.
extern "C" int wmain(int argc, wchar_t** wargv) {
    if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
    if (_fileno(stderr) >= 0) _setmode(_fileno(stderr), _O_BINARY);
    DWORD console_mode;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &console_mode)) {
        UINT cp = GetConsoleOutputCP();
        if (cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            platform::saved_output_cp = cp;
            std::atexit(platform::restore_console);
        }
    }
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(platform::narrow(wargv[i]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_folio(argc, argv.data());
}
