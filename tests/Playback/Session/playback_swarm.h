#pragma once

// A loopback swarm for playback tests: ffmpeg makes an MP4 (index first), an
// MKV and an .srt once per test program; kestrin-mktorrent puts them in one
// torrent and kestrin-seed serves it on 127.0.0.1.

#include "Core/MetadataResolution.h"
#include "Core/NativeTorrent.h"
#include "Core/Platform/NetworkPath.h"
#include "Core/Platform/PowerEvents.h"
#include "Core/TorrentContents.h"
#include "session_test_support.h"
#include "support/loopback_swarm.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sessiontest {

namespace fs = std::filesystem;

inline std::string toolsDir()
{
    const char* tools = std::getenv("KESTRIN_TOOLS_DIR");
    return tools ? tools : "";
}

// Runs a program to its end (bounded); its exit code, -1 when it could not
// run. posix_spawn rather than QProcess: under ThreadSanitizer a QProcess
// start left the test's main thread unordered with the lanes it used later.
inline int runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    std::vector<std::string> args{program.toStdString()};
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A kestrin-seed child; its first output line is its port. Killed on stop().
class Seeder {
public:
    Seeder(const fs::path& torrent, const fs::path& data, int port = 0, std::int64_t uploadRate = 0)
    {
        const std::string program = toolsDir() + "/kestrin-seed";
        std::vector<std::string> args = {"--torrent", torrent.string(), "--data", data.string(), "--port",
                                         std::to_string(port), "--upload-rate", std::to_string(uploadRate)};
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string line;
        for (int i = 0; i < 300 && line.find('\n') == std::string::npos; ++i) { // at most 30 s
            pollfd entry{pipeFds[0], POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1)
                continue;
            char c[64];
            const ssize_t n = ::read(pipeFds[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        m_port = std::atoi(line.c_str());
    }
    ~Seeder() { stop(); }
    Seeder(const Seeder&) = delete;
    Seeder& operator=(const Seeder&) = delete;

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The media folder and its torrent, made once per program.
struct SwarmMedia {
    std::unique_ptr<kestrin::test::ScratchDir> dir;
    fs::path data;    // holds the folder "show"
    fs::path torrent;
    QByteArray torrentData;
    std::optional<TorrentContents> contents;
    std::string mp4, mkv, srt; // the files' bytes

    const TorrentEntry& entry(const QString& suffix) const
    {
        for (const TorrentEntry& e : contents->entries) {
            if (e.name.endsWith(suffix))
                return e;
        }
        throw std::runtime_error("no entry");
    }

    // Makes everything; false (with a message) when a tool failed.
    bool make(std::string& failure, int clipSeconds = 200)
    {
        dir = std::make_unique<kestrin::test::ScratchDir>("kestrin-playback");
        data = dir->path() / "data";
        const fs::path show = data / "show";
        fs::create_directories(show);
        const QString ffmpeg = QStringLiteral("ffmpeg");
        const QString source = QStringLiteral("testsrc=duration=%1:size=160x120:rate=10").arg(clipSeconds);
        const QStringList common = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                                    "-c:v", "mpeg4", "-b:v", "400k", "-g", "20"};
        if (runProgram(ffmpeg, common + QStringList{"-movflags", "+faststart",
                                                    QString::fromStdString((show / "movie.mp4").string())}) != 0) {
            failure = "ffmpeg could not make the MP4";
            return false;
        }
        if (runProgram(ffmpeg, common + QStringList{QString::fromStdString((show / "movie.mkv").string())}) != 0) {
            failure = "ffmpeg could not make the MKV";
            return false;
        }
        std::ofstream(show / "movie.srt", std::ios::binary)
            << "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:04,000 --> 00:00:06,000\nWorld\n";
        torrent = dir->path() / "show.torrent";
        if (runProgram(QString::fromStdString(toolsDir() + "/kestrin-mktorrent"),
                       {"--piece-size", "65536", QString::fromStdString(show.string()),
                        QString::fromStdString(torrent.string())}) != 0) {
            failure = "kestrin-mktorrent failed";
            return false;
        }
        mp4 = slurp(show / "movie.mp4");
        mkv = slurp(show / "movie.mkv");
        srt = slurp(show / "movie.srt");
        const std::string text = slurp(torrent);
        torrentData = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
        auto parsed = await(NativeTorrent::parseMetadata(torrentData, NativeWorker::metadata()));
        if (!parsed->value) {
            failure = "the torrent did not parse";
            return false;
        }
        contents.emplace(std::move(*parsed->value), torrentData, std::nullopt);
        return true;
    }
};

// A loopback path that never changes and a computer that never sleeps, for
// a SessionRecoveryModel that should only see the demand.
class NoPaths final : public NetworkPathSource {
public:
    Async::Stream<NetworkPathState> updates() override
    {
        auto [stream, continuation] = Async::Stream<NetworkPathState>::create();
        continuation.yield(NetworkPathState{true, "lo"});
        m_feed.emplace(continuation);
        return std::move(stream);
    }
    std::optional<Async::Stream<NetworkPathState>::Continuation> m_feed;
};

class NoPower final : public PowerEventSource {
public:
    Async::Stream<PowerEvent> events() override
    {
        auto [stream, continuation] = Async::Stream<PowerEvent>::create();
        m_feed.emplace(continuation);
        return std::move(stream);
    }
    std::optional<Async::Stream<PowerEvent>::Continuation> m_feed;
};

inline SwarmConfiguration loopbackSwarm(int port)
{
    SwarmConfiguration swarm;
    swarm.loopbackPeers = std::vector<std::int64_t>{port};
    return swarm;
}

// Threads of this process whose OS name contains `text`.
inline int threadsNamed(const std::string& text)
{
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // A thread that ends while it is listed reads as ESRCH: it no longer counts.
        std::string comm;
        try {
            comm = slurp(task.path() / "comm");
        } catch (const std::ios_base::failure&) {
            continue;
        }
        if (comm.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace sessiontest
