// The engine against a seeder that rejects requests (BitTorrent fast
// extension REJECT_REQUEST) while it has us unchoked: kestrin-seed --reject
// on four pieces, the first piece of the first read among them, alone
// behind a 20 ms, 8 MB/s link. A 64 MiB file of random bytes in 512 KiB
// pieces, read whole and in the seek pattern of the late-peer tests. Each
// run: kestrin-fetch done within 60 s (a read that waits on a rejected block
// for ever ends there), every byte right, the seeder rejected as many
// requests of each piece as it was told, and served every rejected block
// after its reject: the engine asked it again of the one seeder that has it.
// And the same seeder with its upload slots full, rejecting one piece once.
#include "support/engine_events.h"
#include "support/link_process.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"
#include "support/slow_swarm.h"
#include "support/swarm_fetch.h"
#include "support/time_scale.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kPieceSize = SlowSwarmClip::kPieceSize;

SlowSwarmClip const& randomData()
{
    static ScratchDir const dir("rejecting-seeder-data");
    static SlowSwarmClip const made = makeRandomSwarmData(dir.path(), 64 * kMiB);
    return made;
}

// kestrin-seed --reject values and the rejects each piece gets from them.
std::vector<std::string> const kRejects = {"0", "5:3", "20:2", "66"};
std::map<int, int> const kRejectsByPiece = {{0, 1}, {5, 3}, {20, 2}, {66, 1}};

struct SeederNote {
    // a reject, a block of a --reject piece served; with --slots-full a
    // NOT_INTERESTED taken and an unchoke at a round
    enum Kind { reject, serve, notInterested, roundUnchoke } kind;
    int piece = -1, start = -1;  // reject and serve
};

// kestrin-seed's notes on standard error, in the order it saw them.
std::vector<SeederNote> seederNotes(std::string const& notes)
{
    std::vector<SeederNote> parsed;
    std::istringstream in(notes);
    for (std::string line; std::getline(in, line);) {
        char kind[24] = {};
        int piece = -1, start = -1, length = -1;
        int const fields = std::sscanf(line.c_str(), "%23s %d %d %d", kind, &piece, &start, &length);
        std::string const k = kind;
        if ((k == "reject" || k == "serve") && fields == 4)
            parsed.push_back({k == "reject" ? SeederNote::reject : SeederNote::serve, piece, start});
        else if (k == "not-interested")
            parsed.push_back({SeederNote::notInterested});
        else if (k == "round-unchoke")
            parsed.push_back({SeederNote::roundUnchoke});
    }
    return parsed;
}

struct RejectCase {
    char const* name;
    std::vector<FetchRange> ranges;  // each touches some of the rejected pieces
};

void PrintTo(RejectCase const& c, std::ostream* out) { *out << c.name; }

class RejectingSeeder : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectingSeeder, EveryRejectedBlockIsAskedAgainAndEveryReadCompletes)
{
    RejectCase const c = GetParam();
    SlowSwarmClip const& data = randomData();
    ASSERT_TRUE(data.error.empty()) << data.error;
    ScratchDir work(std::string("rejecting-seeder-") + c.name);
    SeedProcess seed({.torrent = data.torrent, .data = data.data, .rejects = kRejects, .errorLog = work / "seed.log"});
    ASSERT_TRUE(seed.running()) << seed.error();
    LinkProcess links({{.targetPort = seed.port(), .rttMs = 20, .rate = 8'000'000}});
    ASSERT_TRUE(links.running()) << links.error();

    fs::path const eventsFile = work / "events.jsonl";
    auto const limit = scaled(60s);
    ToolRun const fetched = runTool("kestrin-fetch", fetchArguments(data.torrent, links.ports(), c.ranges, eventsFile),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    links.stop();
    seed.stop();
    std::string const notes = seed.standardError();

    std::map<int, int> rejected;
    std::set<std::pair<int, int>> waiting;  // rejected blocks not served since
    int servedAfterReject = 0;
    for (SeederNote const& note : seederNotes(notes)) {
        if (note.kind == SeederNote::reject) {
            ++rejected[note.piece];
            waiting.insert({note.piece, note.start});
        } else if (note.kind == SeederNote::serve) {
            servedAfterReject += static_cast<int>(waiting.erase({note.piece, note.start}));
        }
    }

    std::ifstream log(eventsFile);
    EngineEvents const events = parseEngineEvents(log);
    std::printf("[ rejects  ] the seeder rejected %zu blocks; %d of them were served after the reject, %zu never; "
                "the engine logged %zu requests ended by a cancel or a reject\n",
                static_cast<std::size_t>(std::accumulate(rejected.begin(), rejected.end(), 0,
                                                         [](int sum, auto const& p) { return sum + p.second; })),
                servedAfterReject, waiting.size(), events.ended.size());
    for (auto const& [piece, start] : waiting)
        std::printf("[ rejects  ] piece %d block at %d: rejected, never served after\n", piece, start);
    for (ReadSpan const& r : events.reads)
        if (!r.doneMs)
            std::printf("[ reads    ] the read of %lld bytes at %lld (pieces %lld to %lld), asked at %lld ms, never "
                        "completed\n",
                        static_cast<long long>(r.length), static_cast<long long>(r.offset),
                        static_cast<long long>(r.offset / kPieceSize),
                        static_cast<long long>((r.offset + r.length - 1) / kPieceSize),
                        static_cast<long long>(r.askedMs));

    EXPECT_EQ(fetched.exitCode, 0) << (fetched.exitCode == -1 ? "kestrin-fetch did not finish within " +
                                                                     std::to_string(limit.count()) + " s"
                                                               : fetched.err);
    FetchOutput const out = parseFetchOutput(fetched.out, c.ranges.size());
    if (fetched.exitCode == 0) {
        ASSERT_TRUE(out.complete) << fetched.out;
        std::printf("[ transfer ] %s\n", out.transferLine.c_str());
        for (std::size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(out.hashes[i], sha256Of(data.file, c.ranges[i].offset, c.ranges[i].length)) << "range " << i;
    }
    // Every rejected piece is read in a run that completes; one that does
    // not may stop before some.
    if (fetched.exitCode == 0) {
        EXPECT_EQ(rejected, kRejectsByPiece) << "the seeder did not reject as told:\n" << notes;
    } else {
        EXPECT_EQ(rejected[0], 1) << "the seeder did not reject the first read's piece:\n" << notes;
    }
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " rejected blocks were never asked again";
}

// The file's last quarter, refused by the faster of two seeders each time
// it is asked for a piece of it, comes from the other one: the back-off
// shows each refused piece again and again, and the refusing seeder keeps
// refusing, so every read must still end with the other seeder's blocks.
TEST(RejectingSeederBesideAnother, PiecesOneSeederAlwaysRejectsComeFromTheOther)
{
    SlowSwarmClip const& data = randomData();
    ASSERT_TRUE(data.error.empty()) << data.error;
    ScratchDir work("rejecting-seeder-beside-another");
    int const pieces = static_cast<int>(64 * kMiB / kPieceSize);
    std::vector<std::string> refused;
    for (int piece = pieces * 3 / 4; piece < pieces; ++piece) refused.push_back(std::to_string(piece) + ":1000");
    SeedProcess refusing(
        {.torrent = data.torrent, .data = data.data, .rejects = refused, .errorLog = work / "refusing-seed.log"});
    ASSERT_TRUE(refusing.running()) << refusing.error();
    SeedProcess plain({.torrent = data.torrent, .data = data.data});
    ASSERT_TRUE(plain.running()) << plain.error();
    LinkProcess links({{.targetPort = refusing.port(), .rttMs = 20, .rate = 8'000'000},
                       {.targetPort = plain.port(), .rttMs = 20, .rate = 4'000'000}});
    ASSERT_TRUE(links.running()) << links.error();

    std::vector<FetchRange> const ranges = {{0, 64 * kMiB}};
    auto const limit = scaled(60s);
    ToolRun const fetched = runTool("kestrin-fetch", fetchArguments(data.torrent, links.ports(), ranges, work / "events.jsonl"),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    links.stop();
    refusing.stop();
    plain.stop();
    std::string const notes = refusing.standardError();
    std::set<int> rejectedPieces;
    int rejected = 0, served = 0;
    for (SeederNote const& note : seederNotes(notes)) {
        if (note.kind == SeederNote::reject) {
            ++rejected;
            rejectedPieces.insert(note.piece);
        } else if (note.kind == SeederNote::serve) {
            ++served;
        }
    }
    std::printf("[ rejects  ] the refusing seeder rejected %d requests of %zu pieces and served %d blocks of them\n",
                rejected, rejectedPieces.size(), served);

    ASSERT_EQ(fetched.exitCode, 0) << (fetched.exitCode == -1 ? "kestrin-fetch did not finish within " +
                                                                     std::to_string(limit.count()) + " s"
                                                               : fetched.err);
    FetchOutput const out = parseFetchOutput(fetched.out, ranges.size());
    ASSERT_TRUE(out.complete) << fetched.out;
    EXPECT_EQ(out.hashes[0], sha256Of(data.file, 0, 64 * kMiB));
    EXPECT_GT(rejected, 0) << "the refusing seeder was never asked for a piece it refuses: the case shows nothing";
    EXPECT_EQ(served, 0) << "the refusing seeder served a piece it was told to refuse:\n" << notes;
}

// A seeder whose upload slots are all taken (kestrin-seed --slots-full: it
// chokes a peer that says NOT_INTERESTED and unchokes it only at its round,
// every 15 s) rejects one piece once, alone on 127.0.0.1, and the whole file
// is read. The piece is hidden on that connection for the back-off (2 s);
// were that to cost our interest, the seeder would choke us and the read of
// the piece would wait for its round. So: the read of the piece done within
// the back-off and a second, no NOT_INTERESTED from the first reject until
// every block of the piece was served, the seeder never had to unchoke us at
// its round, every byte right.
struct FullSlotsCase {
    char const* name;
    int piece;
};

void PrintTo(FullSlotsCase const& c, std::ostream* out) { *out << c.name; }

class RejectingSeederWithFullSlots : public ::testing::TestWithParam<FullSlotsCase> {};

TEST_P(RejectingSeederWithFullSlots, ARejectedPieceNeverCostsTheUnchoke)
{
    FullSlotsCase const c = GetParam();
    SlowSwarmClip const& data = randomData();
    ASSERT_TRUE(data.error.empty()) << data.error;
    ScratchDir work(std::string("rejecting-seeder-full-slots-") + c.name);
    SeedProcess seed({.torrent = data.torrent,
                      .data = data.data,
                      .rejects = {std::to_string(c.piece)},
                      .slotsFull = true,
                      .errorLog = work / "seed.log"});
    ASSERT_TRUE(seed.running()) << seed.error();

    fs::path const eventsFile = work / "events.jsonl";
    std::vector<FetchRange> const ranges = {{0, 64 * kMiB}};
    auto const limit = scaled(60s);
    ToolRun const fetched = runTool("kestrin-fetch", fetchArguments(data.torrent, {seed.port()}, ranges, eventsFile),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    seed.stop();
    std::string const notes = seed.standardError();

    // The seeder's notes in order: from the reject until the piece's last
    // block was served, the piece is wanted and the seeder has it.
    int rejects = 0, roundUnchokes = 0, notInterestedWhileWanted = 0;
    std::set<int> unserved;  // block starts of the piece not served since the reject
    for (SeederNote const& note : seederNotes(notes)) {
        if (note.kind == SeederNote::reject && note.piece == c.piece) {
            ++rejects;
            for (std::int64_t at = 0; at < kPieceSize; at += 16 * 1024) unserved.insert(static_cast<int>(at));
        } else if (note.kind == SeederNote::serve && note.piece == c.piece) {
            unserved.erase(note.start);
        } else if (note.kind == SeederNote::notInterested && rejects > 0 && !unserved.empty()) {
            ++notInterestedWhileWanted;
        } else if (note.kind == SeederNote::roundUnchoke) {
            ++roundUnchokes;
        }
    }

    std::ifstream log(eventsFile);
    EngineEvents const events = parseEngineEvents(log);
    std::int64_t const pieceBegin = c.piece * kPieceSize, pieceEnd = pieceBegin + kPieceSize;
    std::int64_t longestWait = -1;
    for (ReadSpan const& r : events.reads)
        if (r.offset < pieceEnd && r.offset + r.length > pieceBegin)
            longestWait = std::max(longestWait, r.doneMs ? r.waitedMs() : std::numeric_limits<std::int64_t>::max());
    std::printf("[ full slots ] piece %d: rejected %d times; the reads of it waited up to %lld ms; %d "
                "NOT_INTERESTED while it was wanted; %d unchokes at a round\n",
                c.piece, rejects, static_cast<long long>(longestWait), notInterestedWhileWanted, roundUnchokes);

    ASSERT_EQ(fetched.exitCode, 0) << (fetched.exitCode == -1 ? "kestrin-fetch did not finish within " +
                                                                     std::to_string(limit.count()) + " s"
                                                               : fetched.err);
    FetchOutput const out = parseFetchOutput(fetched.out, ranges.size());
    ASSERT_TRUE(out.complete) << fetched.out;
    std::printf("[ transfer ] %s\n", out.transferLine.c_str());
    EXPECT_EQ(out.hashes[0], sha256Of(data.file, 0, 64 * kMiB));
    EXPECT_EQ(rejects, 1) << "the seeder did not reject the piece once:\n" << notes;
    EXPECT_TRUE(unserved.empty()) << unserved.size() << " blocks of the piece never served after the reject";
    EXPECT_EQ(notInterestedWhileWanted, 0) << "NOT_INTERESTED to the one seeder of a piece the read waits for:\n"
                                           << notes;
    EXPECT_EQ(roundUnchokes, 0) << "the seeder had to unchoke us at its round:\n" << notes;
    // The back-off of a first reject (2 s) and a second.
    EXPECT_GE(longestWait, 0) << "no read of piece " << c.piece << " in the event log";
    EXPECT_LE(longestWait, scaled(3000ms).count()) << "the read of the rejected piece waited past its back-off";
}

INSTANTIATE_TEST_SUITE_P(Pieces, RejectingSeederWithFullSlots,
                         ::testing::Values(FullSlotsCase{"last_piece", static_cast<int>(64 * kMiB / kPieceSize) - 1},
                                           FullSlotsCase{"middle_piece", static_cast<int>(64 * kMiB / kPieceSize) / 2}),
                         [](::testing::TestParamInfo<FullSlotsCase> const& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(
    Reads, RejectingSeeder,
    ::testing::Values(RejectCase{"whole_file", {{0, 64 * kMiB}}},
                      // The head, a jump ahead, back after the head.
                      RejectCase{"seek_pattern", {{0, 4 * kMiB}, {32 * kMiB, 4 * kMiB}, {4 * kMiB, 16 * kMiB}}}),
    [](::testing::TestParamInfo<RejectCase> const& info) { return std::string(info.param.name); });

}  // namespace
