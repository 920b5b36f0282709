// The body writer and its index (the rationale heads body_writer.h).

#include "body_writer.h"

#include <new>
#include <utility>

#if FOLIO_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

#include "platform.h"

// The writer's thread and what is handed to it: one buffer, or in pass 2
// one stretch of the body to give back, at a time.
struct body_writer::thread_state {
#if FOLIO_THREADS
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;  // a job is handed over and not yet done
    bool stop = false;
    bool out_of_memory = false;
    // The job: a buffer to index and write, or a stretch to give back.
    bool give_back = false;
    const char* bytes = nullptr;
    std::size_t n = 0;
    bool last = false;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    void run(body_writer& w) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return busy || stop; });
            if (!busy) return;
            lock.unlock();
            try {
                if (give_back)
                    w.body.discard(offset, length);
                else
                    w.hand_over(bytes, n, last);
            } catch (const std::bad_alloc&) {
                w.failed = true;
                out_of_memory = true;
            }
            lock.lock();
            busy = false;
            cv.notify_all();
        }
    }

    // Waits for the job in hand, then hands over the one SET describes.
    template <class Set>
    void post(Set&& set) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return !busy; });
            set(*this);
            busy = true;
        }
        cv.notify_all();
    }

    // Waits for the job in hand: true when the thread ran out of memory.
    bool wait_idle() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return !busy; });
        return out_of_memory;
    }
#endif
};

body_writer::body_writer() = default;
body_writer::~body_writer() { stop_worker(); }

namespace {

// TARGET is the next byte at or after P, up to END, that some piece rule
// looks at, or null when there is none: searched again only once passed.
inline void find_next(const char*& target, const char* p, const char* end, int byte) {
    if (target && target < p) target = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
}

}  // namespace

bool body_writer::open(std::size_t buffer, std::uint64_t behind_from) {
    stop_worker();
    if (!body.open_temporary() || !records.open_temporary()) return false;
    // Whole buffers pass the file's own buffer by; it holds the last one,
    // and pass 2's copies where the system cannot copy inside itself, for
    // which 128 KB is plenty.
    constexpr std::size_t file_buffer = 131072;
    if (body.set_buffer(nullptr, platform::full_buffering, buffer < file_buffer ? buffer : file_buffer) != 0 ||
        records.set_buffer(nullptr, platform::full_buffering, 16384) != 0)
        throw std::bad_alloc();
    buf.reset(new char[buffer]);
    cap = buffer;
    len = 0;
    indexed = 0;
    pages = 0;
    marker_seen = false;
    carried = 0;
    failed = false;
    handed = 0;
    behind_at = behind_from;
    return true;
}

void body_writer::start_worker() {
    behind_at = never_behind;  // tried once
#if FOLIO_THREADS
    // A second thread helps only where a second processor can run it; and
    // without a second buffer or a thread the buffers are written at once.
    if (platform::processors() < 2) return;
    spare.reset(new (std::nothrow) char[cap]);
    if (!spare) return;
    std::unique_ptr<thread_state> t(new (std::nothrow) thread_state);
    if (t) {
        platform::hold_signals();
        try {
            t->thread = std::thread([this, state = t.get()] { state->run(*this); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        platform::release_signals();
        if (t->thread.joinable()) worker = std::move(t);
    }
    if (!worker) spare.reset();
#endif
}

bool body_writer::stop_worker() {
    if (!worker) return false;
    bool out_of_memory = false;
#if FOLIO_THREADS
    {
        std::lock_guard<std::mutex> lock(worker->m);
        worker->stop = true;
    }
    worker->cv.notify_all();
    worker->thread.join();
    out_of_memory = worker->out_of_memory;
#endif
    worker.reset();
    return out_of_memory;
}

void body_writer::write(const char* data, std::size_t n) {
    while (n > 0) {
        const void* lf = std::memchr(data, '\n', n);
        if (!lf) {
            put_raw(data, n);
            return;
        }
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
        put_raw(data, k);
        put_raw("\r\n", 2);
        data += k + 1;
        n -= k + 1;
    }
}

void body_writer::fill(char c, std::uint64_t n) {
    char chunk[512];
    if (c == '\n') {
        for (std::size_t i = 0; i < sizeof chunk; i += 2) {
            chunk[i] = '\r';
            chunk[i + 1] = '\n';
        }
        for (; n > 0 && !failed;) {
            std::size_t k = n < sizeof chunk / 2 ? static_cast<std::size_t>(n) : sizeof chunk / 2;
            put_raw(chunk, 2 * k);
            n -= k;
        }
        return;
    }
    if (n <= cap - len) {
        std::memset(buf.get() + len, c, static_cast<std::size_t>(n));
        len += static_cast<std::size_t>(n);
        return;
    }
    std::memset(chunk, c, sizeof chunk);
    for (; n > 0 && !failed;) {
        std::size_t k = n < sizeof chunk ? static_cast<std::size_t>(n) : sizeof chunk;
        put_raw(chunk, k);
        n -= k;
    }
}

void body_writer::put_line_slow(std::uint64_t margin, const char* data, std::size_t n) {
    fill(' ', margin);
    put_raw(data, n);
    put_raw("\r\n", 2);
}

void body_writer::hand_over(const char* bytes, std::size_t n, bool last) {
    // A failed write stays on the file, which reports it when rewound; what
    // follows it is dropped unseen. The records' own buffer shows theirs.
    if (!failed) {
        index_buffer(bytes, n, last);
        if ((n && body.write(bytes, n) < 0) || records.stream_error() != 0) failed = true;
    }
}

void body_writer::write_out(bool last) {
    if (!worker && handed + len >= behind_at && !last) start_worker();
    handed += len;
#if FOLIO_THREADS
    if (worker) {
        // The thread is given this buffer once it is done with the other,
        // which is filled next.
        worker->post([this, last](thread_state& t) {
            t.give_back = false;
            t.bytes = buf.get();
            t.n = len;
            t.last = last;
        });
        std::swap(buf, spare);
        len = 0;
        return;
    }
#endif
    hand_over(buf.get(), len, last);
    len = 0;
}

int body_writer::finish() {
    if (!buf) return EBADF;
    write_out(true);
    // Once the last buffer is written the thread waits for pass 2's give
    // backs; memory it ran out of is reported as if pass 1 had.
#if FOLIO_THREADS
    if (worker && worker->wait_idle()) throw std::bad_alloc();
#endif
    buf.reset();  // pass 2 needs them no more
    spare.reset();
    if (body.rewind() != 0) return body.last_error;
    if (records.rewind() != 0) return records.last_error;
    return 0;
}

void body_writer::give_back(std::uint64_t offset, std::uint64_t length) {
#if FOLIO_THREADS
    if (worker) {
        worker->post([offset, length](thread_state& t) {
            t.give_back = true;
            t.offset = offset;
            t.length = length;
        });
        return;
    }
#endif
    body.discard(offset, length);
}

void body_writer::close() {
    stop_worker();
    body.close();
    records.close();
    buf.reset();
    spare.reset();
    cap = len = 0;
}

void body_writer::index_buffer(const char* bytes, std::size_t n, bool last) {
    if (carried) {
        // A piece is at most piece_most bytes with its CR LF, so the carried
        // bytes and as many again of the new ones hold its end.
        char joint[3 * (piece_most + 1)];
        std::size_t added = n < sizeof joint - carried ? n : sizeof joint - carried;
        std::memcpy(joint, carry, carried);
        std::memcpy(joint + carried, bytes, added);
        bool all = last && added == n;
        std::size_t k = index_pieces(joint, carried + added, all);
        if (all) {
            carried = 0;
            return;
        }
        bytes += k - carried;
        n -= k - carried;
        carried = 0;
    }
    std::size_t k = index_pieces(bytes, n, last);
    carried = n - k;
    std::memcpy(carry, bytes + k, carried);
}

void body_writer::add_record(std::uint64_t at, std::uint64_t skip, bool contents) {
    record r{at, skip, pages, contents ? 1u : 0u};
    records.write(reinterpret_cast<const char*>(&r), sizeof r);
    pages = 0;
}

// The body holds CR LF line ends, so a piece of pass 2's line reads (up to
// a line feed, at most piece_most bytes before translation) is here its
// bytes up to the line feed after the CR that was added before it, or
// piece_most bytes holding no line feed. The bytes handed over begin with
// a piece; those taken end with one, so no piece is ever looked at in
// halves.
std::size_t body_writer::index_pieces(const char* bytes, std::size_t n, bool last) {
    constexpr std::size_t most = piece_most;
    std::size_t k = n;
    if (!last) {
        std::size_t line = n;
        while (line > 0 && bytes[line - 1] != '\n') --line;
        std::size_t rest = n - line;
        // A carriage return at the end may be the one before a line feed
        // still to come; the piece it belongs to waits for it.
        if (rest && bytes[n - 1] == '\r') --rest;
        k = line + rest / most * most;
    }
    // Only a form feed, a zero byte or a "#" can make a piece more than a
    // copy; the pieces that hold none are not looked at one by one.
    if (k == 0) {
        if (last) add_record(indexed, 0, false);
        return 0;
    }
    const char* end = bytes + k;
    const char* p = bytes;
    const char* ff = static_cast<const char*>(std::memchr(p, '\f', k));
    const char* nul = static_cast<const char*>(std::memchr(p, 0, k));
    const char* hash = static_cast<const char*>(std::memchr(p, '#', k));
    for (;;) {
        find_next(ff, p, end, '\f');
        find_next(nul, p, end, 0);
        find_next(hash, p, end, '#');
        const char* q = nullptr;
        for (const char* c : {ff, nul, hash})
            if (c && (!q || c < q)) q = c;
        if (!q) break;
        // The line that holds it begins after the last line feed before it
        // (or at P, which begins a piece); its pieces before the line feed
        // are piece_most bytes each.
        const char* start = q;
        while (start > p && start[-1] != '\n') --start;
        const char* first = start + static_cast<std::size_t>(q - start) / most * most;
        std::size_t reach = static_cast<std::size_t>(end - first);
        const char* lf = static_cast<const char*>(std::memchr(first, '\n', reach < most + 1 ? reach : most + 1));
        const char* after = lf ? lf + 1 : first + (reach < most ? reach : most);
        std::size_t length = static_cast<std::size_t>(after - first);
        const char* zero = nul && nul < after ? nul : nullptr;
        std::size_t copied = zero ? static_cast<std::size_t>(zero - first) : length;
        std::uint64_t offset = indexed + static_cast<std::uint64_t>(first - bytes);
        if (is_toc_marker(first, copied)) {
            // The first marker takes the contents; every marker vanishes.
            add_record(offset, length, !marker_seen);
            marker_seen = true;
        } else {
            if (ff && ff < first + copied) ++pages;
            if (zero) add_record(offset + copied, length - copied, false);
        }
        p = after;
    }
    indexed += k;
    if (last || pages) add_record(indexed, 0, false);
    return k;
}
