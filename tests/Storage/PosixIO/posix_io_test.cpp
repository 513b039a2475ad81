// Whole reads and writes: short transfers are continued, a signal that
// interrupts a call is retried, the end of a file gives a short count and an
// error comes back as errno.
#include "Storage/posix_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

// A SIGALRM handler installed without SA_RESTART, so blocking calls return
// EINTR while the timer fires.
struct InterruptingTimer {
    struct sigaction previous {};
    explicit InterruptingTimer(int intervalMicroseconds) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGALRM, &action, &previous);
        itimerval timer{{0, intervalMicroseconds}, {0, intervalMicroseconds}};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~InterruptingTimer() {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous, nullptr);
    }
};

std::string scratchFile(const std::string& contents) {
    char path[] = "/tmp/kestrin_posix_io_XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(kestrin::writeAll(fd, contents.data(), contents.size()), 0);
    ::close(fd);
    return path;
}

}  // namespace

TEST(PosixIO, ReadFullyContinuesShortReadsAndRetriesInterruptions) {
    Pipe pipe;
    const std::string text = "0123456789abcdefghij";
    // The writer hands the bytes over in pieces with pauses, while a timer
    // interrupts the reader's waits (this thread is the one that gets SIGALRM:
    // the writer blocks it).
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    InterruptingTimer timer(2000);
    std::thread writer([&] {
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        for (std::size_t at = 0; at < text.size(); at += 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            EXPECT_EQ(kestrin::writeAll(pipe.fds[1], text.data() + at, std::min<std::size_t>(3, text.size() - at)), 0);
        }
        ::close(pipe.fds[1]);
        pipe.fds[1] = -1;
    });
    char buffer[64] = {};
    EXPECT_EQ(kestrin::readFully(pipe.fds[0], buffer, text.size()), static_cast<std::int64_t>(text.size()));
    writer.join();
    EXPECT_EQ(std::string(buffer, text.size()), text);
    // The writer closed: the end comes back as a short count.
    EXPECT_EQ(kestrin::readFully(pipe.fds[0], buffer, 8), 0);
}

TEST(PosixIO, ReadsAndWritesAtOffsets) {
    const std::string path = scratchFile("hello, world");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kestrin::writeAllAt(fd, "WORLD", 5, 7), 0);
    char buffer[32] = {};
    EXPECT_EQ(kestrin::readFullyAt(fd, buffer, 5, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Past the end: only what the file has.
    EXPECT_EQ(kestrin::readFullyAt(fd, buffer, sizeof buffer, 7), 5);
    EXPECT_EQ(std::string(buffer, 5), "WORLD");
    EXPECT_EQ(kestrin::readFullyAt(fd, buffer, 4, 100), 0);
    EXPECT_EQ(kestrin::readFullyAt(fd, buffer, 0, 0), 0);
    ::close(fd);
    ::unlink(path.c_str());
}

TEST(PosixIO, FailuresComeBackAsErrno) {
    const std::string path = scratchFile("x");
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(kestrin::writeAll(readOnly, "y", 1), EBADF);
    EXPECT_EQ(kestrin::writeAllAt(readOnly, "y", 1, 0), EBADF);
    ::close(readOnly);
    const int writeOnly = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(kestrin::readFully(writeOnly, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(kestrin::readFullyAt(writeOnly, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(writeOnly);
    ::unlink(path.c_str());
}
