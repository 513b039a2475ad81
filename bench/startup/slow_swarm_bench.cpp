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
//
// Plain libtorrent is Debian's python3-libtorrent (unpatched 2.0.8) run by
// plain_libtorrent.py beside this source. Prints figures and the machine's
// load; never fails on time.
//
//   slow_swarm_bench [--runs N] [--seeks N] [--part start|seek|fetch]... [--verbose]

#include "Core/NativeTorrent.h"
#include "Core/NativeWorker.h"
#include "Playback/StartupBuffer.h"
#include "Playback/TorrentPlayback.h"

#include "opening_swarm.h"
#include "player_startup.h"
#include "support/seed_process.h"
#include "support/slow_swarm.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace openingswarm;
namespace fs = std::filesystem;
using kestrin::test::SlowSwarm;
using kestrin::test::SlowSwarmClip;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr double kSwarmRate = 24e6;               // bytes per second, all six links
constexpr std::int64_t kStartBudget = 536870912;  // the smallest a user can choose
constexpr std::int64_t kFetchSize = 256 * kMiB;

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
            if (value != "start" && value != "seek" && value != "fetch")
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

double secondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c + " (" + std::to_string(std::thread::hardware_concurrency()) + " cores)";
}

void flush()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

bool report(const std::string& what)
{
    std::fprintf(stderr, "slow_swarm_bench: %s\n", what.c_str());
    return false;
}

QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Seconds: median, worst, count.
struct Times : Figures {
    void add(std::optional<double> value) { value ? values.push_back(*value) : void(++failed); }
    std::string line() const
    {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "median %6.2f s, worst %6.2f s (%zu runs%s)", median(), worst(),
                      values.size(), failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
        return buffer;
    }
};

// A torrent the bench made, parsed as the application parses it.
struct Made {
    fs::path torrent;
    fs::path data; // the seeders' save path
    fs::path file;
    std::optional<TorrentContents> contents;
    std::int64_t pieceSize = 0;

    const TorrentEntry& entry() const { return contents->entries.front(); }

    bool parse()
    {
        const std::string bytes = sessiontest::slurp(torrent);
        const QByteArray torrentData(bytes.data(), static_cast<qsizetype>(bytes.size()));
        auto parsed = sessiontest::await(NativeTorrent::parseMetadata(torrentData, NativeWorker::metadata()));
        if (!parsed->value)
            return report("the torrent did not parse");
        contents.emplace(std::move(*parsed->value), torrentData, std::nullopt);
        return contents->entries.size() == 1 || report("the torrent has more than one file");
    }
};

bool makeTorrent(Made& made, std::int64_t pieceSize)
{
    made.pieceSize = pieceSize;
    const kestrin::test::ToolRun run = kestrin::test::runTool(
        "kestrin-mktorrent", {"--mode", "v1", "--piece-size", std::to_string(pieceSize), made.file.string(),
                              made.torrent.string()});
    return (run.exitCode == 0 || report("kestrin-mktorrent failed: " + run.err)) && made.parse();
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

// 256 MiB of random bytes, pieces of 1 MiB.
bool makeFetchFile(Made& made, const fs::path& dir)
{
    made.data = dir / "data";
    made.file = made.data / "bulk.bin";
    made.torrent = dir / "bulk.torrent";
    fs::create_directories(made.data);
    std::mt19937_64 random(47);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::ofstream out(made.file, std::ios::binary);
    for (std::int64_t written = 0; written < kFetchSize; written += kMiB) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()), kMiB);
    }
    out.close();
    return (out.good() || report("could not write the fetch file")) && makeTorrent(made, kMiB);
}

// Up to three tries: a seeder that did not come up in time is rare, but a
// busy machine makes it likelier.
std::unique_ptr<SlowSwarm> freshSwarm(const Made& made, const fs::path& work)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto swarm = std::make_unique<SlowSwarm>(kestrin::test::SlowSwarmOptions{
            .torrent = made.torrent, .data = made.data, .work = work / ("try-" + std::to_string(attempt))});
        if (swarm->running())
            return swarm;
        report("the swarm did not start: " + swarm->error());
    }
    return nullptr;
}

SwarmConfiguration peersAt(const std::vector<int>& ports)
{
    SwarmConfiguration swarm;
    std::vector<std::int64_t> list(ports.begin(), ports.end());
    swarm.loopbackPeers = list;
    return swarm;
}

std::vector<int> linkPorts(const SlowSwarm& swarm)
{
    return swarm.linkPorts();
}

// Ends the links and tells what each carried to the client, in MB and as a
// share of all: which seeders the run was fed by.
std::string linkShares(SlowSwarm& swarm)
{
    const std::vector<kestrin::test::LinkTraffic> traffic = swarm.stopLinks();
    std::int64_t total = 0;
    for (const auto& t : traffic)
        total += t.down;
    std::string text;
    for (const auto& t : traffic)
        if (const kestrin::test::SwarmPeer* p = swarm.byLinkPort(t.port)) {
            char item[96];
            std::snprintf(item, sizeof item, "%s%s %lld ms %.1f MB (%.0f%%)", text.empty() ? "" : ", ",
                          kestrin::test::clientName(p->client), static_cast<long long>(p->rttMs), double(t.down) / 1e6,
                          100.0 * double(t.down) / double(std::max<std::int64_t>(total, 1)));
            text += item;
        }
    return text;
}

// ---- The engine's start: TorrentPlayback::start → the startup buffer ready.

struct EngineStart {
    double seconds = 0;
    StartupBufferPlan plan;
    std::uint64_t recoveries = 0;
};

std::optional<EngineStart> engineStart(const Made& made, const std::vector<int>& ports, const fs::path& root)
{
    fs::create_directories(root);
    const auto t0 = Clock::now();
    auto started = sessiontest::await(TorrentPlayback::start(*made.contents, made.entry(), peersAt(ports),
                                                             SessionCacheBudget{kStartBudget},
                                                             UploadRateLimit::unlimited, text(root), {}, {}),
                                      120s);
    if (!started->value) {
        report("start failed: " + (started->kestrinError() ? std::string(started->kestrinError()->what()) : "?"));
        return std::nullopt;
    }
    const std::shared_ptr<TorrentPlayback> playback = *started->value;
    auto buffered = sessiontest::await(
        StartupBuffer::run(playback, 0, StartupBufferPolicy::opening(), {}, Async::Cancellation()), 150s);
    EngineStart result;
    result.seconds = secondsSince(t0);
    result.recoveries = playback->streamer()->recoveriesRun();
    const bool ready = buffered->value && buffered->value->outcome == StartupBufferOutcome::ready();
    if (buffered->value) {
        result.plan = buffered->value->plan;
        if (buffered->value->hold)
            buffered->value->hold->release();
    }
    sessiontest::await(playback->stop(), 60s);
    if (!ready) {
        report("the startup buffer did not end ready in 150 s");
        return std::nullopt;
    }
    return result;
}

// ---- The player's start: open the .torrent → first frame (a single video
// starts at once).

std::optional<double> playerStart(const Made& made, const std::vector<int>& ports)
{
    OpeningWorld world(true, peersAt(ports));
    const auto t0 = Clock::now();
    world.model().open(QUrl::fromLocalFile(text(made.torrent)));
    if (!world.waitForFirstFrame(std::nullopt, 120s)) {
        report("no first frame in 120 s (" + world.describe() + ")");
        return std::nullopt;
    }
    const double elapsed = secondsSince(t0);
    world.finish();
    return elapsed;
}

// ---- Plain libtorrent through the Python binding.

struct PlainRun {
    double seconds = 0;
    std::int64_t payload = 0;
    std::int64_t wanted = 0;
};

fs::path plainScript()
{
    return fs::path(KESTRIN_BENCH_SOURCE_DIR) / "plain_libtorrent.py";
}

// Debian's python3 (a python3 earlier on PATH may not see the binding).
bool plainAvailable()
{
    return sessiontest::runProgram("/usr/bin/python3", {"-c", "import libtorrent"}, 30000) == 0;
}

std::optional<PlainRun> plainFetch(const Made& made, const std::vector<int>& ports, const fs::path& save,
                                   std::optional<std::pair<std::int64_t, std::int64_t>> pieces)
{
    fs::create_directories(save);
    std::vector<std::string> args = {plainScript().string(), "--torrent", made.torrent.string(), "--save",
                                     save.string(), "--timeout", "240"};
    for (int port : ports) {
        args.push_back("--peer");
        args.push_back(std::to_string(port));
    }
    if (pieces) {
        args.push_back("--pieces");
        args.push_back(std::to_string(pieces->first) + ":" + std::to_string(pieces->second));
    }
    kestrin::test::ToolProcess python;
    if (!python.start("/usr/bin/python3", args)) {
        report("python3: " + python.error());
        return std::nullopt;
    }
    const int code = python.wait(std::chrono::seconds(300)).value_or(-1);
    if (code == -1)
        python.terminate();
    const std::string out = python.standardOutput();
    const nlohmann::json j = nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
    std::error_code ignored;
    fs::remove_all(save, ignored);
    if (code != 0 || !j.is_object()) {
        report("plain libtorrent failed (" + std::to_string(code) + "): " + out + python.standardError());
        return std::nullopt;
    }
    return PlainRun{j.value("seconds", 0.0), j.value("payload", std::int64_t(0)), j.value("wanted", std::int64_t(0))};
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
        const SlowSwarmClip clip = kestrin::test::makeSlowSwarmClip(scratch / "clip");
        if (!clip.error.empty())
            return report(clip.error);
        Made made;
        made.torrent = clip.torrent;
        made.data = clip.data;
        made.file = clip.file;
        made.pieceSize = SlowSwarmClip::kPieceSize;
        if (!made.parse())
            return false;
        kestrin::test::SeedProcess seed({.torrent = clip.torrent, .data = clip.data});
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
                    double(clip.size) / kMiB, static_cast<long long>(made.pieceSize / 1024),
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
            const auto onSwarm = engineStart(made, linkPorts(*swarm), fresh("session"));
            engineSwarm.add(onSwarm ? std::optional<double>(onSwarm->seconds) : std::nullopt);
            swarmRecoveries += onSwarm ? onSwarm->recoveries : 0;
            shares.push_back("ready: " + linkShares(*swarm));
            if (!(swarm = freshSwarm(made, fresh("swarm"))))
                return false;
            frameSwarm.add(playerStart(made, linkPorts(*swarm)));
            shares.push_back("first frame: " + linkShares(*swarm));
            const auto onLoop = engineStart(made, loopback, fresh("session"));
            engineLoop.add(onLoop ? std::optional<double>(onLoop->seconds) : std::nullopt);
            frameLoop.add(playerStart(made, loopback));
            std::optional<PlainRun> plainOnSwarm, plainOnLoop;
            if (plain) {
                const auto range = std::make_pair(firstPiece, lastPiece);
                if (!(swarm = freshSwarm(made, fresh("swarm"))))
                    return false;
                plainOnSwarm = plainFetch(made, linkPorts(*swarm), fresh("plain"), range);
                shares.push_back("plain: " + linkShares(*swarm));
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
            OpeningWorld world(true, peersAt(linkPorts(*swarm)));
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
                const auto sharesLine = [&] { std::printf("      links: %s\n", linkShares(*swarm).c_str()); };
                if (side == 1) {
                    const auto result = plainFetch(made, linkPorts(*swarm), fresh("plain"), std::nullopt);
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
                std::vector<std::string> args = {"--torrent", made.torrent.string(), "--budget",
                                                 std::to_string(kFetchSize), "--seek-pattern", "--out", "/dev/null"};
                for (int port : linkPorts(*swarm)) {
                    args.push_back("--peer");
                    args.push_back(std::to_string(port));
                }
                for (const std::string& range : {std::string("0:65536"),
                                                std::to_string(size / 2) + ":65536",
                                                "0:" + std::to_string(size)}) {
                    args.push_back("--range");
                    args.push_back(range);
                }
                const auto t0 = Clock::now();
                const kestrin::test::ToolRun fetched = kestrin::test::runTool("kestrin-fetch", args, 300s);
                const double elapsed = secondsSince(t0);
                std::int64_t payload = -1;
                std::istringstream lines(fetched.out);
                for (std::string line; std::getline(lines, line);) {
                    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                    if (j.is_object() && j.contains("payloadDownloaded"))
                        payload = j.at("payloadDownloaded").get<std::int64_t>();
                }
                if (fetched.exitCode != 0 || payload < 0) {
                    report("kestrin-fetch failed: " + fetched.err);
                    ++kestrinTimes.failed;
                    continue;
                }
                kestrinTimes.add(elapsed);
                kestrinPayload.push_back(double(payload) / double(size));
                std::printf("    run %d kestrin-fetch: %.2f s, payload %.4f\n", run + 1, elapsed,
                            double(payload) / double(size));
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
        std::fprintf(stderr, "usage: slow_swarm_bench [--runs N] [--seeks N] [--part start|seek|fetch]... [--verbose]\n");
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
    std::printf("\nload average at the end: %s\n", loadAverage().c_str());
    return status;
}
