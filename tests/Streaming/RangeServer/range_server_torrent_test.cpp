// The server over a TorrentRangeSource bound to a real engine streamer that
// downloads from a loopback seeder (kestrin-seed) while it serves.

#include <gtest/gtest.h>

#include <random>

#include "client_program_support.h"
#include "Core/RangeSource/KNGateStreamReads.h"
#include "Core/RangeSource/TorrentRangeSource.h"

namespace {

using namespace rstest;

// Runs the whole chain: the seeder offers the file, the streamer fetches it, the source adapts the
// streamer's reads and the server answers from that. Every body is compared with the original
// bytes, so data served before it has arrived would fail the test.
TEST(RangeServerTorrent, ServesAFileWhileTheEngineDownloadsIt) {
    ScratchDir dir;
    const std::string data = patternBytes(5 * 1024 * 1024 + 333);
    const auto torrentPath = makeSeedableTorrent(dir.path, "clip.mp4", data);
    ASSERT_FALSE(torrentPath.empty());
    kestrin::test::SeedProcess seeder({.torrent = torrentPath, .data = dir.path / "data"});
    ASSERT_TRUE(seeder.running()) << seeder.error();

    const std::string torrentText = slurp(torrentPath);
    const std::vector<std::uint8_t> torrentData(torrentText.begin(), torrentText.end());
    KNSwarmNetwork network;
    network.setLoopbackOnly(true);
    // The seeder's port is the only peer given, and the network is limited to loopback.
    network.setPeerPorts({seeder.port()});
    KNError error;
    auto streamer = KNGateStreamer::streamerWithTorrentData(torrentData, 0, (dir.path / "session").string(),
                                                            &network, 64LL * 1024 * 1024, 0, &error);
    ASSERT_TRUE(streamer) << error.description;
    auto source = std::make_shared<TorrentRangeSource>(std::make_shared<KNGateStreamReads>(streamer));
    // The full length is expected straight after creation, before the test has requested any data.
    EXPECT_EQ(source->length(), static_cast<std::int64_t>(data.size()));

    RangeServer::Configuration configuration;
    configuration.contentType = RangeServer::contentType("mp4");
    auto server = RangeServer::create(source, configuration);
    server->start();
    const std::string path = mediaPath(*server);

    // A seek-like pattern: the end first, then spans across the file, then
    // the whole file, on one keep-alive connection.
    Client client(server->port(), std::chrono::milliseconds(30000));
    // A fixed seed gives the same spans on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // A last position of -1 marks an open range. The file has 5243213 bytes, so this one is sent
    // as "bytes=5238213-" and must return the final 5000.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans = {{static_cast<std::int64_t>(data.size()) - 5000, -1}};
    for (int i = 0; i < 6; ++i) {
        // The modulus keeps a span of 300000 bytes inside the file: the largest start is size -
        // 300001, which ends at size - 2.
        const std::int64_t first = random() % (data.size() - 300000);
        spans.push_back({first, first + 299999});
    }
    for (const auto& [first, last] : spans) {
        const std::string range = "bytes=" + std::to_string(first) + "-" + (last < 0 ? "" : std::to_string(last));
        ASSERT_TRUE(client.send(get(path, "Range: " + range + "\r\n")));
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value()) << range;
        EXPECT_EQ(response->status, 206);
        // Both ends of a range are inclusive, hence the + 1: from first to first + 299999 is
        // 300000 bytes.
        const std::size_t count = last < 0 ? data.size() - first : static_cast<std::size_t>(last - first + 1);
        EXPECT_TRUE(response->body == data.substr(first, count)) << range;
    }
    ASSERT_TRUE(client.send(get(path)));
    const auto whole = client.readResponse();
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->body == data);

    // The server stops before the streamer it reads from is shut down. The log stays readable
    // after stop() and must show all eight requests as completed.
    server->stop();
    const auto log = server->requestLog();
    EXPECT_EQ(log["statistics"]["responseFailures"], 0);
    for (const auto& entry : log["requests"]) EXPECT_EQ(entry["outcome"], "completed") << entry.dump();
    streamer->shutdown();
    EXPECT_EQ(streamer->cleanupError(), 0);
}

}  // namespace
