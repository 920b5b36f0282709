// gfile over the platform's streams. Every operation is safe on a gfile that
// holds no stream: it touches no file and reports EBADF.

#include "gfile.h"

#include <cerrno>

#include "platform.h"

// Keeps one platform stream together with its file number and the outcome of the last recorded
// operation. A successful open fills stream and handle and sets last_error to 0; a failed one
// changes last_error alone. Opening overwrites the stream held without closing it, so close() or
// commit() has to come first, as in ready_temporary(). Those two end the use of a stream and
// return the object to the state set here.
gfile::gfile() : handle(-1), stream(nullptr), last_error(EBADF) {}

gfile::~gfile() {
    // commit() and close() leave stream null, so a file already finished is not closed twice. The
    // result of this close is lost with the object.
    if (stream) close();
}

platform::stream* gfile::open(const char* name, const char* mode, int share) {
    platform::stream* s = platform::open(name, mode, share);
    if (!s) {
        last_error = errno;
        return nullptr;
    }
    stream = s;
    handle = platform::file_number(s);
    last_error = 0;
    return s;
}

platform::stream* gfile::open_temporary(bool text) {
    platform::stream* s = platform::open_temporary(text);
    if (!s) {
        last_error = errno;
        return nullptr;
    }
    stream = s;
    handle = platform::file_number(s);
    last_error = 0;
    return s;
}

bool gfile::ready_temporary(std::size_t buffer) {
    if (is_open()) {
        if (empty() == 0) return true;
        close();  // failed before, or cannot be cut: a new file instead
    }
    if (!open_temporary()) return false;
    if (set_buffer(nullptr, platform::full_buffering, buffer) != 0) {
        // close() sets last_error itself, to 0 when it succeeds, so the reason set_buffer() failed
        // is kept across it.
        int e = last_error;
        close();
        last_error = e;
        return false;
    }
    return true;
}

platform::stream* gfile::open_replacing(const char* name, platform::replace_step* failed, bool staged_only) {
    platform::stream* s = platform::open_replacing(name, failed, staged_only);
    if (!s) {
        last_error = errno;
        return nullptr;
    }
    stream = s;
    handle = platform::file_number(s);
    last_error = 0;
    return s;
}

int gfile::set_buffer(char* buf, int mode, std::size_t size) {
    if (!stream) {
        last_error = EBADF;
        return -1;
    }
    if (platform::set_buffer(stream, buf, mode, size) != 0) {
        last_error = errno;
        return -1;
    }
    last_error = 0;
    return 0;
}

long gfile::read_unit(char* buf, int n) {
    if (!stream) {
        last_error = EBADF;
        return -1;
    }
    long r = platform::read_unit(buf, n, stream);
    if (r >= 0) {
        last_error = 0;
    } else {
        int e = platform::error(stream);
        // Callers can tell the two cases apart: -1 here means the text ended, another value is the
        // stream's error.
        last_error = e ? e : -1;  // a plain end of file has no error number
    }
    return r;
}

const char* gfile::peek(std::size_t want, std::size_t& held) {
    held = 0;
    if (!stream) {
        last_error = EBADF;
        return nullptr;
    }
    const char* p = platform::peek(stream, want, held);
    if (p && held) {
        last_error = 0;
    } else {
        int e = platform::error(stream);
        // The stream's own error comes first. Without one, a non-null pointer with held at 0 means
        // the end and gives -1, and a null pointer gives EBADF.
        last_error = e ? e : p ? -1 : EBADF;
    }
    return p;
}

void gfile::skip(std::size_t n) {
    if (stream) platform::skip(stream, n);
}

int gfile::fill(char c, std::uint64_t n) {
    // The result is the only report here: last_error keeps its earlier value.
    if (!stream) return -1;
    return platform::fill(stream, c, n);
}

int gfile::copy_from(gfile& from, std::uint64_t offset, std::uint64_t length) {
    if (!stream || !from.stream) {
        last_error = EBADF;
        return -1;
    }
    if (platform::copy_range(stream, from.stream, offset, length) != 0) {
        last_error = errno;
        return -1;
    }
    last_error = 0;
    return 0;
}

int gfile::rewind() {
    if (!stream) {
        last_error = EBADF;
        return -1;
    }
    if (platform::rewind(stream) != 0) {
        last_error = errno;
        return -1;
    }
    last_error = 0;
    return 0;
}

int gfile::empty() {
    if (!stream) {
        last_error = EBADF;
        return -1;
    }
    if (platform::empty(stream) != 0) {
        last_error = errno;
        return -1;
    }
    last_error = 0;
    return 0;
}

int gfile::commit(int* narrowed) {
    // Cleared before the stream test, so the caller reads a defined 0 even when there is nothing
    // to commit.
    if (narrowed) *narrowed = 0;
    if (!stream) {
        last_error = EBADF;
        return -1;
    }
    int r = platform::commit(stream, narrowed);
    last_error = r ? errno : 0;
    // Dropped even when the commit failed: it cannot be retried, and a second call gets EBADF.
    stream = nullptr;
    handle = -1;
    return r;
}

int gfile::close() {
    if (!stream) {
        last_error = EBADF;
        return -1;
    }
    int r = platform::close(stream);
    last_error = r ? errno : 0;
    stream = nullptr;
    handle = -1;
    return r;
}

bool gfile::is_open() const { return handle != -1 || stream != nullptr; }

// EBADF keeps a missing stream from passing for one without errors, which gives 0.
int gfile::stream_error() const { return stream ? platform::error(stream) : EBADF; }
