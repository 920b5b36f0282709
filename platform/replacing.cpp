// Replacing a manual: the policy both hosts share, over the thin host calls
// of stream.h.
//
// A run that fails must leave the old manual exactly as it was, so a manual
// that is a regular file (or a name still free) is never written in place:
// the new one goes to a staging file ".NAME.folio-XXXXXX" beside it, in the
// same directory so that one rename puts it in place, and only a complete
// manual is renamed over the old one. A staging file that cannot be made
// beside an existing manual is a failure, never a reason to write in place.
// A name that reaches no regular file (a terminal, a pipe, a device, an open
// descriptor) cannot be replaced and is written as it stands. Links are
// followed where the system itself would follow them; a manual its owner made
// read-only is refused, as opening it for writing would be; the new manual
// keeps what the old one had without widening its access, and replaces only
// the file the name reached when the run began. Until commit or abandon, the
// staging file is registered for removal by the signal or console handler,
// so that an interrupted run leaves nothing behind.

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "stream.h"

namespace platform {

namespace {

void destroy(stream* s) {
    if (s->console_moved) console_restore();
    if (s->replacing) host_release(s->target);
    if (s->own_buf) std::free(s->buf);
    delete s;
}

// Closes what the host opened for a target that no stream took over.
struct target_hold {
    replace_target& t;
    bool kept = true;
    ~target_hold() {
        if (kept) host_release(t);
    }
};

stream* open_replacing_as(const char* name, replace_step* failed, bool staged_only) {
    const char* given = apply_name_rule(name);
    if (!*given) {
        errno = ENOENT;
        return nullptr;
    }
    replace_target t;
    target_hold hold{t};
    if (!host_classify(given, t)) return nullptr;
    // Only a regular file, or a name still to be created, has its links
    // followed: what they reach then decides how it is written.
    if (!t.directory && !t.direct && !host_follow_links(t)) return nullptr;
    if (t.directory) {
        errno = EISDIR;
        return nullptr;
    }
    // Renaming would replace a manual that its owner made read-only.
    if (t.exists && !t.direct && !host_may_replace(t)) return nullptr;
    if ((t.direct || t.maybe_direct) && staged_only) {
        errno = EAGAIN;
        return nullptr;
    }
    if (t.direct || t.maybe_direct) {
        bool regular = false;
        stream* s = host_open_direct(t, regular);
        if (s || !regular) return s;
    }

    // The staging name must fit where the manual's own name just fits: a
    // long name is cut, the random part keeps it unique.
    std::size_t slash = t.path.find_last_of(host_separators);
    std::string beside = slash == std::string::npos ? std::string(host_current_directory) : t.path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
    constexpr std::size_t staging_extra = sizeof ".folio-XXXXXX";  // and the leading "."
    std::size_t room = name_room(beside);
    host_cut_name(base, room > staging_extra ? room - staging_extra : 0);
    std::string staging = beside + "." + base + ".folio-XXXXXX";
    host_file file;
    if (!host_create_staging(staging, t, file)) {
        if (t.exists && failed) *failed = replace_step::staging;
        return nullptr;
    }
    host_register_staging(t, staging);
    stream* s = host_stream_of(file);
    if (!s) {
        int e = errno;
        host_remove(t, staging);
        host_unregister_staging();
        errno = e;
        return nullptr;
    }
    s->replacing = true;
    // Moved: nothing may fail once the staging file exists.
    s->staging = std::move(staging);
    s->target = std::move(t);
    hold.kept = false;
    return s;
}

}  // namespace

// The names are built in strings; memory that runs out is a failure like
// any other here.
stream* open_replacing(const char* name, replace_step* failed, bool staged_only) {
    if (failed) *failed = replace_step::target;
    try {
        return open_replacing_as(name, failed, staged_only);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

namespace {
// Frees S; 0, or -1 with errno set to E when the close did not go well.
int release(stream* s, bool ok, int e) {
    destroy(s);
    if (ok) return 0;
    errno = e;
    return -1;
}
}  // namespace

int commit(stream* s, int* narrowed) {
    if (narrowed) *narrowed = 0;
    if (!s) {
        errno = EBADF;
        return -1;
    }
    if (!s->replacing) return close(s);
    bool ok = flush_pending(*s);
    int e = s->err;
    // A new manual that replaces an old one is on the disk before its name
    // is: a power cut then leaves the one or the other, never an empty file.
    if (ok && s->target.exists && !host_sync(*s)) {
        ok = false;
        e = errno;
    }
    if (ok && !host_keep_metadata(*s)) {
        ok = false;
        e = errno;
    }
    if (host_close(*s) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && !host_rename_over(s->target, s->staging)) {
        ok = false;
        e = errno;
    }
    if (!ok) host_remove(s->target, s->staging);
    host_unregister_staging();
    if (ok && narrowed) *narrowed = s->narrowed;
    return release(s, ok, e);
}

int close(stream* s) {
    if (!s) {
        errno = EBADF;
        return -1;
    }
    bool ok = flush_pending(*s);
    int e = s->err;
    if (host_close(*s) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // A replacing stream closed before commit is abandoned.
    if (s->replacing) {
        host_remove(s->target, s->staging);
        host_unregister_staging();
    }
    return release(s, ok, e);
}

}  // namespace platform
