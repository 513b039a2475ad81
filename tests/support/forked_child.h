// Running a piece of a test in a forked child: for cases that change the
// process itself (another uid, new namespaces, mounts). The child reports
// through a pipe; its exit status says passed (0), failed (1) or skipped (77).
//
// Header-only; POSIX. The wait is bounded. Fork only from a test without
// other threads of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace kestrin::test {

struct ChildResult {
    enum class Status { passed, failed, skipped, crashed };
    Status status = Status::crashed;
    std::string text; // what the child wrote
};

inline constexpr int childSkipped = 77;

// Runs `body` in a forked child. `body` writes its findings to the given
// text and returns 0, 1 or childSkipped; the child never returns into the
// test. The child is killed after `limit`.
inline ChildResult runInChild(std::function<int(std::string& text)> const& body,
                              std::chrono::seconds limit = std::chrono::seconds(60))
{
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return {ChildResult::Status::crashed, "pipe failed"};
    pid_t const pid = ::fork();
    if (pid < 0) {
        ::close(pipeFDs[0]);
        ::close(pipeFDs[1]);
        return {ChildResult::Status::crashed, "fork failed"};
    }
    if (pid == 0) {
        ::close(pipeFDs[0]);
        std::string text;
        int code = 1;
        try {
            code = body(text);
        } catch (std::exception const& e) {
            text += std::string("exception: ") + e.what();
        }
        std::size_t written = 0;
        while (written < text.size()) {
            ssize_t const n = ::write(pipeFDs[1], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(pipeFDs[1]);
    ChildResult result;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.text += "\n(child timed out)";
            break;
        }
        pollfd p{pipeFDs[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t const n = ::read(pipeFDs[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFDs[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) {
        int const code = WEXITSTATUS(status);
        result.status = code == 0 ? ChildResult::Status::passed
                      : code == childSkipped ? ChildResult::Status::skipped
                                             : ChildResult::Status::failed;
    } else {
        result.status = ChildResult::Status::crashed;
    }
    return result;
}

} // namespace kestrin::test
