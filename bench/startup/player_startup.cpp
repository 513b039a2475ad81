// The startup bench's player figures. Each start is the opening workflow as
// the application runs it (OpeningModel over the real resolver,
// TorrentPlayback and a headless PlayerAdapter with libVLC) in a fresh
// folder, so every start downloads anew:
//
//   1. play → first frame on a multi-file torrent (an MKV, an MP4 whose
//      index is at the end of the file, an .srt and an .nfo; pieces of
//      256 KiB) per seeder and container, against the same file played
//      through the range server from local disk and against plain
//      libtorrent fetching, from the same client, the pieces of the startup
//      buffer's range (the first start's plan: the pieces a start waits for
//      before the player gets the file). The seeder's own unchoke and ramp
//      set most of a start (transmission-cli unchokes a new peer only at
//      its choke round, some 10 s, then ramps up), so a row is judged by its
//      worst start less the local disk's median and less the median time
//      the seeder made plain libtorrent wait for that range. Every start and
//      every plain fetch meets a seeder just started, and the two alternate
//      so both see the same machine;
//   2. seek into a region not yet downloaded → next frame on a file of at
//      least 512 MiB with the seeder's upload limited (8 MB/s), so that
//      the seeks land on missing pieces: the engine fills its budget
//      (512 MiB at the least) in the background, and a smaller file was
//      whole after the first few seeks. The same seeks on the local file
//      through the range server show what the player itself needs, as fast
//      as the disk gives and at the seeder's rate.
//
// Both count the session's "demand stalled" recoveries per run. The seeder
// is restarted before each start, plain fetch and container's seeks:
// transmission-cli drops a loopback peer once one has had the whole torrent
// and ramps up per connection, and a fresh seeder is what a new viewer meets.

#include "player_startup.h"

#include "opening_swarm.h"
#include "slow_swarm_support.h"

#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace openingswarm;
namespace fs = std::filesystem;
using kestrin::test::SeederClient;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;

// ---- The program's log: stall recoveries counted and shown, the rest
// dropped unless asked for.

std::atomic<int> g_stalls{0};
bool g_verbose = false;
QtMessageHandler g_previous = nullptr;

void logHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("demand stalled"))) {
        ++g_stalls;
        std::fprintf(stderr, "      log: %s\n", message.toUtf8().constData());
    }
    if (!g_verbose)
        return;
    if (g_previous)
        g_previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toUtf8().constData());
}

double msSince(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}


bool ffmpeg(const QStringList& arguments)
{
    return sessiontest::runProgram(QStringLiteral("ffmpeg"),
                                   QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments,
                                   900000) == 0;
}

QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// One torrent of generated media: the folder `data` holds its top folder.
struct BenchTorrent {
    kestrin::test::ScratchDir dir{"kestrin-bench-players"};
    fs::path data = dir.path() / "data";
    fs::path torrent = dir.path() / "bench.torrent";
    std::optional<TorrentContents> contents;

    const TorrentEntry& entry(const QString& suffix) const
    {
        for (const TorrentEntry& e : contents->entries)
            if (e.name.endsWith(suffix))
                return e;
        throw std::runtime_error("no entry");
    }
    fs::path localFile(const TorrentEntry& e) const { return data / e.path.toStdString(); }

    // The torrent of the folder `top` below `data`, pieces of 256 KiB.
    bool make(const QString& top)
    {
        if (sessiontest::runProgram(QString::fromStdString(sessiontest::toolsDir() + "/kestrin-mktorrent"),
                                    {"--mode", "v1", "--piece-size", "262144", text(data / top.toStdString()),
                                     text(torrent)}) != 0)
            return report("kestrin-mktorrent failed");
        const std::string bytes = sessiontest::slurp(torrent);
        const QByteArray torrentData(bytes.data(), static_cast<qsizetype>(bytes.size()));
        auto parsed = sessiontest::await(NativeTorrent::parseMetadata(torrentData, NativeWorker::metadata()));
        if (!parsed->value)
            return report("the torrent did not parse");
        contents.emplace(std::move(*parsed->value), torrentData, std::nullopt);
        return true;
    }

    static bool report(const std::string& what)
    {
        std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
        return false;
    }
};

// The shape of a release: a feature MKV, a trailer MP4 written
// without +faststart (its index after the media data), subtitles, notes.
bool makeRelease(BenchTorrent& release)
{
    const fs::path show = release.data / "Show";
    fs::create_directories(show);
    const QStringList video = {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    if (!ffmpeg(video + QStringList{"-t", "90", "-qp", "14", text(show / "Feature.mkv")}) ||
        !ffmpeg(video + QStringList{"-t", "15", "-qp", "16", text(show / "Trailer.mp4")}))
        return BenchTorrent::report("ffmpeg could not make the release");
    std::ofstream(show / "Feature.srt") << "1\n00:00:01,000 --> 00:00:04,000\nA line of the feature\n\n";
    std::ofstream(show / "Release.nfo") << "Show\nRelease notes of the bench torrent.\n";
    return release.make(QStringLiteral("Show"));
}

// A long 720p MP4 of at least `mib` MiB (index first) and its MKV remux.
bool makeLong(BenchTorrent& long_, int mib)
{
    const fs::path folder = long_.data / "Long";
    fs::create_directories(folder);
    // About 1.7 MB a second at this quality.
    const int seconds = std::max(30, mib * 180 / 256 + 10);
    if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1280x720:rate=25"), "-t", QString::number(seconds),
                 "-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-g", "50", "-pix_fmt", "yuv420p",
                 "-movflags", "+faststart", text(folder / "Long.mp4")}) ||
        !ffmpeg({"-i", text(folder / "Long.mp4"), "-c", "copy", text(folder / "Long.mkv")}))
        return BenchTorrent::report("ffmpeg could not make the long file");
    return long_.make(QStringLiteral("Long"));
}

// A seeder of `client` on `torrent`, restarted on each call.
class SeederSlot {
public:
    SeederSlot(SeederClient client, const BenchTorrent& torrent, std::int64_t rate)
        : m_client(client), m_torrent(torrent), m_rate(rate)
    {
    }
    // The seeder's port, 0 when it did not start.
    int restart()
    {
        m_seeder.reset();
        m_seeder = std::make_unique<kestrin::test::ForeignSeeder>(
            m_client, kestrin::test::ForeignSeedOptions{.torrent = m_torrent.torrent,
                                                        .data = m_torrent.data,
                                                        .work = m_torrent.dir.path() / "seeder",
                                                        .uploadRate = m_rate});
        if (!m_seeder->running()) {
            std::fprintf(stderr, "startup_bench: %s\n", m_seeder->error().c_str());
            return 0;
        }
        return m_seeder->port();
    }
private:
    SeederClient m_client;
    const BenchTorrent& m_torrent;
    std::int64_t m_rate;
    std::unique_ptr<kestrin::test::ForeignSeeder> m_seeder;
};

SwarmConfiguration peerAt(int port)
{
    SwarmConfiguration swarm;
    swarm.loopbackPeers = std::vector<std::int64_t>{port};
    return swarm;
}

// The torrent opened and its chooser shown.
bool toChooser(OpeningWorld& world, const BenchTorrent& torrent)
{
    world.model().open(QUrl::fromLocalFile(text(torrent.torrent)));
    return pumpUntil([&] { return world.model().phase() == Phase::choosingFile() && world.model().workInFlight() == 0; },
                     60s);
}

// Play → first frame through the opening workflow, in ms; `plan` is the
// startup buffer's plan of the start.
std::optional<double> torrentStart(const BenchTorrent& torrent, const TorrentEntry& file, int port,
                                   std::optional<StartupBufferPlan>& plan)
{
    OpeningWorld world(true, peerAt(port));
    if (!toChooser(world, torrent)) {
        std::fprintf(stderr, "      no chooser (%s)\n", world.describe().c_str());
        return std::nullopt;
    }
    const auto t0 = Clock::now();
    world.model().play(file.id);
    if (!world.waitForFirstFrame(file.id, 120s)) {
        std::fprintf(stderr, "      no first frame in 120 s (%s)\n", world.describe().c_str());
        return std::nullopt;
    }
    const double elapsed = msSince(t0);
    plan = world.adapter().startupPlan();
    world.finish();
    return elapsed;
}

// The pieces of the plan's range of `file`: the player opens the file only
// once they are verified (the index read before the plan is ours alone).
// The file's first piece alone without a plan.
std::pair<std::int64_t, std::int64_t> startPieces(const BenchTorrent& torrent, const TorrentEntry& file,
                                                  const std::optional<StartupBufferPlan>& plan)
{
    const TorrentMetadata& metadata = torrent.contents->metadata;
    const std::int64_t offset = metadata.files.at(std::size_t(file.id)).offset + (plan ? plan->startOffset : 0);
    return {offset / metadata.pieceLength, (offset + (plan ? plan->requiredBytes : 1) - 1) / metadata.pieceLength};
}

// Plain libtorrent (sequential, a deadline on the first piece) fetching
// `pieces` from the seeder at `port`.
std::optional<slowswarm::PlainRun> plainStart(const BenchTorrent& torrent, std::pair<std::int64_t, std::int64_t> pieces,
                                              int port, int serial)
{
    slowswarm::Made made;
    made.torrent = torrent.torrent;
    return slowswarm::plainFetch(made, {port}, torrent.dir.path() / ("plain-" + std::to_string(serial)), pieces);
}

// Load → first frame of the local file through the range server, in ms.
std::optional<double> localStart(const fs::path& path)
{
    player_test::ServedFile served(path);
    if (!served.ok())
        return std::nullopt;
    PlayerAdapter adapter(PlayerAdapter::applicationDependencies());
    adapter.setKeepsSilent(true);
    const auto t0 = Clock::now();
    adapter.load(QUrl(QString::fromStdString(served.url())));
    const bool shown = pumpUntil([&] { return adapter.session().hasRenderedFirstFrame; }, 60s);
    const double elapsed = msSince(t0);
    auto stopped = adapter.stop();
    pumpUntil([&] { return stopped->isDone(); }, 20s);
    return shown ? std::optional<double>(elapsed) : std::nullopt;
}

// A file source whose reads complete no faster than `rate` bytes a second
// in all: the player's reads meet the seeder's limit with no engine between.
// Each completion waits on a thread of its own until its turn.
class ThrottledSource final : public RangeByteSource, public std::enable_shared_from_this<ThrottledSource> {
public:
    ThrottledSource(std::shared_ptr<RangeByteSource> inner, double rate) : inner(std::move(inner)), rate(rate) {}
    std::int64_t length() const override { return inner->length(); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length, RangeReadCompletion c) override
    {
        auto self = shared_from_this();
        return inner->read(offset, length, [self, length, c = std::move(c)](RangeReadResult r) mutable {
            Clock::time_point at;
            {
                std::lock_guard guard(self->lock);
                at = std::max(Clock::now(), self->next);
                self->next = at + std::chrono::microseconds(std::int64_t(double(length) / self->rate * 1e6));
            }
            std::thread([at, c = std::move(c), r = std::move(r)]() mutable {
                std::this_thread::sleep_until(at);
                c(std::move(r));
            }).detach();
        });
    }
    std::shared_ptr<RangeByteReader> openReader() override { return std::make_shared<SourceReader>(shared_from_this()); }

private:
    std::shared_ptr<RangeByteSource> inner;
    double rate;
    std::mutex lock;
    Clock::time_point next = Clock::now(); // guarded by lock: when the next read may complete
};

void flush()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

// The place of seek `k` of `count`: evenly spread places in a shuffled
// order, so no seek lands just after the place of the one before it.
double seekFraction(int k, int count)
{
    const int slot = (k * 7 + 3) % count;
    return 0.05 + 0.9 * slot / count;
}

std::optional<double> timedSeek(PlayerAdapter& adapter, std::int64_t toMs)
{
    const auto t0 = Clock::now();
    adapter.seekTo(toMs);
    std::int64_t landed = -1;
    const bool moved = pumpUntil(
        [&] {
            const PlaybackSnapshot s = adapter.session();
            if (s.isSeeking)
                return false;
            if (landed < 0)
                landed = s.position;
            return s.position != landed;
        },
        60s);
    const double elapsed = msSince(t0);
    return moved ? std::optional<double>(elapsed) : std::nullopt;
}

Figures localSeeks(const fs::path& path, int count, double rate)
{
    Figures figures;
    std::error_code error;
    std::shared_ptr<RangeByteSource> source = FileRangeSource::open(path.string(), error);
    if (!source) {
        figures.failed = count;
        return figures;
    }
    if (rate > 0)
        source = std::make_shared<ThrottledSource>(source, rate);
    auto server = RangeServer::create(source, RangeServer::Configuration{});
    server->start();
    PlayerAdapter adapter(PlayerAdapter::applicationDependencies());
    adapter.setKeepsSilent(true);
    adapter.load(QUrl(QString::fromStdString(server->url())));
    if (pumpUntil([&] { return adapter.session().hasRenderedFirstFrame && adapter.session().duration > 0; }, 60s)) {
        const std::int64_t duration = adapter.session().duration;
        for (int k = 0; k < count; ++k) {
            if (const auto elapsed = timedSeek(adapter, std::int64_t(seekFraction(k, count) * double(duration))))
                figures.values.push_back(*elapsed);
            else
                ++figures.failed;
            pumpFor(500ms);
        }
    } else {
        figures.failed = count;
    }
    auto stopped = adapter.stop();
    pumpUntil([&] { return stopped->isDone(); }, 20s);
    server->stop();
    return figures;
}

void preparePlayerBench()
{
    player_test::useTestInstance();
    g_previous = qInstallMessageHandler(logHandler);
}

bool runPlayerStarts(const PlayerBenchOptions& options)
{
    g_verbose = options.verbose;
    BenchTorrent release;
    if (!makeRelease(release))
        return false;
    const char* containers[] = {".mp4", ".mkv"};
    std::printf("\nplay → first frame: a release of %.1f MiB MKV, %.1f MiB MP4 (index at the end), .srt, .nfo; "
                "pieces of 256 KiB; %d starts each\n",
                double(release.entry(".mkv").size) / kMiB, double(release.entry(".mp4").size) / kMiB, options.starts);
    Figures local[2];
    for (int c = 0; c < 2; ++c) {
        const fs::path file = release.localFile(release.entry(containers[c]));
        localStart(file); // warms libVLC's plugins and the page cache
        for (int run = 0; run < options.starts; ++run) {
            if (const auto elapsed = localStart(file))
                local[c].values.push_back(*elapsed);
            else
                ++local[c].failed;
        }
        std::printf("  local disk %s: median %.0f ms, worst %.0f ms (%zu starts, %d without a frame)\n", containers[c],
                    local[c].median(), local[c].worst(), local[c].values.size(), local[c].failed);
        flush();
    }
    const bool withPlain = slowswarm::plainAvailable();
    if (!withPlain)
        std::printf("  plain libtorrent (python3-libtorrent) is not installed: rows are judged against local disk "
                    "alone\n");
    bool complete = true;
    int serial = 0;
    for (const SeederClient client : options.seeders) {
        const char* name = kestrin::test::clientName(client);
        SeederSlot seeder(client, release, 0);
        for (int c = 0; c < 2; ++c) {
            const TorrentEntry& file = release.entry(containers[c]);
            std::optional<StartupBufferPlan> plan;
            Figures figures, plainFirst, plainRange;
            std::pair<std::int64_t, std::int64_t> pieces;
            // Ours first in the first run: its plan names the pieces plain libtorrent fetches.
            for (int run = 0; run < options.starts; ++run) {
                for (int side = 0; side < 2; ++side) {
                    const bool ours = (side == 0) == (run % 2 == 0);
                    if (!ours && !withPlain)
                        continue;
                    const int port = seeder.restart();
                    if (port == 0)
                        return false;
                    if (!ours) {
                        pieces = startPieces(release, file, plan);
                        const auto fetched = plainStart(release, pieces, port, serial++);
                        if (fetched) {
                            plainFirst.values.push_back(fetched->firstPieceSeconds * 1000);
                            plainRange.values.push_back(fetched->seconds * 1000);
                        } else {
                            ++plainRange.failed;
                        }
                        std::printf("    %s %s plain libtorrent %d, pieces %lld–%lld: %s\n", name, containers[c],
                                    run + 1, static_cast<long long>(pieces.first),
                                    static_cast<long long>(pieces.second),
                                    fetched ? ("first " + std::to_string(int(fetched->firstPieceSeconds * 1000)) +
                                               " ms, all " + std::to_string(int(fetched->seconds * 1000)) + " ms")
                                                  .c_str()
                                            : "failed");
                        flush();
                        continue;
                    }
                    const int before = g_stalls;
                    std::optional<StartupBufferPlan> thisPlan;
                    const auto elapsed = torrentStart(release, file, port, thisPlan);
                    if (!plan)
                        plan = thisPlan;
                    figures.stalls.push_back(g_stalls - before);
                    if (elapsed)
                        figures.values.push_back(*elapsed);
                    else
                        ++figures.failed;
                    std::printf("    %s %s start %d: %s\n", name, containers[c], run + 1,
                                elapsed ? (std::to_string(int(*elapsed)) + " ms").c_str() : "no frame");
                    flush();
                }
            }
            complete = complete && figures.failed == 0 && plainRange.failed == 0;
            std::printf("  %-16s %s play → first frame: median %.0f ms, worst %.0f ms (%zu starts, %d without a "
                        "frame); worst − local disk median %+.0f ms; demand-stalled recoveries %d (per start: %s)\n",
                        name, containers[c], figures.median(), figures.worst(), figures.values.size(), figures.failed,
                        figures.worst() - local[c].median(), figures.totalStalls(), figures.stallList().c_str());
            const bool againstPlain = !plainRange.values.empty();
            if (againstPlain)
                std::printf("  %-16s %s plain libtorrent, pieces %lld–%lld (%s): first piece median %.0f ms; all "
                            "median %.0f ms, worst %.0f ms (%zu fetches, %d failed)\n",
                            name, containers[c], static_cast<long long>(pieces.first),
                            static_cast<long long>(pieces.second),
                            plan ? "the startup buffer's range" : "the file's first piece", plainFirst.median(),
                            plainRange.median(), plainRange.worst(), plainRange.values.size(), plainRange.failed);
            // What the seeder made plain libtorrent wait is the seeder's, not ours.
            const double judged = figures.worst() - local[c].median() - (againstPlain ? plainRange.median() : 0);
            const bool met = figures.failed == 0 && !figures.values.empty() && judged <= 1500;
            std::printf("  %-16s %s worst − local disk median%s %+.0f ms (target ≤ 1500): %s\n", name,
                        containers[c], againstPlain ? " − plain libtorrent's median for those pieces" : "", judged,
                        met ? "met" : "not met");
            flush();
        }
    }
    return complete;
}

bool runPlayerSeeks(const PlayerBenchOptions& options)
{
    g_verbose = options.verbose;
    BenchTorrent long_;
    if (!makeLong(long_, options.seekMiB))
        return false;
    const char* containers[] = {".mp4", ".mkv"};
    std::printf("\nseek → next frame: %.1f MiB MP4 and %.1f MiB MKV of 1280x720, pieces of 256 KiB, the seeder limited "
                "to %.1f MB/s; %d seeks each\n",
                double(long_.entry(".mp4").size) / kMiB, double(long_.entry(".mkv").size) / kMiB,
                double(options.seekRate) / 1e6, options.seeks);
    if (long_.entry(".mp4").size < std::int64_t(options.seekMiB) * kMiB)
        std::printf("  (the MP4 came out smaller than %d MiB)\n", options.seekMiB);
    flush();
    for (const char* container : containers) {
        const Figures local = localSeeks(long_.localFile(long_.entry(container)), options.seeks);
        std::printf("  local disk %s seek → next frame: median %.0f ms, worst %.0f ms (%zu seeks, %d without a frame)\n",
                    container, local.median(), local.worst(), local.values.size(), local.failed);
        const Figures slow = localSeeks(long_.localFile(long_.entry(container)), options.seeks, double(options.seekRate));
        std::printf("  local disk at the seeder's rate %s seek → next frame: median %.0f ms, worst %.0f ms (%zu seeks, %d without a frame)\n",
                    container, slow.median(), slow.worst(), slow.values.size(), slow.failed);
        flush();
    }
    bool complete = true;
    for (const SeederClient client : options.seeders) {
        SeederSlot seeder(client, long_, options.seekRate);
        for (const char* container : containers) {
            const TorrentEntry& file = long_.entry(container);
            const int port = seeder.restart();
            if (port == 0)
                return false;
            Figures figures;
            int onCached = 0;
            const int stallsBeforeStart = g_stalls;
            OpeningWorld world(true, peerAt(port));
            if (!toChooser(world, long_)) {
                std::fprintf(stderr, "      no chooser (%s)\n", world.describe().c_str());
                return false;
            }
            world.model().play(file.id);
            if (!world.waitForFirstFrame(file.id, 120s) ||
                !pumpUntil([&] { return world.adapter().session().duration > 0; }, 30s)) {
                std::fprintf(stderr, "      no first frame in 120 s (%s)\n", world.describe().c_str());
                return false;
            }
            const std::int64_t duration = world.adapter().session().duration;
            const std::shared_ptr<TorrentPlayback> playback = world.model().playback()->torrentPlayback();
            const auto isCached = [&](double fraction) {
                const auto cached =
                    sessiontest::await(playback->verifiedBytes(std::int64_t(fraction * double(file.size))), 10s);
                return cached->value && *cached->value > 0;
            };
            const int startStalls = g_stalls - stallsBeforeStart;
            for (int k = 0; k < options.seeks; ++k) {
                // Moved on past bytes that are cached already (the file is
                // the time's image closely enough: constant quality, no audio).
                double fraction = seekFraction(k, options.seeks);
                for (int step = 0; step < 40 && isCached(fraction); ++step)
                    fraction = 0.03 + std::fmod(fraction - 0.03 + 0.0237, 0.94);
                const bool cached = isCached(fraction);
                onCached += cached ? 1 : 0;
                const int before = g_stalls;
                const std::optional<double> took =
                    timedSeek(world.adapter(), std::int64_t(fraction * double(duration)));
                const bool moved = took.has_value();
                const double elapsed = took.value_or(0);
                figures.stalls.push_back(g_stalls - before);
                if (moved)
                    figures.values.push_back(elapsed);
                else
                    ++figures.failed;
                std::printf("    %s %s seek %d to %.1f%%: %s%s\n", kestrin::test::clientName(client), container, k + 1,
                            fraction * 100, moved ? (std::to_string(int(elapsed)) + " ms").c_str() : "no frame in 60 s",
                            cached ? " (its bytes were cached)" : "");
                flush();
                pumpFor(500ms);
            }
            world.finish();
            complete = complete && figures.failed == 0;
            std::printf("  %-16s %s seek → next frame: median %.0f ms, worst %.0f ms (%zu seeks, %d on cached bytes, "
                        "%d without a frame; target worst ≤ 2000); demand-stalled recoveries %d (per seek: %s; %d during the "
                        "start)\n",
                        kestrin::test::clientName(client), container, figures.median(), figures.worst(),
                        figures.values.size(), onCached, figures.failed, figures.totalStalls(),
                        figures.stallList().c_str(), startStalls);
            flush();
        }
    }
    return complete;
}
