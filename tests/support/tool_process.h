// Running the built developer tools (kestrin-seed, kestrin-mktorrent, ...)
// from tests: locating them, running one to completion with its output
// captured, and starting one that keeps running.
//
// Header-only; POSIX. Every wait here is bounded by a deadline.
// Thread: any; a ToolProcess is used by one thread at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrin::test {

// Path of a built tool: $KESTRIN_TOOLS_DIR/<name>. Empty when the variable
// is not set (the test was not started by ctest).
inline std::filesystem::path toolPath(std::string const& name)
{
    char const* dir = std::getenv("KESTRIN_TOOLS_DIR");
    if (dir == nullptr || *dir == '\0') return {};
    return std::filesystem::path(dir) / name;
}

// A child process with its standard output and standard error on pipes.
// The destructor ends a child that still runs: SIGTERM, then SIGKILL after
// the grace period given to terminate() (5 s by default).
class ToolProcess {
public:
    ToolProcess() = default;
    ToolProcess(ToolProcess const&) = delete;
    ToolProcess& operator=(ToolProcess const&) = delete;
    ~ToolProcess() { terminate(); }

    // Starts program with args (argv[0] is the program path). Returns false
    // and sets error() when the process cannot be started. With errorFile,
    // its standard error is appended to that file instead of a pipe (for a
    // child that writes more than anyone reads while it runs);
    // standardError() stays empty.
    bool start(std::filesystem::path const& program, std::vector<std::string> const& args,
               std::filesystem::path const& errorFile = {})
    {
        if (program.empty()) {
            m_error = "tool path is empty (KESTRIN_TOOLS_DIR not set?)";
            return false;
        }
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return failErrno("pipe");
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return failErrno("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (errorFile.empty())
            posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Sockets of the test's own sessions must not live on in the child.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        std::string const path = program.string();
        std::vector<std::string> argStore;
        argStore.push_back(path);
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = -1;
        int const rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) {
            ::close(out[0]);
            ::close(err[0]);
            m_error = "cannot start " + path + ": " + std::strerror(rc);
            return false;
        }
        m_pid = pid;
        m_out = out[0];
        m_err = err[0];
        if (!errorFile.empty()) {
            ::close(m_err);
            m_err = -1;
        }
        return true;
    }

    // Reads standard output until a full line is there or the deadline
    // passes. The line is returned without its newline; nullopt on timeout
    // or when the child closed its output first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto const nl = m_stdout.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_stdout.substr(0, nl);
                m_stdout.erase(0, nl + 1);
                return line;
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(left)) return std::nullopt;
        }
    }

    // Waits up to timeout for the child to exit, collecting its output.
    // Returns the exit code (128 + signal when killed), nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            rusage usage{};
            pid_t const r = ::wait4(m_pid, &status, WNOHANG, &usage);
            if (r == m_pid) {
                m_pid = -1;
                m_cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (r < 0 && errno != EINTR) {
                m_pid = -1;
                m_exit = -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            if (!pump(std::chrono::milliseconds(20)))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The child is gone; take what is left in the pipes.
        while (pump(std::chrono::milliseconds(0))) {
        }
        return m_exit;
    }

    // Sends SIGTERM (when still running) and waits up to grace for the
    // exit, then SIGKILL. Returns the exit code.
    std::optional<int> terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(5000))
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!wait(grace)) {
                ::kill(m_pid, SIGKILL);
                wait(std::chrono::milliseconds(5000));
            }
        }
        closePipes();
        return m_exit;
    }

    // Reads standard error until done(standardError()) holds or the
    // deadline passes; true when it does.
    template <typename Done>
    bool waitForError(Done done, std::chrono::milliseconds timeout)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (done(m_stderr)) return true;
            if (m_out < 0 && m_err < 0) return false;
            auto const left = std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()));
            if (!pump(left) && left.count() == 0) return done(m_stderr);
        }
    }

    pid_t pid() const { return m_pid; }
    // After the child was reaped: its user + system CPU time in seconds.
    double cpuSeconds() const { return m_cpuSeconds; }
    bool running() const { return m_pid > 0; }
    // Output read so far and not returned by readLine.
    std::string const& standardOutput() const { return m_stdout; }
    std::string const& standardError() const { return m_stderr; }
    std::string const& error() const { return m_error; }

private:
    // Waits up to timeout for output on either pipe and appends it. Returns
    // false when nothing was read (timeout or both pipes closed).
    bool pump(std::chrono::milliseconds timeout)
    {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (m_out < 0 && m_err < 0) return false;
        int const n = ::poll(fds, 2, static_cast<int>(timeout.count()));
        if (n <= 0) return false;
        bool got = false;
        got |= drain(m_out, fds[0].revents, m_stdout);
        got |= drain(m_err, fds[1].revents, m_stderr);
        return got;
    }

    static double seconds(timeval const& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

    static bool drain(int& fd, short revents, std::string& into)
    {
        if (fd < 0 || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
        char buf[4096];
        ssize_t const n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fd);
            fd = -1;
        }
        return false;
    }

    void closePipes()
    {
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
        m_out = m_err = -1;
    }

    bool failErrno(char const* what)
    {
        m_error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::optional<int> m_exit;
    double m_cpuSeconds = 0;
    std::string m_stdout;
    std::string m_stderr;
    std::string m_error;
};

// Result of running a tool to completion.
struct ToolRun {
    int exitCode = -1;  // -1 when the tool could not start or did not finish in time
    std::string out;
    std::string err;
};

// Runs a built tool with args and waits up to timeout for it to finish. A
// tool still running at the deadline is killed and reported as exit code -1.
inline ToolRun runTool(std::string const& name, std::vector<std::string> const& args,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(60000))
{
    ToolRun run;
    ToolProcess p;
    if (!p.start(toolPath(name), args)) {
        run.err = p.error();
        return run;
    }
    auto const code = p.wait(timeout);
    if (!code) p.terminate(std::chrono::milliseconds(0));
    run.exitCode = code.value_or(-1);
    run.out = p.standardOutput();
    run.err = p.standardError();
    return run;
}

// Runs a script that drives the real program on a private X server, as
// `bash script program toolsDir screenshotDir torrent port`; its output
// goes to the test's. True when it exited 0.
inline bool runProgramScript(std::string const& script, std::string const& program, std::string const& screenshots,
                             std::filesystem::path const& torrent, int port)
{
    std::string const command = "bash '" + script + "' '" + program + "' '" +
                                toolPath("kestrin-fetch").parent_path().string() + "' '" + screenshots + "' '" +
                                torrent.string() + "' " + std::to_string(port);
    int const status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestrin::test
