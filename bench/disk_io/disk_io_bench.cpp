// Loopback download throughput through the bounded disk back end compared
// with libtorrent's default disk I/O, on the same torrent from the same
// seeder (127.0.0.1 only). Prints one line per run and the ratio of the
// medians (bounded / default); the target is at least 0.9.
//
//   disk_io_bench [--size-mib N] [--piece-kib N] [--runs N]

#include "Storage/bounded_disk_io.h"
#include "Storage/disk_hub.h"
#include "Storage/piece_store.h"
#include "support/loopback_swarm.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace lt = libtorrent;
using namespace std::chrono_literals;
using kestrin::test::ScratchDir;

// Generates one file, seeds it from a session in this process and downloads it repeatedly, each
// time with a fresh session and directory. The disk back end is the one thing downloadOnce varies,
// through the session parameters. An uncounted download comes first, then each run measures both
// back ends and stores a rate for each, and the medians of those rates are compared. A download
// that misses its time limit ends the whole program, so both lists hold one rate per run when the
// medians are taken.
struct Options {
    int sizeMiB = 128;
    int pieceKiB = 1024;
    int runs = 5;
};

// Options come in name and value pairs. The value is converted first, so zero, a negative number
// or plain text leads to the usage message, as does a name without a value.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return false;
        const int value = std::atoi(argv[++i]);
        if (value <= 0) return false;
        if (arg == "--size-mib") {
            options.sizeMiB = value;
        } else if (arg == "--piece-kib") {
            options.pieceKiB = value;
        } else if (arg == "--runs") {
            options.runs = value;
        } else {
            return false;
        }
    }
    // A power of two has a single bit set, so clearing its lowest bit leaves zero: 1024 & 1023 is
    // 0, while 48 & 47 is 32 and is refused. The lower bound matches libtorrent's 16 KiB block.
    return options.pieceKiB >= 16 && (options.pieceKiB & (options.pieceKiB - 1)) == 0;
}

enum class Backend { bounded, standard };

// Downloads the torrent once into a fresh directory; seconds, or a negative
// value when it did not finish within the time limit.
double downloadOnce(Backend backend, const std::shared_ptr<lt::torrent_info>& info, int seedPort,
                    const std::filesystem::path& saveDir, std::int64_t budget) {
    // Stays null for the default back end, which is why the warm-up can pass a budget of 0.
    // Declared before the session, so the hub is still alive while the session shuts down.
    std::shared_ptr<kestrin::DiskHub> hub;
    lt::session_params params(kestrin::test::loopbackSettings());
    if (backend == Backend::bounded) {
        hub = std::make_shared<kestrin::DiskHub>(kestrin::DiskOptions{budget, 4, 64 * 1024 * 1024});
        params.disk_io_constructor = hub->constructor();
    } else {
        params.disk_io_constructor = lt::default_disk_io_constructor;
    }
    lt::session session(std::move(params));
    lt::add_torrent_params add;
    add.ti = info;
    add.save_path = saveDir.string();

    // Starts before the torrent is added, so adding it and connecting to the seeder count for both
    // back ends alike.
    const auto start = std::chrono::steady_clock::now();
    lt::torrent_handle handle = session.add_torrent(add);
    // Names the seeder directly, so the download does not depend on finding peers.
    handle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(seedPort)));
    std::shared_ptr<kestrin::PieceStore> store;
    int finished = 0;
    const bool done = kestrin::test::waitForAlert(
        session,
        [&](lt::alert* a) {
            if (auto* piece = lt::alert_cast<lt::piece_finished_alert>(a)) {
                // What the streamer's alert thread does for each verified piece.
                if (hub && !store) store = hub->store(saveDir.string());
                // The store is looked up when a piece finishes and asked for again on later pieces
                // until one is returned. With the default back end there is no hub, so the alerts
                // are merely counted.
                if (store) store->markAvailable(static_cast<int>(piece->piece_index));
                ++finished;
            }
            return finished == info->num_pieces();
        },
        300s);
    // Read before the torrent is removed, which keeps the teardown out of the figure.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session.remove_torrent(handle);
    return done ? seconds : -1.0;
}

// Sorts its own copy. An even count yields the upper of the two middle values: four rates give the
// third smallest. The list must not be empty, which holds because parse refuses a run count below
// 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: disk_io_bench [--size-mib N] [--piece-kib POWER-OF-TWO>=16] [--runs N]\n");
        return 2;
    }
    ScratchDir scratch("kestrin-bench-diskio");
    const std::filesystem::path source = scratch / "source";
    // Widened before multiplying, since 4096 MiB would overflow an int. The defaults give 134 205
    // 383 bytes, which is 128 pieces with the last one 12 345 bytes short.
    const std::int64_t size = std::int64_t(options.sizeMiB) * 1024 * 1024 - 12345;  // short last piece
    kestrin::test::writeFile(source / "media.bin", kestrin::test::randomBytes(static_cast<std::size_t>(size), 7));
    auto info = kestrin::test::makeTorrent(source / "media.bin", options.pieceKiB * 1024, kestrin::test::TorrentMode::v1);

    lt::session seeder(lt::session_params(kestrin::test::loopbackSettings()));
    lt::add_torrent_params seed;
    seed.ti = info;
    // Points at the folder that already holds media.bin, so this session finds the data complete
    // and becomes a seeder instead of downloading. The wait below covers the time it needs to get
    // there.
    seed.save_path = source.string();
    lt::torrent_handle seedHandle = seeder.add_torrent(seed);
    const int seedPort = kestrin::test::listenPort(seeder);
    if (seedPort == 0 ||
        !kestrin::test::waitUntil([&] { return seedHandle.status().is_seeding; }, 120s)) {
        std::fprintf(stderr, "the seeder did not start\n");
        return 1;
    }

    std::printf("torrent: %d MiB in %d pieces of %d KiB; %d runs per back end\n", options.sizeMiB, info->num_pieces(),
                options.pieceKiB, options.runs);
    const double mib = double(size) / (1024.0 * 1024.0);
    std::vector<double> bounded;
    std::vector<double> standard;
    // One uncounted download warms the seeder's page cache; the order of the
    // back ends alternates between runs.
    if (downloadOnce(Backend::standard, info, seedPort, scratch / "warm-up", 0) < 0) {
        std::fprintf(stderr, "the warm-up download did not finish\n");
        return 1;
    }
    // Frees the space before the counted runs write their own copies.
    std::filesystem::remove_all(scratch / "warm-up");
    for (int run = 0; run < options.runs; ++run) {
        const Backend first = run % 2 == 0 ? Backend::bounded : Backend::standard;
        const Backend second = run % 2 == 0 ? Backend::standard : Backend::bounded;
        for (const Backend backend : {first, second}) {
            const std::filesystem::path dir =
                scratch / ((backend == Backend::bounded ? "bounded-" : "default-") + std::to_string(run));
            // More than twice the torrent, so the budget leaves room for all of it: the defaults
            // give 335 519 630 bytes.
            const double seconds = downloadOnce(backend, info, seedPort, dir, 2 * size + 64 * 1024 * 1024);
            // With an error code a failed cleanup does not throw, so it cannot end the bench.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            const char* name = backend == Backend::bounded ? "bounded" : "default";
            if (seconds < 0) {
                std::printf("run %d %-8s did not finish\n", run, name);
                return 1;
            }
            const double rate = mib / seconds;
            std::printf("run %d %-8s %8.3f s %9.1f MiB/s\n", run, name, seconds, rate);
            // Shows each result at once even when the output goes to a pipe, where stdout is
            // normally held back in a buffer.
            std::fflush(stdout);
            (backend == Backend::bounded ? bounded : standard).push_back(rate);
        }
    }
    const double b = median(bounded);
    const double s = median(standard);
    // Both medians are rates, so a ratio above 1 means the bounded back end was faster.
    std::printf("median bounded %.1f MiB/s, default %.1f MiB/s, ratio %.3f (target >= 0.9)\n", b, s, b / s);
    return 0;
}
