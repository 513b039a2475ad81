// The engine streaming from BitTorrent clients other than libtorrent, each
// seeding a 64 MiB torrent of 256 KiB pieces on 127.0.0.1: a whole-file read
// with a budget above the file, and a seek pattern with a quarter of the file
// as budget. Every read completes with the right bytes; a whole-file read
// downloads at most 1.1 times the file; and the engine never tells a seeder
// NOT_INTERESTED while a read waits (rtorrent and aria2 choke on it and only
// unchoke at their next choke round, ten seconds and more later).
//
// Timings belong to bench/streamer; here only the transfer counts are checked.
#include "Streaming/torrent_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"

namespace kestrin {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kFileSize = 64 * kMiB;
constexpr int kPieceSize = 256 * 1024;

// The content and its v1 torrent, made once for every row.
struct Content {
    ScratchDir dir{"interop"};
    std::vector<char> bytes = randomBytes(static_cast<std::size_t>(kFileSize), 7);
    std::filesystem::path data = dir / "data";
    std::filesystem::path torrent = dir / "clip.torrent";
    std::vector<char> torrentBytes;

    Content() {
        writeFile(data / "clip.mkv", bytes);
        lt::file_storage fs;
        lt::add_files(fs, (data / "clip.mkv").string());
        lt::create_torrent ct(fs, kPieceSize, lt::create_torrent::v1_only);
        lt::set_piece_hashes(ct, data.string());
        lt::bencode(std::back_inserter(torrentBytes), ct.generate());
        writeFile(torrent, torrentBytes);
    }
};

Content& content() {
    static Content c;
    return c;
}

ReadResult readWait(TorrentStreamer& streamer, std::uint64_t consumer, std::int64_t offset, std::int64_t length) {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<ReadResult> result;
    };
    auto state = std::make_shared<State>();
    streamer.read(consumer, offset, length, [state](ReadResult r) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = std::move(r);
        }
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // The streamer fails a read itself after 120 s without its piece.
    if (!state->cv.wait_for(lock, 150s, [&] { return state->result.has_value(); }))
        return readFailure(ReadError::timedOut, "no answer from the streamer");
    return std::move(*state->result);
}

enum class Pattern { wholeFile, seeks };

struct Row {
    SeederClient client;
    Pattern pattern;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = clientName(info.param.client);
    std::replace(name.begin(), name.end(), '-', '_');
    return name + (info.param.pattern == Pattern::wholeFile ? "_whole_file" : "_seeks");
}

class Interop : public ::testing::TestWithParam<Row> {};

TEST_P(Interop, ReadsCompleteWithoutWasteOrNotInterested) {
    const Row row = GetParam();
    Content& c = content();
    ScratchDir work{"interop-row"};
    ForeignSeeder seeder(row.client, {.torrent = c.torrent, .data = c.data, .work = work / "seeder"});
    ASSERT_TRUE(seeder.running()) << seeder.error();

    StreamerOptions options;
    options.label = "interop";
    options.torrentData.assign(c.torrentBytes.begin(), c.torrentBytes.end());
    options.saveDir = (work / "session").string();
    options.network.loopbackOnly = true;
    options.network.peerPorts = {seeder.port()};
    options.budgetBytes = row.pattern == Pattern::wholeFile ? kFileSize + 32 * kMiB : kFileSize / 4;
    TorrentStreamer streamer(options);
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;

    struct Range {
        std::int64_t offset, length;
    };
    std::vector<Range> ranges;
    std::uint64_t consumer = streamer.defaultConsumer();
    if (row.pattern == Pattern::wholeFile) {
        for (std::int64_t offset = 0; offset < kFileSize; offset += TorrentStreamer::kMaxReadBytes)
            ranges.push_back({offset, std::min(TorrentStreamer::kMaxReadBytes, kFileSize - offset)});
    } else {
        consumer = streamer.openConsumer();
        // Seven places across the file, out of order and off piece boundaries, then back to 0.
        for (double at : {0.55, 0.12, 0.86, 0.31, 0.70, 0.04, 0.95})
            ranges.push_back({static_cast<std::int64_t>(at * kFileSize) + 1234, 2 * kMiB});
        ranges.push_back({0, 2 * kMiB});
    }

    std::int64_t needed = 0;
    for (const Range& range : ranges) {
        const ReadResult result = readWait(streamer, consumer, range.offset, range.length);
        ASSERT_TRUE(result.ok) << "read at " << range.offset << ": " << result.message;
        ASSERT_EQ(static_cast<std::int64_t>(result.data.size()), range.length);
        ASSERT_TRUE(std::equal(result.data.begin(), result.data.end(),
                               reinterpret_cast<const std::uint8_t*>(c.bytes.data()) + range.offset))
            << "wrong bytes at " << range.offset;
        needed += range.length;
    }
    if (row.pattern == Pattern::seeks) streamer.closeConsumer(consumer);
    streamer.stop();

    const WireCounters& wire = streamer.wireCounters();
    const std::string counts = "payload " + std::to_string(wire.payloadReceived.load()) + ", requests " +
                               std::to_string(wire.requestsSent.load()) + ", cancels " +
                               std::to_string(wire.cancelsSent.load()) + ", not interested " +
                               std::to_string(wire.notInterestedSent.load()) + ", interest shown again " +
                               std::to_string(wire.interestRegained.load()) + ", chokes received " +
                               std::to_string(wire.chokesReceived.load());
    RecordProperty("counts", counts);
    EXPECT_EQ(wire.notInterestedWhileReading.load(), 0u) << counts;
    if (row.pattern == Pattern::wholeFile) {
        EXPECT_LE(wire.payloadReceived.load(), needed + needed / 10) << counts;
    }
}

std::vector<Row> rows() {
    std::vector<Row> out;
    for (SeederClient client :
         {SeederClient::kestrin, SeederClient::rtorrent, SeederClient::aria2, SeederClient::transmission}) {
        for (Pattern pattern : {Pattern::wholeFile, Pattern::seeks}) out.push_back({client, pattern});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeders, Interop, ::testing::ValuesIn(rows()), rowName);

}  // namespace
}  // namespace kestrin
