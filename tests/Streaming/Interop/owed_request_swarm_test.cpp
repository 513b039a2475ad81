// Requests an rtorrent seeder still owes after their blocks came from a
// faster seeder with the fast extension (kestrin-seed), and that rtorrent
// dropped at our CANCEL without a word (it has no fast extension, so it
// never rejects). rtorrent sends 1 MB/s (its own limit, so that requests
// wait in its queue) behind a 100 ms link; kestrin-seed sends 8 MB/s on
// 127.0.0.1. kestrin-fetch reads the start of a 64 MiB file of random bytes
// (512 KiB pieces) with a 16 MiB budget from both, then pauses with the
// stream open while its read-ahead fills (the last blocks asked of rtorrent
// are taken by the faster seeder, and nothing more is asked of rtorrent);
// then kestrin-seed leaves and every later range can come from rtorrent
// alone: a range further on, and a long range that evicts the start and a
// seek back to the start. Each run: kestrin-fetch done
// within 90 s (a read that waits on rtorrent for ever ends there), every
// byte right, and blocks of the ranges after the leave came from rtorrent.
#include "support/engine_events.h"
#include "support/foreign_seeder.h"
#include "support/link_process.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"
#include "support/slow_swarm.h"
#include "support/swarm_fetch.h"
#include "support/time_scale.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kFileSize = 64 * kMiB;
constexpr std::int64_t kPieceSize = SlowSwarmClip::kPieceSize;

SlowSwarmClip const& randomData()
{
    static ScratchDir const dir("owed-request-data");
    static SlowSwarmClip const made = makeRandomSwarmData(dir.path(), kFileSize);
    return made;
}

struct OwedCase {
    char const* name;
    std::int64_t budget;
    // The first range is read from both seeders; kestrin-seed leaves after
    // it, the rest come from rtorrent alone.
    std::vector<FetchRange> ranges;
};

void PrintTo(OwedCase const& c, std::ostream* out) { *out << c.name; }

class OwedRequestSwarm : public ::testing::TestWithParam<OwedCase> {};

TEST_P(OwedRequestSwarm, TheSeederLeftServesEveryReadAfterTheOtherLeaves)
{
    OwedCase const c = GetParam();
    SlowSwarmClip const& data = randomData();
    ASSERT_TRUE(data.error.empty()) << data.error;
    ScratchDir work(std::string("owed-request-") + c.name);
    // (rtorrent's own limit, not the link's: the requests wait in its
    // queue, where a CANCEL drops them)
    ForeignSeeder rtorrent(SeederClient::rtorrent,
                           {.torrent = data.torrent, .data = data.data, .work = work / "rtorrent", .uploadRate = 1'000'000});
    ASSERT_TRUE(rtorrent.running()) << rtorrent.error();
    SeedProcess fast({.torrent = data.torrent, .data = data.data, .uploadRate = 8'000'000});
    ASSERT_TRUE(fast.running()) << fast.error();
    LinkProcess links({{.targetPort = rtorrent.port(), .rttMs = 100, .rate = 50'000'000}});
    ASSERT_TRUE(links.running()) << links.error();
    int const rtorrentPort = links.port(0);

    fs::path const eventsFile = work / "events.jsonl";
    std::vector<std::string> args = fetchArguments(data.torrent, {rtorrentPort, fast.port()}, c.ranges, eventsFile);
    args.insert(args.end(), {"--budget", std::to_string(c.budget), "--pause-after-range", "4000"});
    ToolProcess fetch;
    ASSERT_TRUE(fetch.start(toolPath("kestrin-fetch"), args)) << fetch.error();
    auto const started = std::chrono::steady_clock::now();
    auto const limit = scaled(90s);

    // The first range's line: it was read; kestrin-fetch now pauses, the
    // read-ahead fills, and kestrin-seed leaves within the pause.
    std::optional<std::string> const first = fetch.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(first.has_value()) << "the first range was not read within " << limit.count() << " s";
    std::this_thread::sleep_for(2s);
    fast.stop();
    std::int64_t const leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - (std::chrono::steady_clock::now() - started));
    std::optional<int> const exit = fetch.wait(std::max(left, 1000ms));
    if (!exit) fetch.terminate();
    links.stop();
    rtorrent.stop();

    std::ifstream log(eventsFile);
    EngineEvents const events = parseEngineEvents(log);
    // Every block of the ranges after the first that arrived came from
    // rtorrent; the reads of them and how long each waited.
    std::set<std::int64_t> const later = piecesTouched({c.ranges.begin() + 1, c.ranges.end()}, kPieceSize);
    int fromRtorrent = 0, fromOthers = 0;
    for (BlockEvent const& b : events.arrived) {
        if (b.tMs < leftMs || !later.count(b.piece)) continue;
        (b.port == rtorrentPort ? fromRtorrent : fromOthers) += 1;
    }
    std::int64_t longestWait = 0;
    int unfinished = 0;
    for (ReadSpan const& r : events.reads) {
        if (r.askedMs < leftMs) continue;
        if (!r.doneMs) {
            ++unfinished;
            std::printf("[ reads    ] the read of %lld bytes at %lld (piece %lld), asked at %lld ms, never completed\n",
                        static_cast<long long>(r.length), static_cast<long long>(r.offset),
                        static_cast<long long>(r.offset / kPieceSize), static_cast<long long>(r.askedMs));
        } else {
            longestWait = std::max(longestWait, r.waitedMs());
        }
    }
    std::printf("[ owed     ] kestrin-seed left at %lld ms; after it %d blocks of the later ranges came from "
                "rtorrent, %d from others; reads after it waited up to %lld ms, %d never completed\n",
                static_cast<long long>(leftMs), fromRtorrent, fromOthers, static_cast<long long>(longestWait),
                unfinished);

    ASSERT_TRUE(exit.has_value()) << "kestrin-fetch did not finish within " << limit.count()
                                  << " s: a read waited on rtorrent, which has every piece";
    ASSERT_EQ(*exit, 0) << fetch.standardError();
    std::string out = *first + "\n" + fetch.standardOutput();
    FetchOutput const parsed = parseFetchOutput(out, c.ranges.size());
    ASSERT_TRUE(parsed.complete) << out;
    std::printf("[ transfer ] %s\n", parsed.transferLine.c_str());
    for (std::size_t i = 0; i < c.ranges.size(); ++i)
        EXPECT_EQ(parsed.hashes[i], sha256Of(data.file, c.ranges[i].offset, c.ranges[i].length)) << "range " << i;
    EXPECT_EQ(events.alertsDropped, 0);
    EXPECT_GT(fromRtorrent, 0) << "no block of the later ranges came after kestrin-seed left: the case shows nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Reads, OwedRequestSwarm,
    ::testing::Values(
        // the same connection serves a range further on
        OwedCase{"range_ahead", 16 * kMiB, {{0, 4 * kMiB}, {32 * kMiB, 4 * kMiB}}},
        // 16 MiB of cache: a long range evicts the start, which is read again
        OwedCase{"seek_back_over_evicted", 16 * kMiB, {{0, 4 * kMiB}, {24 * kMiB, 24 * kMiB}, {0, 4 * kMiB}}}),
    [](::testing::TestParamInfo<OwedCase> const& info) { return std::string(info.param.name); });

}  // namespace
