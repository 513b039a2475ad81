// Going back after the whole file has passed, with a cache well below the
// file: kestrin-fetch reads a 64 MiB file of random bytes (512 KiB pieces)
// with a 16 MiB budget from one seeder on 127.0.0.1, then its start again,
// then its middle. The engine forgot the start long ago and every piece was
// announced once, so a seeder may have taken it for a seed and closed the
// connection (rtorrent and aria2c do; libtorrent does unless it was told
// DONT_HAVE). One row per seeder: every byte right, the seeder connected (or
// connected again) at the end, and, from the event log, every re-read
// served by that seeder. The time of each re-read is printed (timings
// belong to the benchmarks).
//
// Two viewers: two kestrin-fetch runs with 16 MiB budgets, connected to each
// other and to one rtorrent seeder behind a 40 ms, 4 MB/s link, each reading
// to the end and back to its start, the second starting two seconds after
// the first (so that it reads pieces the first holds). The link gives each connection its own
// address, as two machines have (rtorrent takes one connection per address).
// Both re-reads complete; from each event log, the other viewer said
// DONT_HAVE for pieces it forgot and some of them were wanted again and
// asked of the seeder, no piece is asked of a peer after that peer said
// DONT_HAVE for it (until it announced the piece again), and no peer
// rejects a request for the same block twice. When a read of one waited
// more than a second for a piece the other held all the while and had not
// said DONT_HAVE for, some piece came (in part) from the other viewer; a
// run without such a read does not judge the sharing (the seeder alone was
// the right source) and prints how many it had. Neither dials its own
// address (peer exchange hands it out), and each makes at most ten peer
// connections in the run: the seeder announces a listen port other than the
// link's, and once that port replaced the link's in the peer list, the
// link's address, which the other viewer passes on, was dialled again every
// second or two and closed as a duplicate (over twenty connections each).
#include "support/engine_events.h"
#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"
#include "support/slow_swarm.h"
#include "support/swarm_fetch.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kFileSize = 64 * kMiB;
constexpr std::int64_t kBudget = 16 * kMiB;

SlowSwarmClip const& randomData()
{
    static ScratchDir const dir("back-after-end-data");
    static SlowSwarmClip const made = makeRandomSwarmData(dir.path(), kFileSize);
    return made;
}

struct SeederRow {
    char const* name;
    SeederClient client;
};

class BackAfterWholeFile : public ::testing::TestWithParam<SeederRow> {};

TEST_P(BackAfterWholeFile, StartAndMiddleComeBackFromTheSeeder)
{
    SeederRow const row = GetParam();
    SlowSwarmClip const& data = randomData();
    ASSERT_TRUE(data.error.empty()) << data.error;
    ScratchDir work(std::string("back-after-end-") + row.name);
    ForeignSeeder seeder(row.client, {.torrent = data.torrent, .data = data.data, .work = work / "seeder"});
    ASSERT_TRUE(seeder.running()) << seeder.error();

    std::vector<FetchRange> const ranges = {{0, kFileSize}, {0, 65536}, {kFileSize / 2, 65536}};
    std::filesystem::path const eventsFile = work / "events.jsonl";
    std::vector<std::string> args = fetchArguments(data.torrent, {seeder.port()}, ranges, eventsFile);
    args.insert(args.end(), {"--budget", std::to_string(kBudget)});
    ToolRun const fetched = runTool("kestrin-fetch", args, 280s);
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
    FetchOutput const out = parseFetchOutput(fetched.out, ranges.size());
    ASSERT_TRUE(out.complete) << fetched.out;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(out.hashes[i], sha256Of(data.file, ranges[i].offset, ranges[i].length)) << "range " << i;

    std::ifstream log(eventsFile);
    EngineEvents const events = parseEngineEvents(log);
    ASSERT_EQ(events.alertsDropped, 0);
    ASSERT_GE(events.reads.size(), ranges.size());

    // The re-reads are the last two reads; each needed pieces the engine had
    // forgotten (the budget holds a quarter of the file), and they came.
    std::vector<std::int64_t> const rangeMs = out.transfer.value("rangeMs", std::vector<std::int64_t>{});
    int reconnects = 0;
    {
        std::ifstream again(eventsFile);
        for (std::string line; std::getline(again, line);)
            if (line.find("\"ev\":\"reconnect\"") != std::string::npos) ++reconnects;
    }
    std::printf("[ %s ] whole file %lld ms, start again %lld ms, middle %lld ms; reconnect rounds %d; "
                "peers at the end %d; rejects sent %lld\n",
                row.name, rangeMs.size() > 0 ? static_cast<long long>(rangeMs[0]) : -1LL,
                rangeMs.size() > 1 ? static_cast<long long>(rangeMs[1]) : -1LL,
                rangeMs.size() > 2 ? static_cast<long long>(rangeMs[2]) : -1LL, reconnects,
                out.transfer.value("peersNow", -1), static_cast<long long>(out.transfer.value("rejectsSent", 0)));
    for (std::size_t i = events.reads.size() - 2; i < events.reads.size(); ++i) {
        ReadSpan const& read = events.reads[i];
        EXPECT_TRUE(read.doneMs.has_value() && read.error == 0) << "read of " << read.offset;
        bool downloaded = false;
        for (BlockEvent const& b : events.arrived)
            downloaded = downloaded || (b.tMs >= read.askedMs && b.piece == read.offset / SlowSwarmClip::kPieceSize);
        EXPECT_TRUE(downloaded) << "the re-read at " << read.offset << " found its piece still cached";
    }
    EXPECT_GE(out.transfer.value("peersNow", 0), 1) << "the seeder is not connected at the end";
}

INSTANTIATE_TEST_SUITE_P(Seeders, BackAfterWholeFile,
                         ::testing::Values(SeederRow{"rtorrent", SeederClient::rtorrent},
                                           SeederRow{"aria2c", SeederClient::aria2},
                                           SeederRow{"transmission_cli", SeederClient::transmission},
                                           SeederRow{"plain_libtorrent", SeederClient::plainLibtorrent},
                                           SeederRow{"kestrin_seed", SeederClient::kestrin}),
                         [](::testing::TestParamInfo<SeederRow> const& info) { return std::string(info.param.name); });

// A port on 127.0.0.1 that was free a moment ago.
int freePort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// What one engine's event log says about what each peer has and refuses.
// `seeder`: the seeder's name in the log ("127.0.0.1:PORT"); any other peer
// is the other viewer (its name changes with each connection).
struct PeerWireLog {
    std::vector<std::string> faults;  // requests after a DONT_HAVE, blocks rejected twice
    int dontHaves = 0;
    int viewerDontHaves = 0;  // DONT_HAVEs from the other viewer
    // Requests of a piece the other viewer had said DONT_HAVE for (and not
    // announced since), made of another peer: the DONT_HAVE honoured where
    // it mattered.
    int askedElsewhere = 0;
    int viewerBlocks = 0;  // blocks that arrived from the other viewer first
    int viewerPieces = 0;  // pieces with such a block
    int liveRejects = 0;
    int rejectsSent = 0;
    int reconnects = 0;
    int connections = 0;                      // outgoing attempts and accepted connections
    int duplicates = 0;                       // closed as a second connection to a peer
    std::map<std::string, int> dialled;       // outgoing attempts by endpoint
    // When it held each piece (from its hash check to its eviction), and the
    // blocks it asked for a second time before they came, with when.
    std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> held;
    // When the other viewer had said DONT_HAVE for each piece (until it
    // announced it again).
    std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> viewerDropped;
    std::vector<ReadSpan> reads;  // in the order they began
};

// `shiftMs`: added to the log's times.
PeerWireLog readPeerWireLog(std::filesystem::path const& file, std::string const& seeder, std::int64_t shiftMs)
{
    PeerWireLog result;
    // (peer, piece) → said DONT_HAVE and not announced since
    std::map<std::pair<std::string, int>, bool> dropped;
    // piece → the other viewer said DONT_HAVE for it and has not announced it since
    std::map<int, bool> viewerDropped;
    std::set<std::pair<int, int>> arrived;
    std::set<int> fromViewer;
    // (peer, piece, block) → the last request event was a request (not a cancel)
    std::map<std::tuple<std::string, int, int>, bool> live;
    // Rejects of live requests by each peer (the log names only the ones the
    // peer sent: what libtorrent makes up for a peer without the fast
    // extension on a cancel or a choke is not a "rejected" event).
    std::map<std::tuple<std::string, int, int>, int> rejects;
    std::map<int, bool> have;
    // In the order things happened: events from alerts ("blockRequested",
    // "peerClosed") are written when the alert is handled, after what the
    // network thread logged meanwhile (a DONT_HAVE, a cancel); their "atUs"
    // is when libtorrent posted them. Both are stamped on the network
    // thread, so the microseconds order them; a request in the DONT_HAVE's
    // own millisecond was often picked before it.
    std::vector<nlohmann::json> events;
    {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object()) events.push_back(std::move(j));
        }
    }
    auto const happened = [](nlohmann::json const& j) {
        if (j.contains("atUs")) return j.value("atUs", std::int64_t{0});
        return 1000 * j.value("atMs", j.value("tMs", std::int64_t{0}));
    };
    std::stable_sort(events.begin(), events.end(),
                     [&](nlohmann::json const& a, nlohmann::json const& b) { return happened(a) < happened(b); });
    for (nlohmann::json const& j : events) {
        std::string const ev = j.value("ev", "");
        std::string const peer = j.value("peer", "");
        int const piece = j.value("piece", -1);
        int const block = j.value("block", -1);
        auto const key = std::make_tuple(peer, piece, block);
        std::int64_t const t = j.value("tMs", std::int64_t{0}) + shiftMs;
        if (ev == "finished" && !have[piece]) {
            result.held[piece].emplace_back(t, std::numeric_limits<std::int64_t>::max());
            have[piece] = true;
        } else if (ev == "evictPiece" && have[piece]) {
            result.held[piece].back().second = t;
            have[piece] = false;
        } else if (ev == "read") {
            result.reads.push_back(readSpanOf(j, t));
        } else if (ev == "readDone") {
            for (ReadSpan& read : result.reads)
                if (read.request == j.value("request", std::uint64_t{0}) && !read.doneMs) read.doneMs = t;
        }
        if (ev == "dontHave") {
            dropped[{peer, piece}] = true;
            ++result.dontHaves;
            if (peer != seeder) {
                ++result.viewerDontHaves;
                if (!viewerDropped[piece])
                    result.viewerDropped[piece].emplace_back(t, std::numeric_limits<std::int64_t>::max());
                viewerDropped[piece] = true;
            }
        } else if (ev == "haveAgain") {
            dropped[{peer, piece}] = false;
            if (peer != seeder && viewerDropped[piece]) {
                result.viewerDropped[piece].back().second = t;
                viewerDropped[piece] = false;
            }
        } else if (ev == "blockRequested") {
            live[key] = true;
            if (dropped[{peer, piece}])
                result.faults.push_back("piece " + std::to_string(piece) + " block " + std::to_string(block) +
                                        " asked of " + peer + " after it said DONT_HAVE");
            else if (peer == seeder && viewerDropped[piece])
                ++result.askedElsewhere;
        } else if (ev == "cancel" || ev == "block" || ev == "choked") {
            live[key] = false;
            if (ev == "block" && arrived.insert({piece, block}).second && peer != seeder) {
                ++result.viewerBlocks;
                fromViewer.insert(piece);
            }
        } else if (ev == "rejected") {
            if (!live[key]) continue;  // the answer to a cancel
            live[key] = false;
            ++result.liveRejects;
            if (++rejects[key] == 2)
                result.faults.push_back("piece " + std::to_string(piece) + " block " + std::to_string(block) +
                                        " rejected twice by " + peer);
        } else if (ev == "rejectSent") {
            ++result.rejectsSent;
        } else if (ev == "reconnect") {
            ++result.reconnects;
        } else if (ev == "peerConnect") {
            ++result.connections;
            if (j.value("outgoing", false)) ++result.dialled[peer];
        } else if (ev == "peerClosed") {
            if (j.value("error", "") == "duplicate peer-id") ++result.duplicates;
            // A DONT_HAVE holds for its connection: a new one to the same
            // address starts from the bitfield it sends.
            for (auto it = dropped.lower_bound({peer, std::numeric_limits<int>::min()});
                 it != dropped.end() && it->first.first == peer; ++it)
                it->second = false;
        }
    }
    result.viewerPieces = static_cast<int>(fromViewer.size());
    return result;
}

// How long a read of `asker` waited for a piece that `holder` held, and had
// not said DONT_HAVE for, all the while: then the other viewer could have
// brought it. This is what the two reads were, not what the engine chose:
// an engine that never asks the other viewer waits longer, not less.
constexpr std::int64_t kWaitedForTheOtherMs = 1000;
constexpr auto kSecondViewerLate = std::chrono::seconds(2);

// For each read of `asker`, the longest stretch it waited for a piece of
// its range that it lacked and `holder` held (from its hash check to its
// eviction) and had not said DONT_HAVE for. The logs' clocks are matched
// to a few milliseconds; a margin at each end of a holding covers that, and
// the HAVE on its way.
std::vector<std::int64_t> waitsForTheOther(PeerWireLog const& asker, PeerWireLog const& holder)
{
    constexpr std::int64_t kMarginMs = 250;
    using Stretch = std::pair<std::int64_t, std::int64_t>;
    std::vector<std::int64_t> waits;
    for (ReadSpan const& read : asker.reads) {
        if (!read.doneMs || read.length <= 0) continue;
        std::int64_t const piecesFrom = read.offset / SlowSwarmClip::kPieceSize;
        std::int64_t const piecesTo = (read.offset + read.length - 1) / SlowSwarmClip::kPieceSize;
        std::int64_t longest = 0;
        for (std::int64_t p = piecesFrom; p <= piecesTo; ++p) {
            int const piece = static_cast<int>(p);
            // From the read until the asker had the piece.
            Stretch lacked{read.askedMs, *read.doneMs};
            if (auto const own = asker.held.find(piece); own != asker.held.end())
                for (auto const& [from, to] : own->second) {
                    if (from <= read.askedMs && to > read.askedMs)
                        lacked.second = lacked.first;  // it had it
                    else if (from > read.askedMs)
                        lacked.second = std::min(lacked.second, from);
                }
            auto const held = holder.held.find(piece);
            if (held == holder.held.end()) continue;
            for (auto const& [from, to] : held->second) {
                std::int64_t const until = to == std::numeric_limits<std::int64_t>::max() ? to : to - kMarginMs;
                // Cut at each DONT_HAVE the asker had from it.
                std::vector<Stretch> parts = {{std::max(lacked.first, from + kMarginMs), std::min(lacked.second, until)}};
                if (auto const dropped = asker.viewerDropped.find(piece); dropped != asker.viewerDropped.end())
                    for (auto const& [saidAt, announcedAt] : dropped->second) {
                        std::vector<Stretch> kept;
                        for (Stretch const& part : parts) {
                            kept.push_back({part.first, std::min(part.second, saidAt)});
                            kept.push_back({std::max(part.first, announcedAt), part.second});
                        }
                        parts = kept;
                    }
                for (Stretch const& part : parts) longest = std::max(longest, part.second - part.first);
            }
        }
        waits.push_back(longest);
    }
    return waits;
}

// The reader of the event log sees a request made after a DONT_HAVE, and
// only that: a request that crossed the DONT_HAVE on the wire but whose
// alert was handled after it, and a request of a new connection to the same
// address (which starts from its bitfield), are no fault.
TEST(BackAfterWholeFileTwoViewers, TheWireLogSeesOnlyRequestsMadeAfterADontHave)
{
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        bool fault;
    };
    Case const cases[] = {
        {"asked after the DONT_HAVE",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":130,"ev":"blockRequested","atMs":120,"piece":11,"block":0,"peer":"V"})"},
         true},
        {"asked before the DONT_HAVE, its alert handled after it",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":130,"ev":"blockRequested","atMs":95,"piece":11,"block":0,"peer":"V"})"},
         false},
        {"asked earlier in the DONT_HAVE's millisecond, its alert handled after it",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"atUs":100700,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":130,"ev":"blockRequested","atMs":100,"atUs":100200,"piece":11,"block":0,"peer":"V"})"},
         false},
        {"asked later in the DONT_HAVE's millisecond",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"atUs":100200,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":130,"ev":"blockRequested","atMs":100,"atUs":100700,"piece":11,"block":0,"peer":"V"})"},
         true},
        {"asked again after the piece was announced",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":200,"ev":"haveAgain","atMs":200,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":300,"ev":"blockRequested","atMs":300,"piece":11,"block":0,"peer":"V"})"},
         false},
        {"asked of a new connection to the same address",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":210,"ev":"peerClosed","atMs":200,"peer":"V","error":"end of file"})",
          R"({"tMs":300,"ev":"blockRequested","atMs":300,"piece":11,"block":0,"peer":"V"})"},
         false},
        {"another peer closed",
         {R"({"tMs":100,"ev":"dontHave","atMs":100,"piece":11,"block":-1,"peer":"V"})",
          R"({"tMs":210,"ev":"peerClosed","atMs":200,"peer":"W","error":"end of file"})",
          R"({"tMs":300,"ev":"blockRequested","atMs":300,"piece":11,"block":0,"peer":"V"})"},
         true},
    };
    ScratchDir const work("wire-log");
    for (Case const& c : cases) {
        std::filesystem::path const file = work / "events.jsonl";
        {
            std::ofstream out(file, std::ios::trunc);
            for (const char* line : c.lines) out << line << '\n';
        }
        PeerWireLog const wire = readPeerWireLog(file, "S", 0);
        EXPECT_EQ(!wire.faults.empty(), c.fault) << c.name;
    }
}

TEST(BackAfterWholeFileTwoViewers, BothComeBackAndNeitherAsksForWhatTheOtherForgot)
{
    SlowSwarmClip const& data = randomData();
    ASSERT_TRUE(data.error.empty()) << data.error;
    ScratchDir work("back-after-end-two-viewers");
    SlowSwarm swarm({.torrent = data.torrent,
                     .data = data.data,
                     .work = work / "seeders",
                     .shape = {{SeederClient::rtorrent, 40, 4'000'000}},
                     .distinctSources = true});
    ASSERT_TRUE(swarm.running()) << swarm.error();

    int const ports[2] = {freePort(), freePort()};
    ASSERT_TRUE(ports[0] > 0 && ports[1] > 0 && ports[0] != ports[1]);
    std::vector<FetchRange> const ranges = {{0, kFileSize}, {0, 65536}};
    // (before the runs: a failed assertion ends the test while a run's
    // thread may still write its start)
    std::chrono::steady_clock::time_point launched[2];
    std::future<ToolRun> runs[2];
    int viewerPieces = 0;  // pieces that came (in part) from the other viewer, both viewers
    std::filesystem::path logs[2];
    PeerWireLog wires[2];
    for (int i = 0; i < 2; ++i) {
        logs[i] = work / ("events-" + std::to_string(i) + ".jsonl");
        std::vector<std::string> args =
            fetchArguments(data.torrent, {swarm.linkPorts().front(), ports[1 - i]}, ranges, logs[i]);
        args.insert(args.end(),
                    {"--budget", std::to_string(kBudget), "--listen-port", std::to_string(ports[i])});
        // The second starts when the first is a few pieces ahead: then it
        // reads pieces the first holds, which it can have from either.
        runs[i] = std::async(std::launch::async, [args, i, &launched] {
            if (i == 1) std::this_thread::sleep_for(kSecondViewerLate);
            launched[i] = std::chrono::steady_clock::now();
            return runTool("kestrin-fetch", args, 240s);
        });
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("viewer " + std::to_string(i));
        ToolRun const fetched = runs[i].get();
        ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
        FetchOutput const out = parseFetchOutput(fetched.out, ranges.size());
        ASSERT_TRUE(out.complete) << fetched.out;
        for (std::size_t r = 0; r < ranges.size(); ++r)
            EXPECT_EQ(out.hashes[r], sha256Of(data.file, ranges[r].offset, ranges[r].length)) << "range " << r;
        nlohmann::json const stats = nlohmann::json::parse(out.statsLine, nullptr, false);
        // Each log counts from its own start: the second's times are moved
        // onto the first's clock.
        wires[i] = readPeerWireLog(logs[i], "127.0.0.1:" + std::to_string(swarm.linkPorts().front()),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(launched[i] - launched[0])
                                       .count());
        PeerWireLog const& wire = wires[i];
        std::vector<std::int64_t> const rangeMs = out.transfer.value("rangeMs", std::vector<std::int64_t>{});
        std::printf("[ viewer %d ] whole file %lld ms, start again %lld ms; peer connections %lld; DONT_HAVE "
                    "received %d, requests rejected %d, rejects sent %d, reconnect rounds %d\n",
                    i, rangeMs.size() > 0 ? static_cast<long long>(rangeMs[0]) : -1LL,
                    rangeMs.size() > 1 ? static_cast<long long>(rangeMs[1]) : -1LL,
                    static_cast<long long>(stats.is_object() ? stats.value("peerConnects", 0) : -1), wire.dontHaves,
                    wire.liveRejects, wire.rejectsSent, wire.reconnects);
        std::printf("[ viewer %d ] DONT_HAVE from the other viewer %d, blocks of pieces it had dropped asked of the "
                    "seeder %d; blocks from the other viewer %d, of %d pieces\n",
                    i, wire.viewerDontHaves, wire.askedElsewhere, wire.viewerBlocks, wire.viewerPieces);
        if (!wire.faults.empty()) {
            // The scratch folder goes with the test: both engines' event logs
            // are kept beside it, in the build tree, to read the fault from.
            std::error_code ec;
            std::filesystem::path const kept =
                std::filesystem::current_path() / "kept-logs" / ("two-viewers-" + std::to_string(::getpid()));
            std::filesystem::create_directories(kept, ec);
            for (int k = 0; k < 2; ++k)
                std::filesystem::copy_file(logs[k], kept / logs[k].filename(),
                                           std::filesystem::copy_options::overwrite_existing, ec);
            std::printf("[ viewer %d ] both event logs kept in %s\n", i, kept.c_str());
        }
        for (std::string const& fault : wire.faults) ADD_FAILURE() << fault;
        // Each forgets most of the file and says so; the other wants some of
        // those pieces again and asks the seeder for them.
        EXPECT_GT(wire.viewerDontHaves, 0) << "the other viewer sent no DONT_HAVE";
        EXPECT_GT(wire.askedElsewhere, 0)
            << "no piece the other viewer had dropped was wanted again: the run does not show a DONT_HAVE honoured";
        viewerPieces += wire.viewerPieces;
        std::string dialled;
        for (auto const& [peer, count] : wire.dialled) dialled += " " + peer + " ×" + std::to_string(count);
        std::printf("[ viewer %d ] connections %d, closed as duplicates %d, dialled:%s\n", i, wire.connections,
                    wire.duplicates, dialled.c_str());
        // Peer exchange hands each viewer its own address.
        std::string const self = "127.0.0.1:" + std::to_string(ports[i]);
        EXPECT_EQ(wire.dialled.count(self), 0u) << "it dialled its own address";
        // Outgoing attempts (refused ones too) and accepted connections: the
        // seeder, the other viewer (refused until it listens, and one of a
        // crossed pair closed) come to about five.
        EXPECT_LE(wire.connections, 10) << "peer connections over the run";
    }
    // A read that waited over a second for a piece the other viewer held
    // (and had not dropped) could have had it from that viewer; in a run
    // without one, the seeder alone was the right source.
    std::vector<std::int64_t> waits = waitsForTheOther(wires[0], wires[1]);
    for (std::int64_t w : waitsForTheOther(wires[1], wires[0])) waits.push_back(w);
    int const waitedForTheOther = static_cast<int>(
        std::count_if(waits.begin(), waits.end(), [](std::int64_t w) { return w > kWaitedForTheOtherMs; }));
    std::sort(waits.rbegin(), waits.rend());
    std::string longest;
    for (std::size_t i = 0; i < std::min<std::size_t>(waits.size(), 5); ++i) longest += " " + std::to_string(waits[i]);
    std::printf("[ viewers ] reads that waited over %lld ms for a piece the other viewer held %d (the longest waits, "
                "ms:%s); pieces with a block from the other viewer %d\n",
                static_cast<long long>(kWaitedForTheOtherMs), waitedForTheOther, longest.c_str(), viewerPieces);
    if (waitedForTheOther > 0) {
        EXPECT_GT(viewerPieces, 0) << "neither viewer got a block from the other";
    }
}

}  // namespace
