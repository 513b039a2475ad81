#pragma once

// Holds the exclusive flock of a file from a child process, as a live
// session of another Kestrin process would, until destroyed.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace kestrin::test {

class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& file)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Keep no other descriptor of the parent (another holder's pipe
            // end would keep that holder's child waiting).
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1] && fd != release[0])
                    ::close(fd);
            }
            int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            char answer = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns at EOF: parent let go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 'n';
        if (m_pid > 0 && ::read(ready[0], &answer, 1) == 1)
            m_locked = answer == 'y';
        ::close(ready[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { stop(); }

    bool locked() const { return m_locked; }

    // Ends the child; the kernel drops its lock.
    void stop()
    {
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

}  // namespace kestrin::test
