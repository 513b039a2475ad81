// Connection floods: the server's graceful closes are bounded in number, so a
// flood cannot exhaust the process's descriptors; and a torrent-mode server
// (kestrin-serve in a child process with a low descriptor limit) that ran out
// of descriptors during a flood serves correct bytes once it ends.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <thread>

#include "client_program_support.h"
#include "Storage/open_file_limit.h"

namespace {

using namespace rstest;
using namespace std::chrono_literals;

// Opens connections as fast as it can from `threads` threads until
// `duration` has passed (at most `limit` connections), each thread keeping its
// newest `held` connections open. Odd connections send a line of garbage (a
// 400 answer), even ones nothing; with every slot taken most get a 503. All
// end with a FIN. While a client keeps its side open, the server's graceful
// close of it lingers.
std::int64_t flood(std::uint16_t port, std::chrono::milliseconds duration, int threads, std::int64_t limit,
                   std::size_t held = 200) {
    std::atomic<std::int64_t> made{0};
    std::vector<std::thread> workers;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::deque<int> open;
            while (std::chrono::steady_clock::now() < deadline) {
                const std::int64_t n = made.fetch_add(1);
                if (n >= limit) break;
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && n % 2 == 1) {
                    ::send(fd, "X\r\n\r\n", 5, MSG_NOSIGNAL);
                }
                open.push_back(fd);
                while (open.size() > held) {
                    ::close(open.front());
                    open.pop_front();
                }
            }
            for (const int fd : open) ::close(fd);
        });
    }
    for (auto& worker : workers) worker.join();
    return std::min(made.load(), limit);
}

// 600 connections are opened and kept open, sending nothing: each new one
// closes the oldest idle one to get in, and that graceful close lingers while
// the client keeps its side open. Past 64 lingering closes the server closes
// at once.
TEST(RangeServerFlood, LingeringClosesAreBounded) {
    auto source = std::make_shared<MemorySource>(patternBytes(1000));
    auto server = RangeServer::create(source, {});
    server->start();
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 600; ++i) held.push_back(std::make_unique<Client>(server->port()));
    ASSERT_TRUE(eventually([&] {
        const auto stats = server->statistics();
        return stats.lingeringCloses + stats.closedWithoutLinger >= 596;
    }, 20s));
    const auto stats = server->statistics();
    EXPECT_GT(stats.closedWithoutLinger, 0) << "lingering closes: " << stats.lingeringCloses;
    EXPECT_EQ(stats.rejectedConnections + stats.idleConnectionsClosedForAdmission, 596);
    held.clear();

    Client client(server->port());
    ASSERT_TRUE(client.send(get(mediaPath(*server), "Range: bytes=10-19\r\n")));
    const auto response = client.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, source->data.substr(10, 10));
    server->stop();
}

// A tool in a child process, optionally with RLIMIT_NOFILE lowered (soft and
// hard) before exec; its first output line is read back. Stopped with SIGTERM.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, rlim_t descriptors = 0) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], 1);
            const rlimit limit{descriptors, descriptors};
            if (descriptors > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        for (int i = 0; i < 300 && line.find('\n') == std::string::npos; ++i) {  // at most 30 s
            pollfd entry{pipeFds[0], POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1) continue;
            char c[256];
            const ssize_t n = ::read(pipeFds[0], c, sizeof c);
            if (n <= 0) break;
            line.append(c, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        if (const auto end = line.find('\n'); end != std::string::npos) line.erase(end);
    }
    ~ChildProcess() { stop(); }
    // SIGTERM and wait; the exit status, or -1.
    int stop() {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // For a URL line "http://127.0.0.1:<port>/<path>".
    std::uint16_t urlPort() const {
        const auto colon = line.find(':', std::strlen("http://"));
        return colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
    std::string urlPath() const {
        const auto slash = line.find('/', std::strlen("http://"));
        return slash == std::string::npos ? "" : line.substr(slash);
    }

    std::string line;

private:
    pid_t m_pid = -1;
};

// A reader takes its body slowly while the engine downloads the file behind
// it and a flood runs; the server process has 256 descriptors. When the
// flood ends the server must serve the whole file, byte for byte.
TEST(RangeServerFlood, ATorrentServerServesCorrectBytesAfterAFlood) {
    kestrin::raiseOpenFileLimit();  // the flood's own sockets
    const char* tools = std::getenv("KESTRIN_TOOLS_DIR");
    ASSERT_NE(tools, nullptr);
    ScratchDir dir;
    const std::string data = patternBytes(12 * 1024 * 1024 + 777);
    const auto torrentPath = makeSeedableTorrent(dir.path, "clip.mkv", data);
    ASSERT_FALSE(torrentPath.empty());
    kestrin::test::SeedProcess seeder({.torrent = torrentPath, .data = dir.path / "data"});
    ASSERT_TRUE(seeder.running()) << seeder.error();
    const int seederPort = seeder.port();
    const auto logPath = dir.path / "log.json";
    ChildProcess serve(std::string(tools) + "/kestrin-serve",
                       {"--log", logPath.string(), "--torrent", torrentPath.string(), "--file-index", "0", "--peer",
                        std::to_string(seederPort), "--budget", std::to_string(6 * 1024 * 1024)},
                       256);
    ASSERT_GT(serve.urlPort(), 0) << "kestrin-serve did not start: " << serve.line;

    // The slow reader: 64 KiB, then a pause, so the engine keeps downloading
    // just ahead of it for the whole flood.
    std::thread reader([&] {
        Client client(serve.urlPort(), 5000ms, 65536);
        if (client.send(get(serve.urlPath()))) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            char buffer[65536];
            while (std::chrono::steady_clock::now() < deadline) {
                if (::recv(client.fd(), buffer, sizeof buffer, 0) <= 0) break;
                std::this_thread::sleep_for(15ms);
            }
        }
    });
    std::this_thread::sleep_for(300ms);
    const std::int64_t made = flood(serve.urlPort(), 3000ms, 4, 30000);
    reader.join();
    std::printf("flood: %lld connections in 3 s\n", static_cast<long long>(made));

    // The flood is over: the whole file, byte for byte (a response cut by a
    // failure that happened during the flood is retried once).
    std::optional<Response> whole;
    for (int attempt = 0; attempt < 2 && !(whole && whole->body.size() == data.size()); ++attempt) {
        Client client(serve.urlPort(), 30000ms);
        ASSERT_TRUE(client.send(get(serve.urlPath())));
        whole = client.readResponse();
    }
    ASSERT_TRUE(whole.has_value()) << "no complete answer after the flood";
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == data);
    Client client(serve.urlPort(), 30000ms);
    ASSERT_TRUE(client.send(get(serve.urlPath(), "Range: bytes=5000000-5000099\r\n")));
    const auto span = client.readResponse();
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->body, data.substr(5000000, 100));

    EXPECT_EQ(serve.stop(), 0);
    const auto log = nlohmann::json::parse(slurp(logPath), nullptr, false);
    ASSERT_FALSE(log.is_discarded());
    std::printf("server statistics: %s\n", log["statistics"].dump().c_str());
}

}  // namespace
