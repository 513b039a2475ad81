// The engine on a swarm shaped like a real one (support/slow_swarm.h): six
// seeders of four clients behind links of 20 to 200 ms and 8 to 1 MB/s. The
// torrent is one 3-minute 1280x720 MP4 of about 5 Mbit/s with its index at
// the end (made by ffmpeg here), pieces of 512 KiB. kestrin-fetch reads it
// in a player's opening order (head, tail, then on from the head) through
// the six links, and:
//   - every byte read is right (SHA-256 of each range against the file's);
//   - the payload downloaded is at most 1.03 times the blocks downloaded
//     (no more than 3 % fetched twice);
//   - no read waits on a block of the slowest link while a faster link sits
//     idle (support/engine_events.h defines the check; its cases are below);
//   - no link is ever owed much more than two seconds of its rate (a
//     second of queue, twice that for pieces a read waits for);
//   - every block of a piece no read touches was asked for within the
//     read-ahead window of a read begun by then (read-ahead, not waste);
//   - the links carried at least the payload (no seeder was reached around
//     its link).
// Per-link block counts, the waits and the transfer are printed.
#include "support/engine_events.h"
#include "support/loopback_swarm.h"
#include "support/slow_swarm.h"
#include "support/swarm_fetch.h"
#include "support/time_scale.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- The idle check on hand-made logs.

std::string line(std::int64_t t, std::string const& ev, std::string const& fields)
{
    return "{\"tMs\":" + std::to_string(t) + ",\"ev\":\"" + ev + "\"" + (fields.empty() ? "" : "," + fields) + "}\n";
}
std::string block(std::int64_t t, char const* ev, int piece, int blockIndex, int port)
{
    return line(t, ev,
                "\"piece\":" + std::to_string(piece) + ",\"block\":" + std::to_string(blockIndex) +
                    ",\"peer\":\"127.0.0.1:" + std::to_string(port) + "\"");
}
std::string read(std::int64_t t, int request, std::int64_t offset, std::int64_t length)
{
    return line(t, "read",
                "\"request\":" + std::to_string(request) + ",\"consumer\":1,\"offset\":" + std::to_string(offset) +
                    ",\"length\":" + std::to_string(length) + ",\"piece\":0,\"seek\":false");
}
std::string readDone(std::int64_t t, int request)
{
    return line(t, "readDone", "\"request\":" + std::to_string(request) + ",\"error\":0");
}

constexpr int kSlow = 6000;   // 20 ms, 8 KB/s
constexpr int kFast = 6001;   // 20 ms, 8 MB/s
constexpr int kFresh = 6002;  // a faster link that has delivered nothing yet
constexpr int kOther = 6003;  // another fast link (20 ms, 8 MB/s)

struct EventCase {
    char const* name;
    std::string log;
    int idleFaults;       // waits on the slowest link while a faster serving one was idle
    int idleNeverServed;  // ... while only links that had not served were idle
    int lateFaults;       // waits on a late owner whose block was not asked of another peer in time
    int lateInTime;       // waits on a late owner whose block was asked of another peer in time
    std::vector<int> faster = {kFast};
    std::int64_t fastSlowsAtMs = -1;  // the fast link runs at 16 KB/s from then on (-1: never)
};

// Pieces of 32 KiB (two blocks). A read of piece 0 from t=0 to t=1005: its
// last block comes from the slowest link at t=1000, so the idle window is
// [250, 1000]. The fast link delivered piece 1 at t=10, after the read
// began: it was not yet serving when the read began.
std::string const kPrelude = read(0, 1, 0, 32768) + block(0, "blockRequested", 0, 0, kFast) +
                             block(0, "blockRequested", 0, 1, kSlow) + block(0, "blockRequested", 1, 0, kFast) +
                             block(5, "block", 0, 0, kFast) + block(10, "block", 1, 0, kFast);
std::string const kSlowEnds = block(1000, "block", 0, 1, kSlow) + readDone(1005, 1);

// Both links serving before the read: each delivered a block of piece 5 by
// t=50. The read of piece 0 begins at t=100; block 0 goes to the fast link
// (delivered at t=130), block 1 to the slow one, which at 8 KB/s needs two
// seconds for it. The fast link, owing one block at t=100, would have
// brought it by t=124; it is due from another peer by t=1100 (a second's
// grace).
std::string const kServing = block(0, "blockRequested", 5, 0, kFast) + block(0, "blockRequested", 5, 1, kSlow) +
                             block(40, "block", 5, 1, kSlow) + block(50, "block", 5, 0, kFast) + read(100, 1, 0, 32768) +
                             block(100, "blockRequested", 0, 0, kFast) + block(130, "block", 0, 0, kFast);
std::string const kSlowOwes = block(100, "blockRequested", 0, 1, kSlow);
std::string const kSlowBringsItLate = block(2100, "block", 0, 1, kSlow) + readDone(2105, 1);

// The fast link owes the read's both blocks, delivers the first at t=130
// and then freezes; the second comes at t=3000 (the link thawed), or from
// the slow link when it is asked. Silent from t=130: due from another peer
// by t=1630. The slow link, owing nothing, would not have brought it much
// sooner (by t=2168).
std::string const kFastFreezes = block(0, "blockRequested", 5, 1, kSlow) + block(40, "block", 5, 1, kSlow) +
                                 block(0, "blockRequested", 5, 0, kFast) + block(50, "block", 5, 0, kFast) +
                                 read(100, 1, 0, 32768) + block(100, "blockRequested", 0, 0, kFast) +
                                 block(100, "blockRequested", 0, 1, kFast) + block(130, "block", 0, 0, kFast);
std::string const kFrozenBringsIt = block(3000, "block", 0, 1, kFast) + readDone(3005, 1);
// Another fast link serving since t=60: with room at t=100, it would have
// brought the block by t=124, as soon as the fast link itself.
std::string const kOtherServes = block(0, "blockRequested", 6, 0, kOther) + block(60, "block", 6, 0, kOther);

// The fast link, serving since t=40, owes the read's second block from
// t=100 and brings it at t=1150: on time for a link of 8 MB/s; a second late
// for one that runs at 16 KB/s by t=120 (it would have brought it by
// t=1144, the other fast link by t=124). Due from another peer by t=1100.
std::string const kFastOwesTheSecond = kOtherServes + block(0, "blockRequested", 5, 0, kFast) +
                                       block(40, "block", 5, 0, kFast) + read(100, 1, 0, 32768) +
                                       block(100, "blockRequested", 0, 0, kOther) + block(110, "block", 0, 0, kOther) +
                                       block(100, "blockRequested", 0, 1, kFast);
std::string const kFastBringsTheSecond = block(1150, "block", 0, 1, kFast) + readDone(1155, 1);

std::vector<EventCase> eventCases()
{
    return {
        // The idle check.
        {"fast_link_idle_while_the_slowest_ends_the_wait", kPrelude + kSlowEnds, 1, 0, 0, 0},
        {"fast_link_busy_in_the_window",
         kPrelude + block(600, "blockRequested", 2, 0, kFast) + kSlowEnds + block(1020, "block", 2, 0, kFast), 0, 0, 0,
         0},
        {"a_request_from_before_the_window_still_outstanding",
         kPrelude + block(100, "blockRequested", 2, 0, kFast) + kSlowEnds, 0, 0, 0, 0},
        {"a_request_answered_before_the_window",
         kPrelude + block(100, "blockRequested", 2, 0, kFast) + block(200, "block", 2, 0, kFast) + kSlowEnds, 1, 0, 0,
         0},
        {"a_request_ends_when_another_peer_delivers_its_block",
         kPrelude + block(20, "blockRequested", 3, 0, kFast) + block(20, "blockRequested", 3, 0, kSlow) +
             block(100, "block", 3, 0, kSlow) + kSlowEnds,
         1, 0, 0, 0},
        {"a_request_ends_when_cancelled",
         kPrelude + block(100, "blockRequested", 2, 0, kFast) + block(200, "cancel", 2, 0, kFast) + kSlowEnds, 1, 0, 0,
         0},
        {"a_request_ends_when_rejected",
         kPrelude + block(100, "blockRequested", 2, 0, kFast) + block(200, "rejected", 2, 0, kFast) + kSlowEnds, 1, 0,
         0, 0},
        {"a_cancel_of_another_block_ends_nothing",
         kPrelude + block(100, "blockRequested", 2, 0, kFast) + block(200, "cancel", 2, 1, kFast) + kSlowEnds, 0, 0, 0,
         0},
        {"the_fast_link_asked_for_the_same_block_in_the_window",
         kPrelude + block(600, "blockRequested", 0, 1, kFast) + kSlowEnds, 0, 0, 0, 0},
        {"the_fast_link_ends_the_wait",
         kPrelude + block(900, "blockRequested", 0, 1, kFast) + block(1000, "block", 0, 1, kFast) + readDone(1005, 1),
         0, 0, 0, 0},
        {"a_short_wait_is_not_judged", kPrelude + block(60, "block", 0, 1, kSlow) + readDone(80, 1), 0, 0, 0, 0},
        {"only_a_link_that_never_delivered_is_idle",
         kPrelude + block(600, "blockRequested", 2, 0, kFast) + kSlowEnds, 0, 1, 0, 0, {kFast, kFresh}},

        // The late-owner check (and what the idle check says of the same log).
        {"a_slow_owner_ends_the_wait_while_a_serving_fast_link_had_room", kServing + kSlowOwes + kSlowBringsItLate, 1,
         0, 1, 0},
        {"the_block_asked_of_the_fast_link_in_time",
         kServing + kSlowOwes + block(600, "blockRequested", 0, 1, kFast) + kSlowBringsItLate, 0, 0, 0, 1},
        {"the_block_asked_of_the_fast_link_too_late",
         kServing + kSlowOwes + block(1500, "blockRequested", 0, 1, kFast) + kSlowBringsItLate, 0, 0, 1, 0},
        {"asked_of_the_fast_link_before_the_read_and_still_owed",
         block(0, "blockRequested", 0, 1, kFast) + kServing + kSlowOwes + kSlowBringsItLate, 0, 0, 0, 1},
        {"asked_of_the_fast_link_before_the_read_but_cancelled",
         block(0, "blockRequested", 0, 1, kFast) + block(60, "cancel", 0, 1, kFast) + kServing + kSlowOwes +
             kSlowBringsItLate,
         1, 0, 1, 0},
        {"the_slow_owner_on_time", kServing + kSlowOwes + block(400, "block", 0, 1, kSlow) + readDone(405, 1), 0, 0, 0,
         0},
        {"a_silent_owner_whose_block_nobody_else_was_asked_for", kFastFreezes + kFrozenBringsIt, 0, 0, 1, 0},
        {"a_silent_owner_whose_block_was_asked_of_another_link_in_time",
         kFastFreezes + block(1200, "blockRequested", 0, 1, kSlow) + kFrozenBringsIt, 0, 0, 0, 1},
        {"a_silent_owner_whose_block_was_asked_of_another_link_too_late",
         kFastFreezes + block(2000, "blockRequested", 0, 1, kSlow) + kFrozenBringsIt, 0, 0, 1, 0},
        {"a_frozen_owner_never_delivers_and_another_link_is_asked_too_late",
         kFastFreezes + block(2500, "blockRequested", 0, 1, kSlow) + block(2600, "block", 0, 1, kSlow) +
             readDone(2605, 1),
         0, 0, 1, 0},
        {"a_frozen_owner_never_delivers_and_another_link_is_asked_in_time",
         kFastFreezes + block(1200, "blockRequested", 0, 1, kSlow) + block(1300, "block", 0, 1, kSlow) +
             readDone(1305, 1),
         0, 0, 0, 0},
        // (The idle check sees this one: the fast link had nothing to do.)
        {"a_frozen_owner_whose_request_was_cancelled_owes_nothing_after",
         kFastFreezes + block(400, "cancel", 0, 1, kFast) + block(2500, "blockRequested", 0, 1, kSlow) +
             block(2600, "block", 0, 1, kSlow) + readDone(2605, 1),
         1, 0, 0, 0},
        // A fast owner that stops after the read began is not slow (its own
        // link would have brought the block as soon as the other fast one):
        // it is judged by its silence, due by t=1630.
        {"a_fast_owner_that_stops_is_judged_by_its_silence_and_asked_elsewhere_in_time",
         kOtherServes + kFastFreezes + block(1500, "blockRequested", 0, 1, kOther) +
             block(1700, "block", 0, 1, kOther) + readDone(1705, 1),
         0, 0, 0, 1},
        {"a_fast_owner_that_stops_is_judged_by_its_silence_and_asked_elsewhere_too_late",
         kOtherServes + kFastFreezes + block(1800, "blockRequested", 0, 1, kOther) +
             block(1900, "block", 0, 1, kOther) + readDone(1905, 1),
         0, 0, 1, 0},
        {"an_owner_that_never_delivered_before_is_not_silent",
         read(100, 1, 0, 32768) + block(100, "blockRequested", 0, 0, kFast) + block(100, "blockRequested", 0, 1, kFast) +
             block(130, "block", 0, 0, kFast) + kFrozenBringsIt,
         0, 0, 0, 0},
        // An owner whose link slows part-way is judged at the rate it then
        // has: a block a second apart, it is never silent.
        {"an_owner_on_time_for_its_first_rate", kFastOwesTheSecond + kFastBringsTheSecond, 0, 0, 0, 0},
        {"an_owner_whose_link_slowed_before_the_read", kFastOwesTheSecond + kFastBringsTheSecond, 0, 0, 1, 0,
         {kFast}, 50},
        {"an_owner_whose_link_slows_while_it_owes_the_block", kFastOwesTheSecond + kFastBringsTheSecond, 0, 0, 1, 0,
         {kFast}, 110},
        {"an_owner_whose_link_slows_after_it_would_have_sent_the_block", kFastOwesTheSecond + kFastBringsTheSecond, 0,
         0, 0, 0, {kFast}, 500},
        {"a_slowed_owner_whose_block_was_asked_of_another_link_in_time",
         kFastOwesTheSecond + block(900, "blockRequested", 0, 1, kOther) + kFastBringsTheSecond, 0, 0, 0, 1, {kFast},
         50},
    };
}

class EventLogCases : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventLogCases, ReportWaitsOnTheSlowestLinkAndOnLateOwners)
{
    EventCase const c = GetParam();
    std::istringstream in(c.log);
    EngineEvents const events = parseEngineEvents(in);
    EXPECT_EQ(events.unreadable, 0) << "the first: " << events.firstUnreadable;
    EXPECT_EQ(events.alertsDropped, 0);
    IdleCheck check;
    check.pieceSize = 32768;
    check.slowestPort = kSlow;
    check.fasterPorts = c.faster;
    IdleCheckResult const result = checkSlowLinkWaits(events, check);
    EXPECT_EQ(static_cast<int>(result.faults.size()), c.idleFaults);
    EXPECT_EQ(static_cast<int>(result.idleNeverServed.size()), c.idleNeverServed);
    for (SlowLinkWait const& fault : result.faults) EXPECT_EQ(fault.idleServingFaster, std::vector<int>{kFast});

    LateOwnerCheck late;
    late.pieceSize = 32768;
    late.links = {{kSlow, {20, 8000, {}}},
                  {kFast, {20, 8'000'000, {}}},
                  {kFresh, {20, 8'000'000, {}}},
                  {kOther, {20, 8'000'000, {}}}};
    if (c.fastSlowsAtMs >= 0) late.links[kFast].changes = {{c.fastSlowsAtMs, 16'000}};
    LateOwnerResult const owners = checkLateOwners(events, late);
    EXPECT_EQ(static_cast<int>(owners.faults.size()), c.lateFaults);
    EXPECT_EQ(static_cast<int>(owners.late.size()), c.lateInTime);
}

INSTANTIATE_TEST_SUITE_P(Logs, EventLogCases, ::testing::ValuesIn(eventCases()),
                         [](::testing::TestParamInfo<EventCase> const& info) { return std::string(info.param.name); });

TEST(EventLog, DroppedAlertsAreCountedAndTheirTypesNamed)
{
    std::istringstream in(line(5, "alertsDropped", "\"types\":[\"block_finished\",\"block_downloading\"],\"drops\":1") +
                          line(9, "alertsDropped", "\"types\":[\"block_finished\"],\"drops\":2"));
    EngineEvents const events = parseEngineEvents(in);
    EXPECT_EQ(events.alertsDropped, 2);
    EXPECT_EQ(events.droppedTypes, (std::vector<std::string>{"block_finished", "block_downloading"}));
}

TEST(EventLog, ACheckWithoutThePieceSizeFailsInsteadOfDividingByZero)
{
    std::istringstream in(kPrelude + kSlowEnds);
    EngineEvents const events = parseEngineEvents(in);
    IdleCheck idle;
    idle.slowestPort = kSlow;
    idle.fasterPorts = {kFast};
    EXPECT_THROW(checkSlowLinkWaits(events, idle), std::invalid_argument);
    EXPECT_THROW(checkLateOwners(events, LateOwnerCheck{}), std::invalid_argument);
}

// When a link that sends at 8 KB/s has sent 16000 bytes that start to leave
// at t=100 (by t=2100 at that rate), with its rate changing before, inside
// or after that send: a stretch inside the send counts at the rate it had.
TEST(EventLog, LinkSpeedSendsEachStretchAtItsRate)
{
    struct SentByCase {
        char const* name;
        std::vector<LinkSpeed::Change> changes;
        std::int64_t sentBy;
    };
    std::vector<SentByCase> const cases = {
        {"no change", {}, 2100},
        {"faster before the send", {{50, 16'000}}, 1100},
        {"faster at its start", {{100, 16'000}}, 1100},
        // 4000 bytes by t=600, the other 12000 at 16 bytes a ms
        {"faster inside it", {{600, 16'000}}, 1350},
        // 4000 bytes by t=600, 800 by t=1000 at 2 bytes a ms, 11200 at 8
        {"slower inside it, then back", {{600, 2'000}, {1000, 8'000}}, 2400},
        {"stopped inside it, then back", {{600, 0}, {1600, 8'000}}, 3100},
        {"stopped inside it for good", {{600, 0}}, -1},
        {"slower at its end", {{2100, 1'000}}, 2100},
        {"slower after it", {{2500, 1'000}}, 2100},
    };
    for (SentByCase const& c : cases) {
        LinkSpeed const link{20, 8'000, c.changes};
        EXPECT_EQ(link.sentBy(100, 16'000), c.sentBy) << c.name;
    }
}

TEST(EventLog, BlockEventsAreTimedWhenLibtorrentPostedThem)
{
    std::istringstream in(line(80, "block", "\"atMs\":20,\"piece\":3,\"block\":1,\"peer\":\"127.0.0.1:6001\"") +
                          line(90, "cancel", "\"atMs\":90,\"piece\":3,\"block\":2,\"peer\":\"127.0.0.1:6001\""));
    EngineEvents const events = parseEngineEvents(in);
    ASSERT_EQ(events.arrived.size(), 1u);
    EXPECT_EQ(events.arrived[0].tMs, 20);
    ASSERT_EQ(events.ended.size(), 1u);
    EXPECT_EQ(events.ended[0].block, 2);
    EXPECT_EQ(events.ended[0].port, 6001);
}

// ---- The swarm.

constexpr std::int64_t kPieceSize = SlowSwarmClip::kPieceSize;

SlowSwarmClip const& clip()
{
    static ScratchDir const dir("slow-swarm");
    static SlowSwarmClip const made = makeSlowSwarmClip(dir.path());
    return made;
}

std::string describe(SwarmPeer const& p)
{
    return std::string(clientName(p.client)) + " " + std::to_string(p.rttMs) + " ms " +
           std::to_string(p.rate / 1000000) + " MB/s (port " + std::to_string(p.linkPort) + ")";
}

TEST(SlowSwarm, PlayerOpeningOfAnMp4ReadsRightWithoutWaitingOnTheSlowestLink)
{
    SlowSwarmClip const& c = clip();
    ASSERT_TRUE(c.error.empty()) << c.error;
    ScratchDir work("slow-swarm-run");
    SlowSwarm swarm({.torrent = c.torrent, .data = c.data, .work = work / "seeders"});
    ASSERT_TRUE(swarm.running()) << swarm.error();

    // The player's opening of an MP4 whose index is at the end.
    std::int64_t const body = std::min<std::int64_t>(96'000'000, c.size - 2 * 65536);
    std::vector<FetchRange> const ranges = {{0, 65536}, {c.size - 65536, 65536}, {65536, body}};
    fs::path const eventsFile = work / "events.jsonl";
    ToolRun const fetched =
        runTool("kestrin-fetch", fetchArguments(c.torrent, swarm.linkPorts(), ranges, eventsFile), 150s);
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
    FetchOutput const out = parseFetchOutput(fetched.out, ranges.size());
    ASSERT_TRUE(out.complete) << fetched.out;

    // a. Every byte right.
    for (std::size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(out.hashes[i], sha256Of(c.file, ranges[i].offset, ranges[i].length)) << "range " << i;

    // b. The payload against the pieces the ranges touch (printed; judged
    // below, against the blocks downloaded).
    std::set<std::int64_t> const pieces = piecesTouched(ranges, kPieceSize);
    std::int64_t const needed = bytesOfPieces(pieces, kPieceSize, c.size);
    std::int64_t const payload = out.payload();
    std::printf("[ transfer ] %s\n[ payload  ] %lld bytes for %lld bytes of %zu pieces touched (%.4f)\n",
                out.transferLine.c_str(), static_cast<long long>(payload), static_cast<long long>(needed),
                pieces.size(), static_cast<double>(payload) / static_cast<double>(needed));
    std::printf("[ stats    ] %s\n", out.statsLine.c_str());

    // What each link carried to the engine (the relay's count: payload and
    // protocol). Together at least the payload: a seeder connected around
    // its link would make the swarm's shape a fiction.
    std::vector<LinkTraffic> const traffic = swarm.stopLinks();
    for (LinkTraffic const& t : traffic)
        if (SwarmPeer const* p = swarm.byLinkPort(t.port))
            std::printf("[ link     ] %-48s carried %10lld bytes to the engine (%4.1f %%), %lld from it\n",
                        describe(*p).c_str(), static_cast<long long>(t.down),
                        100.0 * static_cast<double>(t.down) / static_cast<double>(std::max<std::int64_t>(payload, 1)),
                        static_cast<long long>(t.up));
    EXPECT_GE(carriedDown(traffic), payload) << "the links carried less than the engine downloaded";

    // c. No read waits on the slowest link while a faster one is idle.
    std::ifstream log(eventsFile);
    EngineEvents const events = parseEngineEvents(log);
    std::map<int, int> requestedBy, arrivedBy;
    for (BlockEvent const& b : events.requested) ++requestedBy[b.port];
    for (BlockEvent const& b : events.arrived) ++arrivedBy[b.port];
    for (SwarmPeer const& p : swarm.peers()) {
        // Reads set deadlines: their pieces may take twice the queue.
        int const owed = longestQueue(events, p.linkPort);
        int const allowed = queueAllowance(p.rate, 2);
        std::printf("[ link     ] %-48s blocks requested %6d, received %6d, owed at once at most %4d (allowed %d)\n",
                    describe(p).c_str(), requestedBy[p.linkPort], arrivedBy[p.linkPort], owed, allowed);
        if (figuresJudged("the queue of each link")) {
            EXPECT_LE(owed, allowed) << describe(p) << ": its queue held more than two seconds of its rate";
        }
    }
    // Where payload beyond the pieces touched went: blocks that arrived more
    // than once, and blocks of other pieces.
    std::map<std::pair<std::int32_t, std::int32_t>, int> arrivals;
    int outside = 0;
    for (BlockEvent const& b : events.arrived) {
        ++arrivals[{b.piece, b.block}];
        outside += pieces.count(b.piece) == 0 ? 1 : 0;
    }
    int again = 0;
    for (auto const& [key, count] : arrivals) again += count - 1;
    std::printf("[ blocks   ] %zu arrived: %d again (a block already received), %d of pieces the ranges do not touch\n",
                events.arrived.size(), again, outside);
    // Those of pieces no read touches are read-ahead: each was asked for
    // while its piece lay within the read-ahead window (the streamer's
    // aheadPieces) of a read begun by then, from the read's first piece to
    // that many pieces past its last.
    nlohmann::json const stats = nlohmann::json::parse(out.statsLine, nullptr, false);
    int const ahead = stats.is_object() ? stats.value("aheadPieces", 0) : 0;
    ASSERT_GT(ahead, 0) << "the statistics name no read-ahead window: " << out.statsLine;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> firstAsked;
    for (BlockEvent const& b : events.requested) firstAsked.emplace(std::make_pair(b.piece, b.block), b.tMs);
    int beyond = 0;
    for (auto const& [key, count] : arrivals) {
        if (pieces.count(key.first) != 0) continue;
        auto const asked = firstAsked.find(key);
        bool const within = asked != firstAsked.end() &&
                            std::any_of(events.reads.begin(), events.reads.end(), [&](ReadSpan const& r) {
                                return r.askedMs <= asked->second && r.length > 0 &&
                                       key.first >= r.offset / kPieceSize &&
                                       key.first <= (r.offset + r.length - 1) / kPieceSize + ahead;
                            });
        if (!within && beyond++ < 5)
            std::printf("[ beyond   ] piece %d block %d asked at %s ms, outside every read's window\n", key.first,
                        key.second, asked == firstAsked.end() ? "?" : std::to_string(asked->second).c_str());
    }
    std::printf("[ ahead    ] window %d pieces; %d blocks of pieces no read touches, %d of them beyond the window "
                "when asked for\n",
                ahead, outside, beyond);
    EXPECT_EQ(beyond, 0) << "blocks were fetched beyond the read-ahead window";
    // Blocks downloaded more than once: the payload against the blocks that
    // arrived at least once. (Against the pieces touched it would also count
    // the read-ahead in flight when the last read ends, fetched once and
    // never read here: 1.02-1.03 on an idle machine, up to 1.06 on a loaded
    // one, with no block downloaded twice.) Both are counted on the wire when
    // the engine stops: the event log ends earlier and names a block only
    // once it is written, so on a busy machine it misses the read-ahead that
    // came meanwhile.
    constexpr std::int64_t kBlockSize = 16384;
    std::int64_t const repeated = out.repeated();
    ASSERT_GE(repeated, 0) << "the fetch tool counted no repeated payload: " << out.transferLine;
    std::int64_t const downloaded = payload - repeated;
    EXPECT_GE(downloaded, (static_cast<std::int64_t>(arrivals.size()) - 1) * kBlockSize)
        << "the wire counted fewer distinct blocks than the event log names";
    std::printf("[ payload  ] %.4f of the blocks downloaded (limit 1.03), %lld bytes of blocks that had come before\n",
                static_cast<double>(payload) / static_cast<double>(std::max<std::int64_t>(downloaded, 1)),
                static_cast<long long>(repeated));
    if (figuresJudged("the payload")) {
        EXPECT_LE(static_cast<double>(payload), 1.03 * static_cast<double>(downloaded))
            << "blocks downloaded more than once";
    }
    IdleCheck check;
    check.pieceSize = kPieceSize;
    check.slowestPort = swarm.slowest().linkPort;
    for (SwarmPeer const& p : swarm.peers())
        if (p.rate > swarm.slowest().rate) check.fasterPorts.push_back(p.linkPort);
    IdleCheckResult const result = checkSlowLinkWaits(events, check);
    std::int64_t longest = 0;
    for (ReadSpan const& r : events.reads) longest = std::max(longest, r.waitedMs());
    std::printf("[ waits    ] %zu reads, longest %lld ms; %d waited over %lld ms, %d of them ended by the slowest link; "
                "%zu with a faster serving link idle, %zu with only links that had not served yet idle\n",
                events.reads.size(), static_cast<long long>(longest), result.longWaits,
                static_cast<long long>(check.minWaitMs), result.endedBySlowest, result.faults.size(),
                result.idleNeverServed.size());
    auto const show = [&](char const* what, SlowLinkWait const& w, std::vector<int> const& idle) {
        std::string names;
        for (int port : idle) names += (names.empty() ? "" : ", ") + describe(*swarm.byLinkPort(port));
        std::printf("[ %s ] read %llu at %lld (+%lld) waited %lld ms; ended by piece %d block %d at %lld ms; idle: %s\n",
                    what, static_cast<unsigned long long>(w.read.request), static_cast<long long>(w.read.offset),
                    static_cast<long long>(w.read.length), static_cast<long long>(w.read.waitedMs()), w.ending.piece,
                    w.ending.block, static_cast<long long>(w.ending.tMs), names.c_str());
    };
    for (SlowLinkWait const& w : result.faults) show("fault   ", w, w.idleServingFaster);
    for (SlowLinkWait const& w : result.idleNeverServed) show("unserved", w, w.idleFaster);
    EXPECT_EQ(events.unreadable, 0) << "the first: " << events.firstUnreadable;
    EXPECT_EQ(events.alertsDropped, 0) << "the event log misses events (libtorrent dropped alerts)";
    EXPECT_FALSE(events.arrived.empty()) << "the event log has no \"block\" events to judge the waits by";
    EXPECT_FALSE(events.requested.empty()) << "the event log has no \"blockRequested\" events";
    if (figuresJudged("the idle check")) {
        EXPECT_TRUE(result.faults.empty())
            << result.faults.size() << " reads waited on the slowest link while a faster link was idle";
    }
}

}  // namespace
