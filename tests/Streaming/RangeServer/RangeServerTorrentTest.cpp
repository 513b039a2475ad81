// The server over a TorrentRangeSource bound to a real engine streamer that
// downloads from a loopback seeder (kestrin-seed) while it serves.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>

#include <random>

#include "ClientProgramSupport.h"
#include "Streaming/RangeServer/KNGateStreamReads.h"
#include "Streaming/RangeServer/TorrentRangeSource.h"

namespace {

using namespace rstest;

// A child process whose first line of output is read back; killed at the end.
class Seeder {
public:
    // Starts the program with its standard output on a pipe and waits for the first line, which
    // holds the port. If the pipe, the start or the wait fails, port stays or becomes 0, which the
    // test checks for. O_CLOEXEC closes both pipe ends when the program starts, while the copy
    // made by dup2 stays open as its output.
    Seeder(const std::string& program, const std::vector<std::string>& args) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipeFds[1], 1);
            // The pointers lead into program and args, which outlive the execv call; the closing
            // nullptr marks the end of the list.
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string line;
        // 300 waits of 100 ms each. The line may arrive in several parts, so reading goes on until
        // a newline; a read of 0 bytes means the child closed its output and no more will come.
        for (int i = 0; i < 300 && line.find('\n') == std::string::npos; ++i) {  // at most 30 s
            pollfd entry{pipeFds[0], POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1) continue;
            char c[64];
            const ssize_t n = ::read(pipeFds[0], c, sizeof c);
            if (n <= 0) break;
            line.append(c, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        port = std::atoi(line.c_str());
    }
    ~Seeder() {
        // m_pid is -1 if the pipe or the fork failed, and kill with -1 would signal every process
        // the user may signal. Waiting afterwards keeps the child from staying behind as a zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int port = 0;

private:
    pid_t m_pid = -1;
};

TEST(RangeServerTorrent, ServesAFileWhileTheEngineDownloadsIt) {
    const char* tools = std::getenv("KESTRIN_TOOLS_DIR");
    ASSERT_NE(tools, nullptr);
    ScratchDir dir;
    fs::create_directories(dir.path / "data");
    // 80 full pieces of 65536 bytes and a last one of 333 bytes, so the short final piece is
    // covered too.
    const std::string data = patternBytes(5 * 1024 * 1024 + 333);
    std::ofstream(dir.path / "data" / "clip.mp4", std::ios::binary) << data;
    const auto torrentPath = dir.path / "clip.torrent";
    ASSERT_EQ(run({std::string(tools) + "/kestrin-mktorrent", "--piece-size", "65536",
                   (dir.path / "data" / "clip.mp4").string(), torrentPath.string()}),
              0);
    // Declared after dir, so it is destroyed first and the seeder has ended before dir goes.
    Seeder seeder(std::string(tools) + "/kestrin-seed",
                  {"--torrent", torrentPath.string(), "--data", (dir.path / "data").string()});
    ASSERT_GT(seeder.port, 0);

    const std::string torrentText = slurp(torrentPath);
    const std::vector<std::uint8_t> torrentData(torrentText.begin(), torrentText.end());
    KNSwarmNetwork network;
    network.setLoopbackOnly(true);
    // The seeder's port is the one peer the streamer is given.
    network.setPeerPorts({seeder.port});
    KNError error;
    auto streamer = KNGateStreamer::streamerWithTorrentData(torrentData, 0, (dir.path / "session").string(),
                                                            &network, 64LL * 1024 * 1024, 0, &error);
    ASSERT_TRUE(streamer) << error.description;
    auto source = std::make_shared<TorrentRangeSource>(std::make_shared<KNGateStreamReads>(streamer));
    EXPECT_EQ(source->length(), static_cast<std::int64_t>(data.size()));

    RangeServer::Configuration configuration;
    configuration.contentType = RangeServer::contentType("mp4");
    auto server = RangeServer::create(source, configuration);
    server->start();
    const std::string path = mediaPath(*server);

    // A seek-like pattern: the end first, then spans across the file, then
    // the whole file, on one keep-alive connection.
    Client client(server->port(), std::chrono::milliseconds(30000));
    // A fixed seed gives the same spans on every run.
    std::mt19937 random(7);
    // A last of -1 stands for an open range: "bytes=5238213-" asks for the final 5000 bytes.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans = {{static_cast<std::int64_t>(data.size()) - 5000, -1}};
    for (int i = 0; i < 6; ++i) {
        // Staying below size - 300000 keeps the whole span of 300000 bytes inside the file, so no
        // response is cut short at the end.
        const std::int64_t first = random() % (data.size() - 300000);
        spans.push_back({first, first + 299999});
    }
    for (const auto& [first, last] : spans) {
        const std::string range = "bytes=" + std::to_string(first) + "-" + (last < 0 ? "" : std::to_string(last));
        ASSERT_TRUE(client.send(get(path, "Range: " + range + "\r\n")));
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value()) << range;
        EXPECT_EQ(response->status, 206);
        // Both ends of a byte range are inclusive, hence the + 1.
        const std::size_t count = last < 0 ? data.size() - first : static_cast<std::size_t>(last - first + 1);
        EXPECT_TRUE(response->body == data.substr(first, count)) << range;
    }
    // No Range header this time, so the body must be the whole file, joined from pieces fetched
    // for the spans and the rest.
    ASSERT_TRUE(client.send(get(path)));
    const auto whole = client.readResponse();
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->body == data);

    // The server reads from the streamer through source, so it is stopped first and the streamer
    // shut down after it.
    server->stop();
    const auto log = server->requestLog();
    EXPECT_EQ(log["statistics"]["responseFailures"], 0);
    for (const auto& entry : log["requests"]) EXPECT_EQ(entry["outcome"], "completed") << entry.dump();
    streamer->shutdown();
    EXPECT_EQ(streamer->cleanupError(), 0);
}

}  // namespace
