// The startup bench on a swarm shaped like a real one (tests/support/
// slow_swarm.h: six seeders of four clients behind links of 20 to 200 ms and
// 8 to 1 MB/s, 24 MB/s in all). A fresh swarm for every run, so that each
// run meets the seeders' choke rounds and ramps as a new peer does.
//
//   start  the slow-swarm MP4 (3 minutes of 1280x720 at about 5 Mbit/s,
//          index at the end, pieces of 512 KiB): load → the startup
//          buffer's end (TorrentPlayback and StartupBuffer with the opening
//          workflow's policy) and open → first frame (the opening workflow
//          with libVLC), through the six links and from one kestrin-seed on
//          loopback with no link. Judged against the floor, the buffer's
//          bytes at 24 MB/s: swarm − loopback ≤ 1.25 × floor. Plain
//          libtorrent fetches the buffer's byte range (its pieces wanted in
//          order) on both.
//   seek   a 1280x720 MP4 of at least 256 MiB (index first): seek into
//          pieces not yet downloaded → next frame through the swarm, right
//          after the first frame of a fresh start, against the same seeks
//          on the local file through the range server; target ≤ 1 s over
//          the local disk.
//   fetch  kestrin-fetch reads a 256 MiB file of 1 MiB pieces with a budget
//          of 256 MiB: head 64 KiB, middle 64 KiB, then all; rate against
//          24 MB/s (target ≥ 0.9) and payload per file byte (target ≤ 1.03);
//          plain libtorrent downloads the whole torrent sequentially.
//   back   kestrin-fetch reads the same file with a budget of 64 MiB: its
//          first 64 KiB, the whole file, then the first 64 KiB again (the
//          engine forgot them, and the seeders that took it for a seed
//          closed): the read after going back against the first one
//          (target ≤ 1.25 ×).
//
// The parts with slow, frozen and distant peers are in slow_swarm_faults.cpp
// (slow-peer, freeze, slowing, distant, loopback, full-slots, start-faults,
// two-seeders, cpu, cpu-200).
//
// Plain libtorrent is Debian's python3-libtorrent (unpatched 2.0.8) run by
// plain_libtorrent.py beside this source. Prints figures and the machine's
// load; never fails on time.
//
//   slow_swarm_bench [--runs N] [--seeks N] [--part PART]... [--verbose]

#include "Playback/TorrentPlayback.h"

#include "opening_swarm.h"
#include "player_startup.h"
#include "slow_swarm_faults.h"
#include "slow_swarm_support.h"
#include "support/seed_process.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace openingswarm;
using namespace slowswarm;

constexpr const char* kParts[] = {"start",    "seek",     "fetch",      "back",         "slow-peer",
                                  "freeze",   "slowing",  "distant",    "loopback",     "full-slots",
                                  "start-faults", "two-seeders", "cpu", "cpu-200"};

struct Options {
    int runs = 5;
    // Seeks per run. At 24 MB/s the engine has the whole file some 15 s
    // after the start, so a second seek of a run mostly finds its bytes.
    int seeks = 1;
    std::vector<std::string> parts;
    bool verbose = false;

    bool runsPart(const std::string& part) const
    {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    }
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--part") {
            if (std::find(std::begin(kParts), std::end(kParts), value) == std::end(kParts))
                return false;
            options.parts.push_back(value);
        } else if (arg == "--runs" || arg == "--seeks") {
            const int n = std::atoi(value.c_str());
            if (n <= 0 || n > 1000)
                return false;
            (arg == "--runs" ? options.runs : options.seeks) = n;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<double> seconds(const std::optional<PlayerStart>& start)
{
    return start ? std::optional<double>(start->seconds) : std::nullopt;
}

// A 1280x720 MP4 of at least 256 MiB, index first: 185 s at a constant
// 12 Mbit/s (x264 CBR with filler data), pieces of 512 KiB.
bool makeSeekFile(Made& made, const fs::path& dir)
{
    made.data = dir / "data";
    made.file = made.data / "long.mp4";
    made.torrent = dir / "long.torrent";
    fs::create_directories(made.data);
    if (sessiontest::runProgram(
            "ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
             "-t", "185", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "12M", "-minrate", "12M", "-maxrate", "12M",
             "-bufsize", "4M", "-x264-params", "nal-hrd=cbr", "-g", "50", "-pix_fmt", "yuv420p", "-movflags",
             "+faststart", text(made.file)},
            900000) != 0)
        return report("ffmpeg could not make the seek file");
    return makeTorrent(made, 524288);
}

// ---- The parts.

struct Bench {
    Options options;
    kestrin::test::ScratchDir scratch{"kestrin-bench-slow-swarm"};
    int serial = 0;
    bool plain = false;

    fs::path fresh(const std::string& name) { return scratch / (name + "-" + std::to_string(serial++)); }

    bool start()
    {
        std::printf("\n== start: the slow-swarm MP4, load → startup buffer ready and open → first frame ==\n");
        Made made;
        std::int64_t clipSize = 0;
        if (!makeClip(made, scratch / "clip", &clipSize))
            return false;
        kestrin::test::SeedProcess seed({.torrent = made.torrent, .data = made.data});
        if (!seed.running())
            return report(seed.error());
        const std::vector<int> loopback = {seed.port()};

        // An uncounted run warms the page cache, libVLC's plugins and gives the plan.
        const auto warm = engineStart(made, loopback, fresh("session"));
        if (!warm || !playerStart(made, loopback))
            return false;
        const StartupBufferPlan& plan = warm->plan;
        const double floor = double(plan.requiredBytes) / kSwarmRate;
        const std::int64_t firstPiece = plan.startOffset / made.pieceSize;
        const std::int64_t lastPiece = (plan.startOffset + plan.requiredBytes - 1) / made.pieceSize;
        std::printf("clip %.1f MiB, pieces of %lld KiB; startup buffer: bytes %lld..+%lld (%.1f MiB, pieces %lld-%lld), "
                    "target %lld ms; floor %.2f s at 24 MB/s; %d runs\n",
                    double(clipSize) / kMiB, static_cast<long long>(made.pieceSize / 1024),
                    static_cast<long long>(plan.startOffset), static_cast<long long>(plan.requiredBytes),
                    double(plan.requiredBytes) / kMiB, static_cast<long long>(firstPiece),
                    static_cast<long long>(lastPiece), static_cast<long long>(plan.targetMs.value_or(-1)), floor,
                    options.runs);
        flush();

        Times engineSwarm, engineLoop, frameSwarm, frameLoop, plainSwarm, plainLoop;
        std::vector<double> plainSwarmPayload;
        std::uint64_t swarmRecoveries = 0;
        for (int run = 0; run < options.runs; ++run) {
            // A fresh swarm for each measurement on it: each meets the
            // seeders as a new peer does, and its links tell who fed it.
            std::vector<std::string> shares;
            const auto setUp = Clock::now();
            auto swarm = freshSwarm(made, fresh("swarm"));
            if (!swarm)
                return false;
            const double setUpSeconds = secondsSince(setUp);
            const auto onSwarm = engineStart(made, swarm->linkPorts(), fresh("session"));
            engineSwarm.add(onSwarm ? std::optional<double>(onSwarm->seconds) : std::nullopt);
            swarmRecoveries += onSwarm ? onSwarm->recoveries : 0;
            shares.push_back("ready: " + stopLinks(*swarm).shares);
            if (!(swarm = freshSwarm(made, fresh("swarm"))))
                return false;
            frameSwarm.add(seconds(playerStart(made, swarm->linkPorts())));
            shares.push_back("first frame: " + stopLinks(*swarm).shares);
            const auto onLoop = engineStart(made, loopback, fresh("session"));
            engineLoop.add(onLoop ? std::optional<double>(onLoop->seconds) : std::nullopt);
            frameLoop.add(seconds(playerStart(made, loopback)));
            std::optional<PlainRun> plainOnSwarm, plainOnLoop;
            if (plain) {
                const auto range = std::make_pair(firstPiece, lastPiece);
                if (!(swarm = freshSwarm(made, fresh("swarm"))))
                    return false;
                plainOnSwarm = plainFetch(made, swarm->linkPorts(), fresh("plain"), range);
                shares.push_back("plain: " + stopLinks(*swarm).shares);
                plainOnLoop = plainFetch(made, loopback, fresh("plain"), range);
                plainSwarm.add(plainOnSwarm ? std::optional<double>(plainOnSwarm->seconds) : std::nullopt);
                plainLoop.add(plainOnLoop ? std::optional<double>(plainOnLoop->seconds) : std::nullopt);
                if (plainOnSwarm)
                    plainSwarmPayload.push_back(double(plainOnSwarm->payload) / double(plainOnSwarm->wanted));
            }
            std::printf("  run %d (swarm up in %.1f s): ready swarm %.2f s, loopback %.2f s; first frame swarm %.2f s, "
                        "loopback %.2f s; plain swarm %.2f s, loopback %.2f s\n",
                        run + 1, setUpSeconds, onSwarm ? onSwarm->seconds : -1, onLoop ? onLoop->seconds : -1,
                        frameSwarm.values.empty() ? -1 : frameSwarm.values.back(),
                        frameLoop.values.empty() ? -1 : frameLoop.values.back(),
                        plainOnSwarm ? plainOnSwarm->seconds : -1, plainOnLoop ? plainOnLoop->seconds : -1);
            for (const std::string& line : shares)
                std::printf("      links, %s\n", line.c_str());
            flush();
        }
        const auto row = [&](const char* what, const Times& swarm, const Times& loop) {
            const double target = 1.25 * floor;
            std::printf("  %-28s swarm %s\n  %-28s loopback %s\n", what, swarm.line().c_str(), "", loop.line().c_str());
            std::printf("  %-28s swarm − loopback median %+.2f s, worst %+.2f s; target ≤ 1.25 × floor = %.2f s: %s\n",
                        "", swarm.median() - loop.median(), swarm.worst() - loop.median(), target,
                        swarm.worst() - loop.median() <= target ? "met"
                        : swarm.median() - loop.median() <= target ? "met by the median, not the worst" : "MISSED");
        };
        std::printf("start (floor %.2f s = %.1f MiB at 24 MB/s):\n", floor, double(plan.requiredBytes) / kMiB);
        row("kestrin load → buffer ready", engineSwarm, engineLoop);
        row("kestrin open → first frame", frameSwarm, frameLoop);
        std::printf("  engine recoveries on the swarm: %llu\n", static_cast<unsigned long long>(swarmRecoveries));
        if (plain) {
            row("plain libtorrent the range", plainSwarm, plainLoop);
            std::sort(plainSwarmPayload.begin(), plainSwarmPayload.end());
            if (!plainSwarmPayload.empty())
                std::printf("  plain libtorrent payload on the swarm per wanted byte: median %.3f\n",
                            plainSwarmPayload[plainSwarmPayload.size() / 2]);
        }
        flush();
        return true;
    }

    bool seek()
    {
        std::printf("\n== seek: into pieces not yet downloaded → next frame, through the swarm ==\n");
        Made made;
        if (!makeSeekFile(made, scratch / "long"))
            return false;
        const std::int64_t size = made.entry().size;
        std::printf("%.1f MiB MP4 of 1280x720 (index first), pieces of 512 KiB; %d runs of %d seeks, each run a fresh "
                    "start on a fresh swarm\n",
                    double(size) / kMiB, options.runs, options.seeks);
        const Figures local = localSeeks(made.file, std::max(5, options.runs * options.seeks));
        std::printf("  local disk seek → next frame: median %.0f ms, worst %.0f ms (%zu seeks, %d without a frame)\n",
                    local.median(), local.worst(), local.values.size(), local.failed);
        // What the player itself needs with the bytes at the swarm's whole rate.
        const Figures atRate = localSeeks(made.file, std::max(5, options.runs * options.seeks), kSwarmRate);
        std::printf("  local disk at 24 MB/s seek → next frame: median %.0f ms, worst %.0f ms (%zu seeks, %d without a "
                    "frame)\n",
                    atRate.median(), atRate.worst(), atRate.values.size(), atRate.failed);
        flush();
        Figures swarmSeeks;
        int onCached = 0;
        for (int run = 0; run < options.runs; ++run) {
            const auto swarm = freshSwarm(made, fresh("swarm"));
            if (!swarm)
                return false;
            OpeningWorld world(true, peersAt(swarm->linkPorts()));
            world.model().open(QUrl::fromLocalFile(text(made.torrent)));
            if (!world.waitForFirstFrame(std::nullopt, 120s) ||
                !pumpUntil([&] { return world.adapter().session().duration > 0; }, 30s)) {
                report("no first frame in 120 s (" + world.describe() + ")");
                swarmSeeks.failed += options.seeks;
                continue;
            }
            const std::int64_t duration = world.adapter().session().duration;
            const std::shared_ptr<TorrentPlayback> playback = world.model().playback()->torrentPlayback();
            const auto isCached = [&](double fraction) {
                const auto cached =
                    sessiontest::await(playback->verifiedBytes(std::int64_t(fraction * double(size))), 10s);
                return cached->value && *cached->value > 0;
            };
            for (int k = 0; k < options.seeks; ++k) {
                // Far from the head, where the download has not reached;
                // moved on past cached bytes.
                double fraction = 0.35 + 0.6 * seekFraction(run * options.seeks + k, options.runs * options.seeks);
                for (int step = 0; step < 40 && isCached(fraction); ++step)
                    fraction = 0.3 + std::fmod(fraction - 0.3 + 0.0237, 0.65);
                const bool cached = isCached(fraction);
                onCached += cached ? 1 : 0;
                const std::optional<double> took = timedSeek(world.adapter(), std::int64_t(fraction * double(duration)));
                if (!cached) { // a seek onto cached bytes is shown, not counted
                    if (took)
                        swarmSeeks.values.push_back(*took);
                    else
                        ++swarmSeeks.failed;
                }
                std::printf("    run %d seek %d to %.1f%%: %s%s\n", run + 1, k + 1, fraction * 100,
                            took ? (std::to_string(int(*took)) + " ms").c_str() : "no frame in 60 s",
                            cached ? " (its bytes were cached)" : "");
                flush();
                pumpFor(300ms);
            }
            world.finish();
        }
        const double over = swarmSeeks.worst() - local.median();
        std::printf("seek → next frame through the swarm: median %.0f ms, worst %.0f ms (%zu seeks into missing pieces; "
                    "%d more on cached bytes, not counted; %d without a frame); worst − local disk median %+.0f ms, "
                    "median − local %+.0f ms; target ≤ 1000 ms over the local disk: %s\n",
                    swarmSeeks.median(), swarmSeeks.worst(), swarmSeeks.values.size(), onCached, swarmSeeks.failed,
                    over, swarmSeeks.median() - local.median(),
                    swarmSeeks.failed == 0 && over <= 1000                         ? "met"
                    : swarmSeeks.median() - local.median() <= 1000 ? "met by the median, not the worst"
                                                                   : "MISSED");
        flush();
        return true;
    }

    bool fetch()
    {
        std::printf("\n== whole file: 256 MiB of 1 MiB pieces, budget 256 MiB; head 64 KiB, middle 64 KiB, then all ==\n");
        Made made;
        if (!makeFetchFile(made, scratch / "bulk"))
            return false;
        const std::int64_t size = made.entry().size;
        Times kestrinTimes, plainTimes;
        std::vector<double> kestrinPayload, plainPayload;
        for (int run = 0; run < options.runs; ++run) {
            for (int side = 0; side < (plain ? 2 : 1); ++side) {
                // A fresh swarm for each side: transmission-cli drops a peer
                // that has had the whole torrent.
                const auto swarm = freshSwarm(made, fresh("swarm"));
                if (!swarm)
                    return false;
                const auto sharesLine = [&] { std::printf("      links: %s\n", stopLinks(*swarm).shares.c_str()); };
                if (side == 1) {
                    const auto result = plainFetch(made, swarm->linkPorts(), fresh("plain"), std::nullopt);
                    plainTimes.add(result ? std::optional<double>(result->seconds) : std::nullopt);
                    if (result)
                        plainPayload.push_back(double(result->payload) / double(size));
                    std::printf("    run %d plain libtorrent: %s\n", run + 1,
                                result ? (std::to_string(result->seconds) + " s, payload " +
                                          std::to_string(double(result->payload) / double(size)))
                                             .c_str()
                                       : "failed");
                    sharesLine();
                    flush();
                    continue;
                }
                const auto fetched = runFetch(made, swarm->linkPorts(), wholeFileReads(size), kFetchSize);
                if (!fetched) {
                    ++kestrinTimes.failed;
                    continue;
                }
                kestrinTimes.add(fetched->seconds);
                kestrinPayload.push_back(double(fetched->payload) / double(size));
                std::printf("    run %d kestrin-fetch: %.2f s, payload %.4f\n", run + 1, fetched->seconds,
                            double(fetched->payload) / double(size));
                sharesLine();
                flush();
            }
        }
        const auto row = [&](const char* what, const Times& times, std::vector<double> payload) {
            std::sort(payload.begin(), payload.end());
            const double medianRate = times.median() > 0 ? double(size) / times.median() / kSwarmRate : 0;
            const double worstRate = times.worst() > 0 ? double(size) / times.worst() / kSwarmRate : 0;
            const double medianPayload = payload.empty() ? 0 : payload[payload.size() / 2];
            const double worstPayload = payload.empty() ? 0 : payload.back();
            std::printf("  %-16s %s; rate %.3f (worst %.3f) of 24 MB/s (target ≥ 0.9: %s); payload per file byte %.4f "
                        "(worst %.4f; target ≤ 1.03: %s)\n",
                        what, times.line().c_str(), medianRate, worstRate, medianRate >= 0.9 ? "met" : "MISSED",
                        medianPayload, worstPayload, worstPayload <= 1.03 ? "met" : "MISSED");
        };
        std::printf("whole file (%.0f MiB, the floor %.2f s at 24 MB/s; kestrin-fetch timed as a process, "
                    "plain from adding the torrent):\n",
                    double(size) / kMiB, double(size) / kSwarmRate);
        row("kestrin-fetch", kestrinTimes, kestrinPayload);
        if (plain)
            row("plain libtorrent", plainTimes, plainPayload);
        flush();
        return true;
    }
};

struct BackPart {
    Bench& bench;

    bool run()
    {
        std::printf("\n== back: 256 MiB of 1 MiB pieces, budget 64 MiB; first 64 KiB, all, then the first 64 KiB "
                    "again ==\n");
        Made made;
        if (!makeFetchFile(made, bench.scratch / "bulk"))
            return false;
        const std::int64_t size = made.entry().size;
        const std::vector<std::string> reads = {"0:65536", "0:" + std::to_string(size), "0:65536"};
        Times first, back;
        std::vector<double> ratios;
        for (int run = 0; run < bench.options.runs; ++run) {
            const auto swarm = freshSwarm(made, bench.fresh("swarm"));
            if (!swarm)
                return false;
            const auto fetched = runFetch(made, swarm->linkPorts(), reads, 64 * kMiB);
            std::printf("      links: %s\n", stopLinks(*swarm).shares.c_str());
            if (!fetched || fetched->rangeMs.size() != reads.size()) {
                first.add(std::nullopt);
                back.add(std::nullopt);
                continue;
            }
            const double a = fetched->rangeMs[0] / 1000, b = fetched->rangeMs[2] / 1000;
            first.add(a);
            back.add(b);
            ratios.push_back(a > 0 ? b / a : 0);
            std::printf("    run %d: first read %.3f s, whole file %.2f s, back to the start %.3f s (%.2f ×)\n",
                        run + 1, a, fetched->rangeMs[1] / 1000, b, ratios.back());
            flush();
        }
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
        const double worst = ratios.empty() ? 0 : ratios.back();
        std::printf("back to the start after the whole file:\n  first read        %s\n  read after back   %s\n"
                    "  after / first: median %.2f ×, worst %.2f × (%zu runs, %d failed); target ≤ 1.25 ×: %s\n",
                    first.line().c_str(), back.line().c_str(), median, worst, ratios.size(), back.failed,
                    back.failed == 0 && worst <= 1.25 ? "met" : median <= 1.25 ? "met by the median, not the worst"
                                                                               : "MISSED");
        flush();
        return true;
    }
};

void locateTools(const char* argv0)
{
    if (std::getenv("KESTRIN_TOOLS_DIR") != nullptr)
        return;
    std::error_code ec;
    const fs::path self = fs::canonical(fs::path(argv0), ec);
    if (!ec)
        ::setenv("KESTRIN_TOOLS_DIR", (self.parent_path().parent_path() / "tools").c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    Bench bench;
    if (!parse(argc, argv, bench.options)) {
        std::fprintf(stderr, "usage: slow_swarm_bench [--runs N] [--seeks N] [--part PART]... [--verbose]\n"
                             "parts: start seek fetch back slow-peer freeze slowing distant loopback\n"
                             "       start-faults two-seeders cpu cpu-200 (default: all)\n");
        return 2;
    }
    preparePlayerBench();
    locateTools(argv[0]);
    bench.plain = plainAvailable();
    std::printf("load average at start: %s\n", loadAverage().c_str());
    std::printf("swarm: rtorrent 20 ms 8 MB/s, aria2c 40 ms 6 MB/s, transmission-cli 80 ms 4 MB/s, rtorrent 120 ms "
                "3 MB/s, aria2c 160 ms 2 MB/s, kestrin-seed 200 ms 1 MB/s (24 MB/s in all)\n");
    std::printf("plain libtorrent: %s\n", bench.plain ? "Debian's python3-libtorrent 2.0.8 (unpatched), "
                                                        "sequential_download, a deadline on the first wanted piece"
                                                      : "python3-libtorrent is not installed: no plain rows");
    flush();
    int status = 0;
    if (bench.options.runsPart("start") && !bench.start())
        status = 1;
    if (bench.options.runsPart("seek") && !bench.seek())
        status = 1;
    if (bench.options.runsPart("fetch") && !bench.fetch())
        status = 1;
    if (bench.options.runsPart("back") && !BackPart{bench}.run())
        status = 1;
    FaultParts faults(bench.options.runs, bench.scratch / "faults", bench.plain);
    for (const char* part :
         {"slow-peer", "freeze", "slowing", "distant", "loopback", "full-slots", "start-faults", "two-seeders", "cpu", "cpu-200"})
        if (bench.options.runsPart(part) && !faults.run(part))
            status = 1;
    std::printf("\nload average at the end: %s\n", loadAverage().c_str());
    return status;
}
