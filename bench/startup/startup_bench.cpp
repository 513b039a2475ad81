// The startup of a torrent playback on a loopback swarm: kestrin-seed seeds
// one torrent with a 720p MP4 and MKV that ffmpeg makes once.
//
//   1. time from TorrentPlayback::start to the startup buffer's `ready`
//      (the opening workflow's policy, the real container index), against
//      plain libtorrent fetching the same byte range of the file (the plan's
//      pieces wanted with deadlines, everything else not wanted), per
//      container, with the plan; target at most 1.3x;
//   2. the peak on-disk bytes of the session directory during random range
//      reads through the playback's URL with a budget of a quarter of the
//      file, against that budget (above it is a bug).
//
//   3. the player's figures against seeders of other clients (rtorrent,
//      aria2c, transmission-cli, kestrin-seed), see player_startup.cpp:
//      play → first frame per seeder and container against local disk and
//      plain libtorrent fetching the start's pieces from the same client,
//      and seek into a region not yet downloaded → next frame.
//
// Prints figures and the machine's load; never fails on time.
//
//   startup_bench [--runs N] [--seconds N] [--reads N] [--part engine|starts|seeks]...
//                 [--seeders rtorrent,aria2,transmission,kestrin] [--starts N] [--seeks N]
//                 [--seek-mib N] [--seek-rate BYTES_PER_S] [--verbose]
//
// Without --part every part runs; without --seeders every installed one.
//
// kestrin-seed and kestrin-mktorrent are taken from $KESTRIN_TOOLS_DIR, else
// from ../tools beside this program.

#include "Core/NativeTorrent.h"
#include "Core/NativeWorker.h"
#include "Playback/StartupBuffer.h"
#include "Playback/TorrentPlayback.h"

#include "Playback/Session/session_test_support.h"
#include "player_startup.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"

#include <QProcess>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace lt = libtorrent;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;

// Settings filled by parse. The values given here hold for options left off the command line, and
// the player parts get their own block of settings whole.
struct Options {
    int runs = 5;
    int seconds = 180;
    int reads = 40;
    std::vector<std::string> parts; // empty: all
    PlayerBenchOptions player;

    // An empty list selects every part, so a run without --part needs no list of names here.
    bool runs_part(const std::string& part) const
    {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    }
};

// Matches the name exactly. An unknown or empty name gives nullopt, which parse turns into a usage
// error.
std::optional<kestrin::test::SeederClient> seederNamed(std::string_view name)
{
    using kestrin::test::SeederClient;
    if (name == "rtorrent") return SeederClient::rtorrent;
    if (name == "aria2") return SeederClient::aria2;
    if (name == "transmission") return SeederClient::transmission;
    if (name == "kestrin") return SeederClient::kestrin;
    return std::nullopt;
}

// Walks the arguments in three stages: the flag without a value, the options with a text value,
// then the numeric ones. False means main prints the usage text. Options read before the bad one
// stay stored, so the caller must not use them after a failure.
bool parse(int argc, char** argv, Options& options)
{
    bool seedersGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verbose") {
            options.player.verbose = true;
            continue;
        }
        // From here on each option needs a value, so a name standing last on the command line is
        // refused before it is even looked up.
        if (i + 1 >= argc)
            return false;
        const std::string text = argv[++i];
        if (arg == "--part") {
            // Checked here because runs_part just compares strings: a misspelt part would match
            // nothing and the program would end without measuring.
            if (text != "engine" && text != "starts" && text != "seeks")
                return false;
            options.parts.push_back(text);
            continue;
        }
        if (arg == "--seeders") {
            seedersGiven = true;
            // The loop also runs when start equals the size, so an empty list or a trailing comma
            // yields an empty name and is refused. For "aria2,kestrin" (13 characters) the first
            // end is 5, start becomes 6, the next end is 13, and start 14 ends the loop.
            for (std::size_t start = 0; start <= text.size();) {
                const std::size_t end = std::min(text.find(',', start), text.size());
                const auto client = seederNamed(std::string_view(text).substr(start, end - start));
                if (!client)
                    return false;
                options.player.seeders.push_back(*client);
                start = end + 1;
            }
            continue;
        }
        const long long value = std::atoll(text.c_str());
        // Text without a leading number reads as 0 and is refused here too. The upper bound keeps
        // the int casts below from losing digits, and the lower one means there is at least one
        // run, so the medians in runEngine have values.
        if (value <= 0 || value > 1'000'000'000)
            return false;
        if (arg == "--runs")
            options.runs = int(value);
        else if (arg == "--seconds")
            options.seconds = int(value);
        else if (arg == "--reads")
            options.reads = int(value);
        else if (arg == "--starts")
            options.player.starts = int(value);
        else if (arg == "--seeks")
            options.player.seeks = int(value);
        else if (arg == "--seek-mib")
            options.player.seekMiB = int(value);
        else if (arg == "--seek-rate")
            options.player.seekRate = value;
        else
            return false;
    }
    // The default takes the other clients when their program is found, while kestrin is added
    // without a lookup and comes last. A list given by the user is kept as is, in its order.
    if (!seedersGiven) {
        using kestrin::test::SeederClient;
        for (const SeederClient client : {SeederClient::rtorrent, SeederClient::aria2, SeederClient::transmission})
            if (!kestrin::test::findProgram(kestrin::test::clientName(client)).empty())
                options.player.seeders.push_back(client);
        options.player.seeders.push_back(SeederClient::kestrin);
    }
    return true;
}

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Takes a copy because it sorts, which leaves the caller's values in run order. With an even count
// it returns the upper of the two middle values: of four, the third smallest. No values give 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first three fields of the file are the 1, 5 and 15 minute averages. The core count is added
// because a load figure means little without it.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c + " (" + std::to_string(std::thread::hardware_concurrency()) + " cores)";
}

// Runs a program to its end, for at most 30 minutes, and returns its exit code. A program that
// cannot be started, runs out of time or crashes gives -1, so callers need just compare with 0.
int run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Passes the child's error output through to the bench's own, so a message from ffmpeg is seen
    // next to the bench's report.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(1800000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Bytes the folder takes on disk (allocated blocks), recursively.
std::int64_t onDisk(const fs::path& folder)
{
    std::int64_t total = 0;
    std::error_code ec;
    // The folder is walked while a session is writing to it, so entries can vanish midway. The
    // error_code forms keep that from throwing; an error ends the walk with the sum so far.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        // st_blocks counts units of 512 bytes whatever the file system's block size is. A sparse
        // file therefore counts by what is allocated, not by its length. lstat keeps a symbolic
        // link from being counted as its target.
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += std::int64_t(info.st_blocks) * 512;
    }
    return total;
}

// The state of the engine part. makeMedia has to come first, since it fills the torrent fields,
// and port must be set from a running seeder before start or plainRun is called. The same torrent
// bytes are kept in two parsed forms: info for plain libtorrent and contents for the engine.
struct Bench {
    Options options;
    kestrin::test::ScratchDir scratch{"kestrin-bench-startup"};
    fs::path data;
    fs::path torrentPath;
    QByteArray torrentData;
    std::shared_ptr<lt::torrent_info> info;
    std::optional<TorrentContents> contents;
    int port = 0;
    // Numbers the directories made by freshRoot, so no two runs share one.
    int serial = 0;

    // Encodes the MP4, derives the MKV, makes the torrent from the folder holding both, then
    // parses it. Each step reads what the one before wrote, so the first failure ends it.
    bool makeMedia()
    {
        data = scratch.path() / "data";
        const fs::path show = data / "show";
        fs::create_directories(show);
        const QString source = QStringLiteral("testsrc2=duration=%1:size=1280x720:rate=24").arg(options.seconds);
        // A keyframe interval of 48 frames at 24 frames per second puts a keyframe at least every
        // 2 seconds. The ultrafast preset keeps the one encode short.
        const QStringList common = {"-hide_banner", "-loglevel", "error", "-y",      "-f",   "lavfi", "-i",
                                    source,          "-f",       "lavfi", "-i",      QStringLiteral("sine=frequency=440:duration=%1").arg(options.seconds),
                                    "-c:v",          "libx264",  "-preset", "ultrafast", "-crf", "28",    "-g",
                                    "48",            "-pix_fmt", "yuv420p", "-c:a",   "aac",  "-shortest"};
        // With faststart the MP4's index is moved in front of the media data, so a player finds it
        // at the beginning of the file.
        if (run("ffmpeg", common + QStringList{"-movflags", "+faststart",
                                               QString::fromStdString((show / "movie.mp4").string())}) != 0)
            return report("ffmpeg could not make the MP4");
        // Copies the streams instead of encoding again, so the two containers hold the same video
        // and audio and differ in their packaging.
        if (run("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i",
                           QString::fromStdString((show / "movie.mp4").string()), "-c", "copy",
                           QString::fromStdString((show / "movie.mkv").string())}) != 0)
            return report("ffmpeg could not make the MKV");
        torrentPath = scratch.path() / "show.torrent";
        // The variable has to be set by now, since a std::string cannot be built from a null
        // pointer. That is why main calls locateTools before the parts.
        const std::string tools = std::getenv("KESTRIN_TOOLS_DIR");
        // Pieces of 262144 bytes are 256 KiB, the unit in which plainRun rounds the plan's byte
        // range.
        if (run(QString::fromStdString(tools + "/kestrin-mktorrent"),
                {"--piece-size", "262144", QString::fromStdString(show.string()),
                 QString::fromStdString(torrentPath.string())}) != 0)
            return report("kestrin-mktorrent failed");
        std::ifstream in(torrentPath, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        torrentData = QByteArray(text.data(), qsizetype(text.size()));
        info = std::make_shared<lt::torrent_info>(lt::span<char const>(text.data(), std::ptrdiff_t(text.size())),
                                                  lt::from_span);
        auto parsed = sessiontest::await(NativeTorrent::parseMetadata(torrentData, NativeWorker::metadata()));
        if (!parsed->value)
            return report("the torrent did not parse");
        contents.emplace(std::move(*parsed->value), torrentData, std::nullopt);
        return true;
    }

    // Returns the first entry whose name ends in the suffix and throws if there is none. The
    // reference points into contents, so it holds until contents is replaced; makeMedia must have
    // succeeded before.
    const TorrentEntry& entry(const QString& suffix) const
    {
        for (const TorrentEntry& e : contents->entries)
            if (e.name.endsWith(suffix))
                return e;
        throw std::runtime_error("no entry");
    }

    // Each call makes a new directory, sessions-0, sessions-1 and so on. A run that reused one
    // could find pieces an earlier run had downloaded and look faster than it is.
    QString freshRoot()
    {
        const fs::path root = scratch.path() / ("sessions-" + std::to_string(serial++));
        fs::create_directories(root);
        return QString::fromStdString(root.string());
    }

    // Starts a playback whose configured loopback peer is the bench's seeder, and waits up to 300
    // seconds for it. Failure is reported here and gives nullptr, so callers just return; on
    // success the caller has to call stop.
    std::shared_ptr<TorrentPlayback> start(const TorrentEntry& file, std::int64_t budget)
    {
        SwarmConfiguration swarm;
        swarm.loopbackPeers = std::vector<std::int64_t>{port};
        auto started = sessiontest::await(TorrentPlayback::start(*contents, file, swarm, SessionCacheBudget{budget},
                                                                 UploadRateLimit::unlimited, freshRoot(), {}, {}),
                                          300s);
        if (!started->value) {
            report("start failed: " + (started->kestrinError() ? std::string(started->kestrinError()->what()) : "?"));
            return nullptr;
        }
        return *started->value;
    }

    // Waits for the stop to finish, up to 120 seconds, so that one run's teardown does not overlap
    // the next run's timing.
    static void stop(const std::shared_ptr<TorrentPlayback>& playback)
    {
        sessiontest::await(playback->stop(), 120s);
    }

    // Start to ready through the playback; the plan of the run.
    bool kestrinRun(const TorrentEntry& file, double& elapsed, StartupBufferPlan& plan)
    {
        // The clock starts before the playback does, so creating the session directory and
        // starting the session are part of the figure.
        const auto t0 = Clock::now();
        std::shared_ptr<TorrentPlayback> playback = start(file, 1024 * kMiB);
        if (!playback)
            return false;
        auto buffered = sessiontest::await(
            StartupBuffer::run(playback, 0, StartupBufferPolicy::opening(), {}, Async::Cancellation()), 300s);
        // Taken before the outcome is checked and before anything is released, which keeps the
        // teardown out of the time.
        const auto t1 = Clock::now();
        if (!buffered->value || buffered->value->outcome.kind != StartupBufferOutcome::Kind::ready) {
            stop(playback);
            return report("the startup buffer did not get ready");
        }
        elapsed = seconds(t0, t1);
        // The plan is copied out first; then the buffer's hold is released and the playback
        // stopped. Both outputs are written on success only.
        plan = buffered->value->plan;
        buffered->value->hold->release();
        stop(playback);
        return true;
    }

    // Plain libtorrent: the plan's pieces wanted in order with deadlines.
    bool plainRun(const TorrentEntry& file, const StartupBufferPlan& plan, double& elapsed)
    {
        // Here too the clock covers the setup of the session and its directory, as in kestrinRun.
        // The torrent is parsed beforehand for both sides.
        const auto t0 = Clock::now();
        lt::settings_pack pack = kestrin::test::loopbackSettings();
        pack.set_int(lt::settings_pack::tick_interval, 100);
        lt::session session{lt::session_params(pack)};
        lt::add_torrent_params add;
        add.ti = info;
        add.save_path = freshRoot().toStdString();
        // Everything starts as not wanted, and the loop below raises the pieces of the plan.
        // Without this libtorrent would fetch the rest of the torrent as well and share the link
        // with the measured range.
        add.piece_priorities.assign(static_cast<std::size_t>(info->num_pieces()), lt::dont_download);
        // Pieces run across the torrent's files laid end to end, so the plan's offset within the
        // file must be shifted by where the file begins.
        const std::int64_t fileOffset = info->files().file_offset(lt::file_index_t(int(file.id)));
        const std::int64_t first = (fileOffset + plan.startOffset) / info->piece_length();
        // The -1 makes this the piece of the last wanted byte. With a file offset of 1000000, a
        // start of 0 and 600000 bytes, the pieces are 3 (1000000 / 262144) to 6 (1599999 /
        // 262144): four whole pieces, 1 MiB, are fetched for 600000 bytes.
        const std::int64_t last = (fileOffset + plan.startOffset + plan.requiredBytes - 1) / info->piece_length();
        for (std::int64_t p = first; p <= last; ++p)
            add.piece_priorities[std::size_t(p)] = lt::top_priority;
        add.peers.emplace_back(lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port));
        lt::torrent_handle handle = session.add_torrent(std::move(add));
        // Deadlines 10 ms apart, beginning at 0, make libtorrent ask for the pieces in file order.
        for (std::int64_t p = first; p <= last; ++p)
            handle.set_piece_deadline(lt::piece_index_t(int(p)), int((p - first) * 10));
        const bool done = kestrin::test::waitUntil(
            [&] {
                // Popping the alerts keeps their queue from filling; their contents are not used.
                // The wait ends when each piece of the range is there.
                std::vector<lt::alert*> alerts;
                session.pop_alerts(&alerts);
                for (std::int64_t p = first; p <= last; ++p)
                    if (!handle.have_piece(lt::piece_index_t(int(p))))
                        return false;
                return true;
            },
            300s);
        // Read before the session goes out of scope, because its destructor waits for the
        // shutdown. It is set on a timeout too, when the return value tells that it is no result.
        elapsed = seconds(t0, Clock::now());
        return done || report("plain: the range did not arrive");
    }

    // Random 1 MiB range reads through the URL with a quarter-file budget;
    // a walker samples the session directory's size meanwhile.
    bool diskPeak(const TorrentEntry& file)
    {
        // A quarter of the file leaves too little room to keep all of it, so reads spread over the
        // file make the session discard data.
        const std::int64_t budget = file.size / 4;
        std::shared_ptr<TorrentPlayback> playback = start(file, budget);
        if (!playback)
            return false;
        const fs::path directory = playback->sessionDirectory();
        const std::string url = playback->url().toString().toStdString();
        std::atomic<bool> reading{true};
        std::atomic<std::int64_t> peak{0};
        std::atomic<int> failures{0};
        std::thread walker([&] {
            // This thread alone writes peak, so reading it and then storing the maximum loses no
            // update. Samples are about 10 ms apart plus the time of the walk, so a shorter peak
            // between two can go unseen.
            while (reading)
                peak = std::max<std::int64_t>(peak, onDisk(directory)), std::this_thread::sleep_for(10ms);
        });
        std::thread reader([&] {
            // The fixed seed gives the same offsets in each run for a file of the same size, which
            // keeps the figures comparable.
            std::mt19937_64 random(12345);
            // The highest offset still leaves a full 1 MiB to read. A file smaller than that is
            // read from offset 0 each time.
            std::uniform_int_distribution<std::int64_t> where(0, std::max<std::int64_t>(file.size - kMiB, 0));
            for (int i = 0; i < options.reads; ++i) {
                const std::int64_t offset = where(random);
                // The end of an HTTP range is inclusive, hence the -1: offset 0 asks for
                // 0-1048575. With --fail an HTTP error status makes curl exit with an error, which
                // is counted below.
                const std::string command = "curl --silent --fail --max-time 120 -o /dev/null --range " +
                                            std::to_string(offset) + "-" + std::to_string(offset + kMiB - 1) + " '" +
                                            url + "'";
                if (std::system(command.c_str()) != 0)
                    ++failures;
            }
            reading = false;
        });
        const auto t0 = Clock::now();
        // The reads sit on a thread of their own because std::system blocks, while this thread has
        // to keep pumping until they are done.
        sessiontest::pumpUntil([&] { return !reading; }, 1800s);
        // The reader is joined first because it clears the flag that ends the walker's loop.
        reader.join();
        walker.join();
        // Failed reads and a peak over the budget are printed but do not change the result, so the
        // exit status does not show them.
        std::printf("  %s: %d random reads of 1 MiB in %.1f s (%d failed); peak on disk %.1f MiB, budget %.1f MiB "
                    "(a quarter of %.1f MiB): %s\n",
                    file.name.toUtf8().constData(), options.reads, seconds(t0, Clock::now()), failures.load(),
                    double(peak) / kMiB, double(budget) / kMiB, double(file.size) / kMiB,
                    peak <= budget ? "within the budget" : "OVER THE BUDGET");
        stop(playback);
        return true;
    }

    // Returns false so that a failing step can report and return in one statement.
    static bool report(const std::string& what)
    {
        std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
        return false;
    }
};

// A value the user has set is kept. Otherwise the path is resolved through symbolic links and two
// levels are dropped: /build/bench/startup_bench gives /build/tools.
void locateTools(const char* argv0)
{
    if (std::getenv("KESTRIN_TOOLS_DIR") != nullptr)
        return;
    std::error_code ec;
    const fs::path self = fs::canonical(fs::path(argv0), ec);
    if (!ec)
        ::setenv("KESTRIN_TOOLS_DIR", (self.parent_path().parent_path() / "tools").c_str(), 1);
}

// The engine's figures: parts 1 and 2 above.
int runEngine(Bench& bench)
{
    if (!bench.makeMedia())
        return 1;
    // The seeder lives until this function returns, so both containers and the disk part use the
    // same process and port.
    kestrin::test::SeedProcess seed({.torrent = bench.torrentPath, .data = bench.data});
    if (!seed.running()) {
        std::fprintf(stderr, "startup_bench: %s\n", seed.error().c_str());
        return 1;
    }
    bench.port = seed.port();
    std::printf("torrent: MP4 %.1f MiB and MKV %.1f MiB, %d s of 1280x720, pieces of %d KiB, kestrin-seed on "
                "127.0.0.1:%d, %d runs each\n",
                double(bench.entry(".mp4").size) / kMiB, double(bench.entry(".mkv").size) / kMiB,
                bench.options.seconds, bench.info->piece_length() / 1024, bench.port, bench.options.runs);

    for (const char* suffix : {".mp4", ".mkv"}) {
        const TorrentEntry& file = bench.entry(suffix);
        std::vector<double> kestrin, plain;
        StartupBufferPlan plan;
        double ignored = 0;
        // One uncounted run warms the seeder's page cache and gives the plan.
        if (!bench.kestrinRun(file, ignored, plan))
            return 1;
        std::printf("%s plan: bytes %lld..+%lld (%.1f MiB), target %lld ms, limit %s, index %s\n", suffix,
                    static_cast<long long>(plan.startOffset), static_cast<long long>(plan.requiredBytes),
                    double(plan.requiredBytes) / kMiB, static_cast<long long>(plan.targetMs.value_or(0)),
                    std::string(to_string(plan.limit)).c_str(), plan.index ? "yes" : "no");
        for (int run = 0; run < bench.options.runs; ++run) {
            for (int side = 0; side < 2; ++side) {
                // The side that goes first changes with each run: kestrin, plain, then plain,
                // kestrin. A slow drift in the machine's load then falls on both sides alike.
                const bool kestrinSide = (side == 0) == (run % 2 == 0);
                double elapsed = 0;
                StartupBufferPlan again;
                // The plan of a counted run is dropped. The plain side fetches the range of the
                // uncounted run's plan each time, so its work stays the same across runs.
                if (kestrinSide ? !bench.kestrinRun(file, elapsed, again) : !bench.plainRun(file, plan, elapsed))
                    return 1;
                (kestrinSide ? kestrin : plain).push_back(elapsed);
                std::printf("  run %d %-8s %8.1f ms\n", run, kestrinSide ? "kestrin" : "plain", elapsed * 1000);
                std::fflush(stdout);
            }
        }
        // The ratio is taken between the two medians, not run by run, so one slow run has little
        // effect on it.
        std::printf("%s start to ready: kestrin %.1f ms, plain libtorrent %.1f ms, ratio %.3f (target <= 1.3)\n",
                    suffix, median(kestrin) * 1000, median(plain) * 1000, median(kestrin) / median(plain));
        std::fflush(stdout);
    }
    std::printf("peak on-disk bytes during random reads:\n");
    for (const char* suffix : {".mp4", ".mkv"})
        if (!bench.diskPeak(bench.entry(suffix)))
            return 1;
    return 0;
}

} // namespace

// Exits with 2 for a bad command line, 1 when a part failed and 0 otherwise.
int main(int argc, char** argv)
{
    Bench bench;
    if (!parse(argc, argv, bench.options)) {
        std::fprintf(stderr, "usage: startup_bench [--runs N] [--seconds N] [--reads N] [--part engine|starts|seeks]...\n"
                             "                     [--seeders rtorrent,aria2,transmission,kestrin] [--starts N] [--seeks N]\n"
                             "                     [--seek-mib N] [--seek-rate BYTES_PER_S] [--verbose]\n");
        return 2;
    }
    preparePlayerBench();
    locateTools(argv[0]);
    std::printf("load average at start: %s\n", loadAverage().c_str());
    std::fflush(stdout);
    int status = 0;
    // A failed part sets the status but does not stop the later ones, so their figures are still
    // printed.
    if (bench.options.runs_part("engine") && runEngine(bench) != 0)
        status = 1;
    if (bench.options.runs_part("starts") && !runPlayerStarts(bench.options.player))
        status = 1;
    if (bench.options.runs_part("seeks") && !runPlayerSeeks(bench.options.player))
        status = 1;
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    return status;
}
