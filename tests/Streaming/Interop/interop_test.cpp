// The engine streaming from BitTorrent clients other than libtorrent, each
// seeding on 127.0.0.1. Per seeder, four rows:
// - a whole-file read of a 64 MiB file (256 KiB pieces) with a budget above
//   the file: at most 1.1 times the file is downloaded;
// - a seek pattern over that file with a quarter of it as budget;
// - the order in which a player opens an MP4 whose index is at the end of
//   the file (head, tail, then on from the head), the MP4 being one file of a
//   multi-file torrent beside an MKV, subtitles and an .nfo;
// - a paced reader at 2 MB/s for 20 s with a budget of 16 MiB (the window
//   completes and the cache fills again and again), then a seek to a region
//   not downloaded yet and 5 s more.
// Every read completes with the right bytes, and the engine never tells a
// seeder NOT_INTERESTED while the stream is open and a piece of its file is
// not held: rtorrent and aria2 choke such a peer at once and unchoke it only
// at their next choke round, ten seconds and more later, while the next read
// waits. Chokes received and the longest read wait are printed per row.
//
// Timings belong to bench/streamer and bench/startup; here only the transfer
// counts are checked.
#include "Streaming/torrent_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"

namespace kestrin {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kFileSize = 64 * kMiB;
constexpr int kPieceSize = 256 * 1024;

std::vector<char> torrentFor(const std::filesystem::path& content) {
    lt::file_storage fs;
    lt::add_files(fs, content.string());
    lt::create_torrent ct(fs, kPieceSize, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, content.parent_path().string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    return bytes;
}

// One torrent made once for every row that uses it: its data folder, its
// .torrent and the bytes of the file the rows stream.
struct Content {
    ScratchDir dir{"interop"};
    std::filesystem::path data = dir / "data";
    std::filesystem::path torrent = dir / "content.torrent";
    std::vector<char> torrentBytes;
    std::vector<char> streamed;  // the bytes of the streamed file
    int fileIndex = -1;          // its index in the torrent (-1: the only one)

    void finish(const std::filesystem::path& content, const std::string& streamedName) {
        torrentBytes = torrentFor(content);
        writeFile(torrent, torrentBytes);
        const lt::torrent_info info(torrentBytes, lt::from_span);
        if (info.num_files() == 1) return;
        for (const lt::file_index_t i : info.files().file_range())
            if (std::filesystem::path(info.files().file_path(i)).filename() == streamedName)
                fileIndex = static_cast<int>(i);
    }
};

// A single 64 MiB file.
Content& singleFile() {
    static const std::unique_ptr<Content> c = [] {
        auto made = std::make_unique<Content>();
        made->streamed = randomBytes(static_cast<std::size_t>(kFileSize), 7);
        writeFile(made->data / "clip.mkv", made->streamed);
        made->finish(made->data / "clip.mkv", "clip.mkv");
        return made;
    }();
    return *c;
}

// A folder as a user downloads it: an MKV, an MP4 (the streamed file), its
// subtitles and an .nfo. Sizes are off piece boundaries, so the MP4 shares
// its first and last pieces with its neighbours.
Content& multiFile() {
    static const std::unique_ptr<Content> c = [] {
        auto made = std::make_unique<Content>();
        const std::filesystem::path folder = made->data / "show";
        writeFile(folder / "episode.mkv", randomBytes(9 * kMiB + 12345, 11));
        made->streamed = randomBytes(4400000, 12);
        writeFile(folder / "episode.mp4", made->streamed);
        writeFile(folder / "episode.srt", randomBytes(23456, 13));
        writeFile(folder / "show.nfo", randomBytes(1234, 14));
        made->finish(folder, "episode.mp4");
        return made;
    }();
    return *c;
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

enum class Pattern { wholeFile, seeks, playerOpening, pacedSeek };

struct Row {
    SeederClient client;
    Pattern pattern;
};

const char* patternName(Pattern pattern) {
    switch (pattern) {
    case Pattern::wholeFile: return "whole_file";
    case Pattern::seeks: return "seeks";
    case Pattern::playerOpening: return "player_opening_mp4";
    case Pattern::pacedSeek: return "paced_then_seek";
    }
    return "?";
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = clientName(info.param.client);
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_" + patternName(info.param.pattern);
}

// Reads [offset, offset + length) in reads of at most `chunk` bytes on one
// consumer, checking every byte against the file's; keeps the longest wait.
class Reader {
public:
    Reader(TorrentStreamer& streamer, std::uint64_t consumer, const std::vector<char>& expected)
        : streamer(streamer), consumer(consumer), expected(expected) {}

    ::testing::AssertionResult read(std::int64_t offset, std::int64_t length,
                                    std::int64_t chunk = TorrentStreamer::kMaxReadBytes) {
        for (std::int64_t done = 0; done < length;) {
            const std::int64_t size = std::min(chunk, length - done);
            const Clock::time_point asked = Clock::now();
            const ReadResult result = readWait(streamer, consumer, offset + done, size);
            longestWait = std::max(longestWait, Clock::now() - asked);
            if (!result.ok)
                return ::testing::AssertionFailure() << "read at " << offset + done << ": " << result.message;
            if (static_cast<std::int64_t>(result.data.size()) != size)
                return ::testing::AssertionFailure() << "read at " << offset + done << " gave " << result.data.size()
                                                     << " bytes of " << size;
            if (!std::equal(result.data.begin(), result.data.end(),
                            reinterpret_cast<const std::uint8_t*>(expected.data()) + offset + done))
                return ::testing::AssertionFailure() << "wrong bytes at " << offset + done;
            done += size;
            bytesRead += size;
        }
        return ::testing::AssertionSuccess();
    }

    // Reads from `offset` at `bytesPerSecond` for `duration`, in 256 KiB
    // reads, as a player consumes a stream; returns where it stopped. A read
    // that waited is caught up on, as a player's buffer would.
    ::testing::AssertionResult readPaced(std::int64_t offset, std::int64_t bytesPerSecond,
                                         std::chrono::seconds duration, std::int64_t& end) {
        const Clock::time_point start = Clock::now();
        const std::int64_t total = bytesPerSecond * duration.count();
        for (std::int64_t done = 0; done < total;) {
            const std::int64_t size = std::min<std::int64_t>(kPieceSize, total - done);
            if (auto r = read(offset + done, size, size); !r) return r;
            done += size;
            std::this_thread::sleep_until(start + std::chrono::microseconds(done * 1000000 / bytesPerSecond));
        }
        end = offset + total;
        return ::testing::AssertionSuccess();
    }

    std::int64_t bytesRead = 0;
    Clock::duration longestWait{};

private:
    TorrentStreamer& streamer;
    std::uint64_t consumer;
    const std::vector<char>& expected;
};

class Interop : public ::testing::TestWithParam<Row> {};

TEST_P(Interop, ReadsCompleteAndInterestIsKept) {
    const Row row = GetParam();
    Content& c = row.pattern == Pattern::playerOpening ? multiFile() : singleFile();
    const auto size = static_cast<std::int64_t>(c.streamed.size());
    ScratchDir work{"interop-row"};
    ForeignSeeder seeder(row.client, {.torrent = c.torrent, .data = c.data, .work = work / "seeder"});
    ASSERT_TRUE(seeder.running()) << seeder.error();

    StreamerOptions options;
    options.label = "interop";
    options.torrentData.assign(c.torrentBytes.begin(), c.torrentBytes.end());
    options.fileIndex = c.fileIndex;
    options.saveDir = (work / "session").string();
    options.network.loopbackOnly = true;
    options.network.peerPorts = {seeder.port()};
    switch (row.pattern) {
    case Pattern::wholeFile: options.budgetBytes = kFileSize + 32 * kMiB; break;
    case Pattern::seeks: options.budgetBytes = kFileSize / 4; break;
    case Pattern::playerOpening: options.budgetBytes = 1024 * kMiB; break;
    case Pattern::pacedSeek: options.budgetBytes = 16 * kMiB; break;
    }
    TorrentStreamer streamer(options);
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;

    const std::uint64_t consumer =
        row.pattern == Pattern::wholeFile ? streamer.defaultConsumer() : streamer.openConsumer();
    Reader reader(streamer, consumer, c.streamed);
    switch (row.pattern) {
    case Pattern::wholeFile:
        ASSERT_TRUE(reader.read(0, size));
        break;
    case Pattern::seeks:
        // Seven places across the file, out of order and off piece boundaries, then back to 0.
        for (double at : {0.55, 0.12, 0.86, 0.31, 0.70, 0.04, 0.95})
            ASSERT_TRUE(reader.read(static_cast<std::int64_t>(at * static_cast<double>(size)) + 1234, 2 * kMiB));
        ASSERT_TRUE(reader.read(0, 2 * kMiB));
        break;
    case Pattern::playerOpening:
        // The header, the index at the end, then playback from just after the header.
        ASSERT_TRUE(reader.read(0, 65536));
        ASSERT_TRUE(reader.read(size - 65536, 65536));
        ASSERT_TRUE(reader.read(65536, size - 65536, kPieceSize));
        break;
    case Pattern::pacedSeek: {
        constexpr std::int64_t kRate = 2000000;  // 2 MB/s
        std::int64_t end = 0;
        ASSERT_TRUE(reader.readPaced(0, kRate, 20s, end));
        // Past everything a 16 MiB cache can hold ahead of the reader, with
        // room for 5 s more before the end of the file.
        const std::int64_t target = end + options.budgetBytes + kPieceSize + 4321;
        ASSERT_LE(target + 5 * kRate, size);
        EXPECT_FALSE(streamer.isResident(target));
        ASSERT_TRUE(reader.readPaced(target, kRate, 5s, end));
        break;
    }
    }

    // Counted before the stream closes: interest may lapse only after.
    const WireCounters& wire = streamer.wireCounters();
    const std::uint64_t notInterestedWhileOpen = wire.notInterestedWhileOpen.load();
    if (consumer != streamer.defaultConsumer()) streamer.closeConsumer(consumer);
    streamer.stop();

    const auto longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(reader.longestWait).count();
    const std::string counts =
        "payload " + std::to_string(wire.payloadReceived.load()) + ", read " + std::to_string(reader.bytesRead) +
        ", requests " + std::to_string(wire.requestsSent.load()) + ", cancels " +
        std::to_string(wire.cancelsSent.load()) + ", not interested " + std::to_string(wire.notInterestedSent.load()) +
        " (while open " + std::to_string(notInterestedWhileOpen) + "), interest shown again " +
        std::to_string(wire.interestRegained.load()) + ", chokes received " +
        std::to_string(wire.chokesReceived.load()) + ", longest read wait " + std::to_string(longestMs) + " ms";
    RecordProperty("counts", counts);
    std::printf("[ counts   ] %s %s: %s\n", clientName(row.client), patternName(row.pattern), counts.c_str());
    EXPECT_EQ(notInterestedWhileOpen, 0u) << counts;
    EXPECT_EQ(wire.notInterestedWhileReading.load(), 0u) << counts;
    if (row.pattern == Pattern::wholeFile) {
        EXPECT_LE(wire.payloadReceived.load(), size + size / 10) << counts;
    }
}

std::vector<Row> rows() {
    std::vector<Row> out;
    for (SeederClient client :
         {SeederClient::kestrin, SeederClient::rtorrent, SeederClient::aria2, SeederClient::transmission}) {
        for (Pattern pattern : {Pattern::wholeFile, Pattern::seeks, Pattern::playerOpening, Pattern::pacedSeek})
            out.push_back({client, pattern});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeders, Interop, ::testing::ValuesIn(rows()), rowName);

}  // namespace
}  // namespace kestrin
