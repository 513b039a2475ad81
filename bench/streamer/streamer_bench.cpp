// The torrent streamer against plain libtorrent on a loopback swarm: one
// seeder (kestrin-seed, or rtorrent, aria2c or transmission-cli with
// --seeder) seeding one generated torrent, fresh sessions per run. Plain
// libtorrent runs at a 100 ms tick with sequential download.
//
//   1. time from start to the first byte of offset 0, against a plain
//      session that asks for piece 0 with a deadline;
//   2. latency of reads at --seeks-per-run places across the file right
//      after that (seeks; median and worst), against set_piece_deadline for
//      each piece;
//   3. sequential read throughput of the whole file (4 MiB reads, two in
//      flight), against the plain session's download rate of the torrent,
//      and the payload received per byte read;
//   4. the peak on-disk bytes of the session directory during a run of
//      random seeks with a budget of a quarter of the file.
//
// Prints figures and ratios of medians; never fails on time.
//
//   streamer_bench [--size-mib N] [--piece-kib N] [--runs N] [--seeks N]
//                  [--seeks-per-run N] [--seeder kestrin|rtorrent|aria2|transmission]
//
// The peak RSS printed is the whole benchmark process's (both sides).
//
// kestrin-seed is taken from $KESTRIN_TOOLS_DIR, else from ../tools beside
// this program.

#include "Streaming/torrent_streamer.h"
#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"

#include <sys/resource.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace lt = libtorrent;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrin::ReadResult;
using kestrin::StreamerOptions;
using kestrin::TorrentStreamer;

constexpr std::int64_t kMiB = 1024 * 1024;

struct Options {
    int sizeMiB = 256;
    int pieceKiB = 1024;
    int runs = 5;
    int seeks = 60;
    int seeksPerRun = 20;
    kestrin::test::SeederClient seeder = kestrin::test::SeederClient::kestrin;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return false;
        if (arg == "--seeder") {
            const std::string_view name = argv[++i];
            using kestrin::test::SeederClient;
            if (name == "kestrin") options.seeder = SeederClient::kestrin;
            else if (name == "rtorrent") options.seeder = SeederClient::rtorrent;
            else if (name == "aria2") options.seeder = SeederClient::aria2;
            else if (name == "transmission") options.seeder = SeederClient::transmission;
            else return false;
            continue;
        }
        const int value = std::atoi(argv[++i]);
        if (value <= 0) return false;
        if (arg == "--size-mib") options.sizeMiB = value;
        else if (arg == "--piece-kib") options.pieceKiB = value;
        else if (arg == "--runs") options.runs = value;
        else if (arg == "--seeks") options.seeks = value;
        else if (arg == "--seeks-per-run") options.seeksPerRun = value;
        else return false;
    }
    return options.pieceKiB >= 16 && (options.pieceKiB & (options.pieceKiB - 1)) == 0 &&
           std::int64_t(options.sizeMiB) * 1024 >= 4 * options.pieceKiB;
}

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double peakRssMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;  // KiB on Linux
}

// One read, waited for (the streamer bounds every wait itself).
ReadResult readNow(TorrentStreamer& streamer, std::uint64_t consumer, std::int64_t offset, std::int64_t length) {
    auto promise = std::make_shared<std::promise<ReadResult>>();
    std::future<ReadResult> future = promise->get_future();
    streamer.read(consumer, offset, length, [promise](ReadResult r) { promise->set_value(std::move(r)); });
    if (future.wait_for(300s) != std::future_status::ready)
        return kestrin::readFailure(kestrin::ReadError::timedOut, "no answer within 300 s");
    return future.get();
}

struct Bench {
    Options options;
    kestrin::test::ScratchDir scratch{"kestrin-bench-streamer"};
    std::vector<char> torrent;
    std::shared_ptr<lt::torrent_info> info;
    int seedPort = 0;
    std::int64_t size = 0;
    std::int64_t middle = 0;  // a piece-aligned offset in the middle of the file
    std::vector<std::int64_t> seekOffsets;  // piece-aligned places across the file
    double payloadRatio = 0;  // of the last streamer sequential run
    int run = 0;

    fs::path freshDir(const std::string& name) { return scratch / (name + "-" + std::to_string(run++)); }

    StreamerOptions streamerOptions(std::int64_t budget) {
        StreamerOptions o;  // as the application's factory fills them
        o.label = "B";
        o.torrentData.assign(torrent.begin(), torrent.end());
        o.saveDir = freshDir("streamer").string();
        o.network.loopbackOnly = true;
        o.network.peerPorts = {seedPort};
        o.budgetBytes = budget;
        o.aheadPieces = -1;
        o.behindPieces = -1;
        o.capacityPrefetch = true;
        return o;
    }

    static lt::settings_pack plainSettings() {
        lt::settings_pack pack = kestrin::test::loopbackSettings();
        pack.set_int(lt::settings_pack::tick_interval, 100);
        return pack;
    }

    // Plain libtorrent with its default disk I/O, nothing wanted at first.
    struct Plain {
        lt::session session;
        lt::torrent_handle handle;
        Plain(Bench& bench, bool wantAll)
            : session(lt::session_params(plainSettings())) {
            lt::add_torrent_params add;
            add.ti = bench.info;
            add.save_path = bench.freshDir("plain").string();
            if (!wantAll) add.piece_priorities.assign(static_cast<std::size_t>(bench.info->num_pieces()), lt::dont_download);
            add.flags |= lt::torrent_flags::sequential_download;
            add.peers.emplace_back(lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(bench.seedPort));
            handle = session.add_torrent(std::move(add));
        }
        bool waitPiece(int piece) {
            return kestrin::test::waitForAlert(
                session,
                [piece](lt::alert* a) {
                    auto* done = lt::alert_cast<lt::piece_finished_alert>(a);
                    return done && static_cast<int>(done->piece_index) == piece;
                },
                300s);
        }
        bool waitFinished() {
            return kestrin::test::waitForAlert(
                session, [](lt::alert* a) { return lt::alert_cast<lt::torrent_finished_alert>(a) != nullptr; }, 300s);
        }
    };

    // First byte and seeks through the streamer; false when a read failed.
    bool streamerFirstByteAndSeek(double& firstByte, std::vector<double>& seeks) {
        const auto t0 = Clock::now();
        TorrentStreamer streamer(streamerOptions(2 * size + 64 * kMiB));
        std::string error;
        if (!streamer.start(error)) return report("start: " + error);
        const std::uint64_t consumer = streamer.openConsumer();
        const ReadResult first = readNow(streamer, consumer, 0, 65536);
        const auto t1 = Clock::now();
        if (!first.ok) return report("first read: " + first.message);
        firstByte = seconds(t0, t1);
        for (std::int64_t offset : seekOffsets) {
            const auto t2 = Clock::now();
            const ReadResult sought = readNow(streamer, consumer, offset, 65536);
            if (!sought.ok) return report("seek read: " + sought.message);
            seeks.push_back(seconds(t2, Clock::now()));
        }
        streamer.stop();
        return true;
    }

    bool plainFirstByteAndSeek(double& firstByte, std::vector<double>& seeks) {
        const auto t0 = Clock::now();
        // Everything wanted in order: a session with nothing else wanted would
        // tell the seeder NOT_INTERESTED after each piece.
        Plain plain(*this, true);
        plain.handle.set_piece_deadline(lt::piece_index_t(0), 0);
        if (!plain.waitPiece(0)) return report("plain: piece 0 did not arrive");
        firstByte = seconds(t0, Clock::now());
        for (std::int64_t offset : seekOffsets) {
            const int piece = static_cast<int>(offset / info->piece_length());
            const auto t2 = Clock::now();
            if (plain.handle.have_piece(lt::piece_index_t(piece))) {
                seeks.push_back(seconds(t2, Clock::now()));
                continue;
            }
            plain.handle.set_piece_deadline(lt::piece_index_t(piece), 0);
            if (!plain.waitPiece(piece)) return report("plain: a sought piece did not arrive");
            seeks.push_back(seconds(t2, Clock::now()));
        }
        return true;
    }

    // Whole file read sequentially in 4 MiB reads; MiB/s from start.
    bool streamerSequential(double& rate) {
        const auto t0 = Clock::now();
        TorrentStreamer streamer(streamerOptions(2 * size + 64 * kMiB));
        std::string error;
        if (!streamer.start(error)) return report("start: " + error);
        const std::uint64_t consumer = streamer.openConsumer();
        // Two reads in flight, as a player's byte source reading ahead keeps.
        std::deque<std::future<ReadResult>> inFlight;
        auto issue = [&](std::int64_t offset) {
            auto promise = std::make_shared<std::promise<ReadResult>>();
            inFlight.push_back(promise->get_future());
            streamer.read(consumer, offset, std::min(TorrentStreamer::kMaxReadBytes, size - offset),
                          [promise](ReadResult r) { promise->set_value(std::move(r)); });
        };
        std::int64_t next = 0;
        for (; next < size && inFlight.size() < 2; next += TorrentStreamer::kMaxReadBytes) issue(next);
        while (!inFlight.empty()) {
            if (inFlight.front().wait_for(300s) != std::future_status::ready) return report("sequential read: no answer");
            const ReadResult r = inFlight.front().get();
            inFlight.pop_front();
            if (!r.ok) return report("sequential read: " + r.message);
            if (next < size) {
                issue(next);
                next += TorrentStreamer::kMaxReadBytes;
            }
        }
        rate = double(size) / kMiB / seconds(t0, Clock::now());
        streamer.stop();
        payloadRatio = double(streamer.wireCounters().payloadReceived.load()) / double(size);
        return true;
    }

    bool plainDownload(double& rate) {
        const auto t0 = Clock::now();
        Plain plain(*this, true);
        if (!plain.waitFinished()) return report("plain: the download did not finish");
        rate = double(size) / kMiB / seconds(t0, Clock::now());
        return true;
    }

    // Random seeks with a quarter of the file as budget; the walker thread
    // records the largest on-disk size of the session directory.
    bool randomSeeks() {
        StreamerOptions o = streamerOptions(std::max<std::int64_t>(size / 4, 8 * info->piece_length()));
        o.diagnostics = true;
        const std::int64_t budget = o.budgetBytes;
        TorrentStreamer streamer(o);
        std::string error;
        if (!streamer.start(error)) return report("start: " + error);
        const std::uint64_t consumer = streamer.openConsumer();
        std::mt19937_64 random(12345);
        std::uniform_int_distribution<std::int64_t> where(0, size - kMiB);
        const auto t0 = Clock::now();
        for (int i = 0; i < options.seeks; ++i) {
            const std::int64_t offset = where(random);
            const ReadResult r = readNow(streamer, consumer, offset, kMiB);
            if (!r.ok) return report("seek read at " + std::to_string(offset) + ": " + r.message);
        }
        const double elapsed = seconds(t0, Clock::now());
        const auto stats = nlohmann::json::parse(streamer.statsJSON());
        streamer.stop();
        const auto peak = stats["sessionDirAllocatedMax"].get<std::int64_t>();
        const auto storePeak = stats["allocatedHighWaterAtBoundaries"].get<std::int64_t>();
        std::printf("random seeks: %d reads of 1 MiB in %.2f s, %lld evictions, %lld pieces downloaded again\n",
                    options.seeks, elapsed, static_cast<long long>(stats["evictionsRequested"].get<std::int64_t>()),
                    static_cast<long long>(stats["redownloadedPieces"].get<std::int64_t>()));
        std::printf("peak on disk: walk %.1f MiB, store %.1f MiB, budget %.1f MiB: %s\n", double(peak) / kMiB,
                    double(storePeak) / kMiB, double(budget) / kMiB,
                    peak <= budget && storePeak <= budget ? "within the budget" : "OVER THE BUDGET");
        return true;
    }

    static bool report(const std::string& what) {
        std::fprintf(stderr, "streamer_bench: %s\n", what.c_str());
        return false;
    }
};

void locateTools(const char* argv0) {
    if (std::getenv("KESTRIN_TOOLS_DIR") != nullptr) return;
    std::error_code ec;
    const fs::path self = fs::canonical(fs::path(argv0), ec);
    if (!ec) ::setenv("KESTRIN_TOOLS_DIR", (self.parent_path().parent_path() / "tools").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (!parse(argc, argv, bench.options)) {
        std::fprintf(stderr, "usage: streamer_bench [--size-mib N] [--piece-kib POWER-OF-TWO>=16] [--runs N] [--seeks N]\n");
        return 2;
    }
    locateTools(argv[0]);
    const Options& options = bench.options;

    const fs::path source = bench.scratch / "source";
    bench.size = std::int64_t(options.sizeMiB) * kMiB;
    kestrin::test::writeFile(source / "movie.mkv",
                             kestrin::test::randomBytes(static_cast<std::size_t>(bench.size), 11));
    lt::file_storage fs;
    lt::add_files(fs, (source / "movie.mkv").string());
    lt::create_torrent ct(fs, options.pieceKiB * 1024, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, source.string());
    lt::bencode(std::back_inserter(bench.torrent), ct.generate());
    const fs::path torrentPath = bench.scratch / "movie.torrent";
    kestrin::test::writeFile(torrentPath, bench.torrent);
    bench.info = std::make_shared<lt::torrent_info>(bench.torrent, lt::from_span);
    bench.middle = bench.size / 2 / bench.info->piece_length() * bench.info->piece_length();

    // transmission-cli keeps one peer record per address: once a loopback
    // session has the whole torrent, it drops every later connection from
    // 127.0.0.1 as seed to seed. It is restarted before each side instead.
    std::unique_ptr<kestrin::test::ForeignSeeder> seed;
    const auto startSeeder = [&] {
        seed.reset();
        seed = std::make_unique<kestrin::test::ForeignSeeder>(
            options.seeder,
            kestrin::test::ForeignSeedOptions{.torrent = torrentPath, .data = source, .work = bench.scratch / "seeder"});
        if (!seed->running()) {
            std::fprintf(stderr, "streamer_bench: %s\n", seed->error().c_str());
            return false;
        }
        bench.seedPort = seed->port();
        return true;
    };
    const bool restartEachSide = options.seeder == kestrin::test::SeederClient::transmission;
    if (!startSeeder()) return 1;
    std::printf("torrent: %d MiB in %d pieces of %d KiB; %d runs; %s on 127.0.0.1:%d\n", options.sizeMiB,
                bench.info->num_pieces(), options.pieceKiB, options.runs, kestrin::test::clientName(options.seeder),
                bench.seedPort);
    {
        // Places across the file in a fixed shuffled order, piece-aligned.
        const std::int64_t pieceLength = bench.info->piece_length();
        const std::int64_t pieces = bench.size / pieceLength;
        for (int i = 0; i < options.seeksPerRun; ++i) {
            const std::int64_t slot = (std::int64_t(i) * 7 + 3) % options.seeksPerRun;
            bench.seekOffsets.push_back((pieces * slot / options.seeksPerRun) * pieceLength);
        }
    }

    // One uncounted download warms the seeder's page cache.
    double ignored = 0;
    if (!bench.plainDownload(ignored)) return 1;

    std::vector<double> sFirst, sSeek, sRate, pFirst, pSeek, pRate, payload;
    for (int run = 0; run < options.runs; ++run) {
        double first = 0, rate = 0;
        std::vector<double> seeks;
        // Alternate which side goes first.
        for (int side = 0; side < 2; ++side) {
            const bool streamerSide = (side == 0) == (run % 2 == 0);
            if (restartEachSide && !startSeeder()) return 1;
            if (streamerSide) {
                seeks.clear();
                if (!bench.streamerFirstByteAndSeek(first, seeks) || !bench.streamerSequential(rate)) return 1;
                sFirst.push_back(first), sRate.push_back(rate), payload.push_back(bench.payloadRatio);
                sSeek.insert(sSeek.end(), seeks.begin(), seeks.end());
            } else {
                seeks.clear();
                if (!bench.plainFirstByteAndSeek(first, seeks) || !bench.plainDownload(rate)) return 1;
                pFirst.push_back(first), pRate.push_back(rate);
                pSeek.insert(pSeek.end(), seeks.begin(), seeks.end());
            }
            std::printf("run %d %-9s first byte %7.1f ms  seek median %7.1f ms worst %7.1f ms  sequential %8.1f MiB/s\n",
                        run, streamerSide ? "streamer" : "plain", first * 1000, median(seeks) * 1000,
                        worst(seeks) * 1000, rate);
            std::fflush(stdout);
        }
    }
    const double firstRatio = median(sFirst) / median(pFirst);
    const double seekRatio = median(sSeek) / median(pSeek);
    const double worstRatio = worst(sSeek) / worst(pSeek);
    const double rateRatio = median(sRate) / median(pRate);
    std::printf("first byte: streamer %.1f ms, plain %.1f ms, ratio %.3f (target <= 1.1)\n", median(sFirst) * 1000,
                median(pFirst) * 1000, firstRatio);
    std::printf("seek median: streamer %.1f ms, plain %.1f ms, ratio %.3f (target <= 1.1) over %zu seeks each\n",
                median(sSeek) * 1000, median(pSeek) * 1000, seekRatio, sSeek.size());
    std::printf("seek worst: streamer %.1f ms, plain %.1f ms, ratio %.3f (target <= 2)\n", worst(sSeek) * 1000,
                worst(pSeek) * 1000, worstRatio);
    std::printf("sequential: streamer %.1f MiB/s, plain %.1f MiB/s, ratio %.3f (target >= 0.95)\n", median(sRate),
                median(pRate), rateRatio);
    std::printf("payload downloaded / bytes read (sequential): median %.3f, worst %.3f (target <= 1.05)\n",
                median(payload), worst(payload));
    std::fflush(stdout);
    if (restartEachSide && !startSeeder()) return 1;
    const bool ok = bench.randomSeeks();
    std::printf("peak RSS of the benchmark process: %.1f MiB\n", peakRssMiB());
    return ok ? 0 : 1;
}
