// The console's last words, which a signal that ends the run has written:
// only the whole messages still held, each at most once, and only as far
// as they go at once.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"
#include "scratch.h"
#include "stream.h"

namespace {

// Standard output caught in the file console.txt: a regular file, which
// makes the console fully buffered for both programs.
int catch_console() {
    platform::console_flush();
    int saved = ::dup(1);
    int fd = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    ::dup2(fd, 1);
    ::close(fd);
    return saved;
}

// Standard output back at SAVED; what the console still held is dropped,
// as a run that a signal ends leaves it.
void release_console(int saved) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    platform::console_flush();
    ::dup2(saved, 1);
    ::close(saved);
}

// Every byte the read end FD holds now, without waiting for more.
std::string drain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    return bytes;
}

}  // namespace

TEST(console_last_words, say_the_held_messages_once) {
    // A message held, then part of a longer one, and a signal: the last
    // words say the held message if it is still held, and nothing once it
    // has gone out with the start of the longer one, whether that filled
    // the buffer up (leaving fewer, as many or more bytes held than the
    // message had) or was written past it.
    const std::string held = "Page 1\rPage 2\r";
    const std::size_t room = 4096 - held.size();
    struct row {
        std::size_t longer;
        bool held_goes_out;  // before the signal
    };
    const row rows[] = {{100, false},        {room, false},        {room + 1, true}, {room + 7, true},
                        {room + held.size(), true}, {room + 100, true}, {5000, true}};
    for (const row& r : rows) {
        scratch_dir dir;
        std::string longer;
        for (std::size_t i = 0; longer.size() < r.longer; ++i) longer += static_cast<char>('a' + i % 26);
        int saved = catch_console();
        platform::console_put(held);
        platform::console_end(false);
        platform::console_put(longer);
        std::string before = read_bytes("console.txt");
        platform::console_last_words();
        std::string after = read_bytes("console.txt");
        release_console(saved);

        const std::string whole = held + longer;
        ASSERT_LE(before.size(), after.size()) << "longer " << r.longer;
        EXPECT_EQ(before, whole.substr(0, before.size())) << "longer " << r.longer;
        EXPECT_EQ(before.size() >= held.size(), r.held_goes_out) << "longer " << r.longer;
        EXPECT_EQ(after.substr(before.size()), r.held_goes_out ? "" : held) << "longer " << r.longer;
    }
}

TEST(console_last_words, go_out_only_where_they_need_no_wait) {
    // A pipe that no one reads and that is full takes nothing, at once; one
    // with room takes every byte. A write that waited would be cut short by
    // the alarm, which ends the test.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    std::string page(4096, 'p');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(fds[1], page.data(), page.size())) > 0;) filled += static_cast<std::size_t>(n);
    ASSERT_EQ(errno, EAGAIN);
    ::fcntl(fds[1], F_SETFL, flags);

    platform::stream out;
    out.fd = fds[1];
    const std::string words = "Page 3\rPage 4\r";
    const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
    ::alarm(10);
    platform::host_write_at_once(out, bytes, words.size());
    EXPECT_EQ(drain(fds[0]), std::string(filled, 'p'));
    platform::host_write_at_once(out, bytes, words.size());
    ::alarm(0);
    EXPECT_EQ(drain(fds[0]), words);
    ::close(fds[0]);
    ::close(fds[1]);
}
