// A shared library for LD_PRELOAD that makes one allocation of a process
// fail, so that every place the programs allocate can be shown to fail
// soundly (tests/alloc/sweep.sh runs one program with each N in turn).
//
//   FOLIO_FAIL_ALLOCATION=N   the N-th allocation (from 1) returns null
//   FOLIO_FAIL_FROM=N         the N-th and every later one return null, as
//                             when a memory limit has been reached
//   FOLIO_COUNT_ALLOCATIONS=F at exit, the number of allocations made is
//                             written to the file F
//
// Every allocation counts, from the moment this library starts, after the
// C and C++ runtimes it is linked with (whose own reserves, made before,
// are what a failure is reported with): malloc, calloc, realloc and the
// aligned forms, which operator new also reaches. The allocations
// themselves are glibc's.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

unsigned long made = 0;
unsigned long fail_at = 0;
unsigned long fail_from = 0;
bool configured = false;

unsigned long read_number(const char* text) {
    unsigned long n = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text) n = n * 10 + static_cast<unsigned long>(*text - '0');
    return n;
}

// True when this allocation is one that fails.
bool fails() {
    if (!configured) return false;
    ++made;
    if (made != fail_at && (fail_from == 0 || made < fail_from)) return false;
    errno = ENOMEM;
    return true;
}

struct report {
    report() {
        // getenv allocates nothing.
        fail_at = read_number(std::getenv("FOLIO_FAIL_ALLOCATION"));
        fail_from = read_number(std::getenv("FOLIO_FAIL_FROM"));
        configured = true;
    }
    ~report() {
        const char* file = std::getenv("FOLIO_COUNT_ALLOCATIONS");
        if (!file) return;
        int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        char text[32];
        int n = std::snprintf(text, sizeof text, "%lu\n", made);
        if (n > 0 && ::write(fd, text, static_cast<std::size_t>(n)) < 0) {
        }
        ::close(fd);
    }
} at_exit;

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return fails() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t n, std::size_t size) { return fails() ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, std::size_t size) { return fails() ? nullptr : __libc_realloc(p, size); }
void* memalign(std::size_t alignment, std::size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return fails() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (fails()) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
