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
//
// Who owns what. The index state (indexed, pages, carry) and the two files'
// streams belong, during pass 1, to whichever thread runs index_and_write:
// the main thread while buffers are written at once, the writer's thread
// from the first one handed to it on. The hand-over passes under the mutex
// (post sets the job and busy, run takes it; run clears busy, wait_idle and
// the next post see it), which gives every change one thread made before a
// hand-over a happens-before edge to the other thread's reads after it; so
// no other lock is needed, and the main thread never touches them while a
// job is in hand. The buffer handed over is the thread's until the next post
// or wait_idle returns. In pass 2 the main thread reads the body through its
// stream while the give-back runs on the thread: the give-back is handed the
// file's number, taken on the main thread, and never the stream, so that it
// touches the file's descriptor alone and never the stream's buffer.
//
// Nothing the thread runs allocates (the streams' buffers are set in open,
// the joint of a carried piece is on the stack), so no failure but a write's
// can come from it, and that one is the failed flag.
struct body_writer::thread_state {
#if FOLIO_THREADS
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;  // a job is handed over and not yet done
    bool stop = false;
    // The job: a buffer to index and write, or a stretch to give back.
    bool give_back = false;
    const char* bytes = nullptr;
    std::size_t n = 0;
    bool last = false;
    int file = -1;  // the body's file number, for the give-back
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    void run(body_writer& w) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return busy || stop; });
            if (!busy) return;
            lock.unlock();
            if (give_back)
                platform::discard(file, offset, length);
            else
                w.index_and_write(bytes, n, last);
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

    // Waits for the job in hand.
    void wait_idle() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return !busy; });
    }
#endif
};

body_writer::body_writer() = default;
body_writer::~body_writer() { stop_worker(); }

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
    carry = pieces::carry{};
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

void body_writer::stop_worker() {
    if (!worker) return;
#if FOLIO_THREADS
    {
        std::lock_guard<std::mutex> lock(worker->m);
        worker->stop = true;
    }
    worker->cv.notify_all();
    worker->thread.join();
#endif
    worker.reset();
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

void body_writer::index_and_write(const char* bytes, std::size_t n, bool last) {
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
    index_and_write(buf.get(), len, last);
    len = 0;
}

int body_writer::finish() {
    if (!buf) return EBADF;
    write_out(true);
    // Once the last buffer is written the thread waits for pass 2's give
    // backs, and the files are the main thread's again.
#if FOLIO_THREADS
    if (worker) worker->wait_idle();
#endif
    buf.reset();  // pass 2 needs them no more
    spare.reset();
    if (body.rewind() != 0) return body.last_error;
    if (records.rewind() != 0) return records.last_error;
    return 0;
}

void body_writer::give_back(std::uint64_t offset, std::uint64_t length) {
    // The file's number, taken here: the thread touches no stream.
    const int file = body.handle;
#if FOLIO_THREADS
    if (worker) {
        worker->post([file, offset, length](thread_state& t) {
            t.give_back = true;
            t.file = file;
            t.offset = offset;
            t.length = length;
        });
        return;
    }
#endif
    platform::discard(file, offset, length);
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
    // The records of the pieces that are more than a copy: a marker left out
    // whole, what follows a zero byte left out; the page reports due before
    // each, and at the end of the bytes taken.
    struct recorder final : pieces::sink {
        body_writer& w;
        explicit recorder(body_writer& writer) : w(writer) {}
        void plain(const char*, std::size_t) override {}
        void special(const pieces::piece& p) override {
            if (p.page) ++w.pages;
            if (p.copied < p.length) w.add_record(w.indexed + p.at + p.copied, p.length - p.copied, p.contents);
        }
    } to(*this);
    indexed += pieces::take(pieces::file::body, carry, bytes, n, last, to);
    if (last || pages) add_record(indexed, 0, false);
}

void body_writer::add_record(std::uint64_t at, std::uint64_t skip, bool contents) {
    record r{at, skip, pages, contents ? 1u : 0u};
    records.write(reinterpret_cast<const char*>(&r), sizeof r);
    pages = 0;
}
