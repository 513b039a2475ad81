// kestrin-relaunch PID PROGRAM [ARGUMENT...]
//
// Waits until the process PID has ended, then executes PROGRAM with the
// arguments, byte for byte (no shell). It waits with a pidfd; where pidfd
// is not available (ENOSYS, EPERM) it looks every 0.1 s whether its parent
// changed (when PID started it) or /proc shows PID absent or a zombie
// (kill -0 counts a zombie as alive). After 30 s it gives up with status 1.
//
// For tests: KESTRIN_RELAUNCH_LIMIT_MS replaces the 30 s, and
// KESTRIN_RELAUNCH_NO_PIDFD=1 takes the polling way.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Wait { ended, timedOut, unsupported };

Wait waitWithPidfd(pid_t pid, std::chrono::milliseconds limit)
{
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH ? Wait::ended : Wait::unsupported;
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0 ? Wait::ended : Wait::timedOut;
#else
    (void)pid;
    (void)limit;
    return Wait::unsupported;
#endif
}

// Absent, or a zombie.
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

Wait waitByPolling(pid_t pid, std::chrono::milliseconds limit)
{
    const bool startedByPid = ::getppid() == pid;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if ((startedByPid && ::getppid() != pid) || hasEnded(pid))
            return Wait::ended;
        if (std::chrono::steady_clock::now() >= deadline)
            return Wait::timedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || pid <= 0)
        return 2;
    std::chrono::milliseconds limit(30000);
    if (const char* text = std::getenv("KESTRIN_RELAUNCH_LIMIT_MS"))
        limit = std::chrono::milliseconds(std::strtol(text, nullptr, 10));
    const char* noPidfd = std::getenv("KESTRIN_RELAUNCH_NO_PIDFD");

    Wait outcome = Wait::unsupported;
    if (!noPidfd || std::strcmp(noPidfd, "1") != 0)
        outcome = waitWithPidfd(static_cast<pid_t>(pid), limit);
    if (outcome == Wait::unsupported)
        outcome = waitByPolling(static_cast<pid_t>(pid), limit);
    if (outcome != Wait::ended)
        return 1;

    // argv[2] is the program; it also becomes the new argv[0].
    ::execv(argv[2], argv + 2);
    std::perror("kestrin-relaunch: execv");
    return 127;
}
