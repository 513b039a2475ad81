// Block-write throughput of PieceStore::writeBlock against plain pwrite of
// the same bytes to the same disk, printed side by side. Prints figures; it
// never fails on time.
//
//   piece_store_bench [--mib N] [--rounds R] [--dir PATH]
//
// Each round writes N MiB as 16 KiB blocks into 1 MiB pieces, once through
// the store (reserve, write lease, writeBlock per block, markAvailable) and
// once with pwrite into one plain file per piece (opened once per piece).
// Files are deleted between rounds. The best round of each is reported.

#include "Storage/piece_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times the same volume of blocks through the piece store and through plain pwrite, in directories
// that each round function creates and deletes itself. Both return elapsed seconds, or -1 after a
// failure, and main turns these into rates and keeps the best of each. A piece is 64 blocks, and
// the piece size must stay a multiple of the block size because both loops write whole blocks. It
// must also stay 1 MiB, since main uses the requested number of MiB as the piece count.
constexpr std::int32_t kBlock = 16384;
constexpr std::int32_t kPiece = 1024 * 1024;

struct Options {
    int mib = 256;
    int rounds = 3;
    // Left empty unless --dir is given; main then creates a temporary directory of its own.
    fs::path dir;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Opening the store and deleting its files lie outside the timed part. The reservation, the lease
// and the marking of each piece lie inside, so the figure is the cost of the full sequence for a
// piece and not of the block writes alone.
double storeRound(const fs::path& session, int pieces, const std::vector<char>& block)
{
    kestrin::StoreConfig config;
    config.path = session;
    config.pieceCount = pieces;
    config.pieceLength = kPiece;
    // Widened before multiplying: 2048 pieces of 1 MiB are already one byte more than a 32-bit int
    // can hold.
    config.totalSize = static_cast<std::int64_t>(pieces) * kPiece;
    // Twice the data plus 64 MiB, so the budget does not limit the round: 256 pieces get 576 MiB.
    config.budgetBytes = config.totalSize * 2 + 64 * 1024 * 1024;
    kestrin::PieceStore store(std::move(config));
    if (store.openResult() != kestrin::OpenResult::opened) {
        std::fprintf(stderr, "cannot open session directory %s\n", session.c_str());
        return -1;
    }
    const auto start = Clock::now();
    for (int piece = 0; piece < pieces; ++piece) {
        if (store.reserve(piece) != kestrin::StoreStatus::ok)
            return -1;
        auto lease = store.acquire(piece, kestrin::LeaseKind::write);
        if (!lease)
            return -1;
        for (std::int32_t offset = 0; offset < kPiece; offset += kBlock) {
            if (lease->write(offset, block.data(), kBlock) != kestrin::StoreStatus::ok)
                return -1;
        }
        // Gives up the write lease first, so this writer is done with the piece before it is
        // marked available.
        lease.reset();
        store.markAvailable(piece);
    }
    const double elapsed = seconds(Clock::now() - start);
    store.removeAll();
    return elapsed;
}

// Opening and closing each file is timed, creating the directory and deleting it is not. There is
// no fsync, so the figure covers handing the bytes to the system and not their arrival on the
// disk.
double pwriteRound(const fs::path& dir, int pieces, const std::vector<char>& block)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    const auto start = Clock::now();
    for (int piece = 0; piece < pieces; ++piece) {
        const fs::path file = dir / ("plain" + std::to_string(piece));
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        for (std::int32_t offset = 0; offset < kPiece; offset += kBlock) {
            // A short write counts as a failure too, as the round would otherwise be credited with
            // bytes it never wrote.
            if (::pwrite(fd, block.data(), kBlock, offset) != kBlock) {
                ::close(fd);
                return -1;
            }
        }
        ::close(fd);
    }
    const double elapsed = seconds(Clock::now() - start);
    fs::remove_all(dir, ec);
    return elapsed;
}

// Numbers below 1, and text that reads as 0, are raised to 1 rather than refused. An unknown name
// or a missing value leads to the usage message.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        if (arg == "--mib")
            options.mib = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dir")
            options.dir = argv[++i];
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: piece_store_bench [--mib N] [--rounds R] [--dir PATH]\n");
        return 2;
    }
    fs::path base = options.dir;
    bool ownBase = false;
    if (base.empty()) {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer; afterwards
        // the string holds the real path.
        std::string pattern = (fs::temp_directory_path() / "kestrin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        base = pattern;
        // Marks the directory for removal at the end. One named with --dir belongs to the user and
        // is left in place.
        ownBase = true;
    }
    std::vector<char> block(kBlock);
    // Fills the block with a fixed pattern that repeats every 256 bytes. The cast keeps the low
    // eight bits: index 1 gives 38, and index 9 gives 286, stored as 30.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31 + 7);

    const int pieces = options.mib;
    double bestStore = 0;
    double bestPlain = 0;
    for (int round = 0; round < options.rounds; ++round) {
        // Alternate the order so neither side always runs on a warmer cache.
        double s = 0;
        double p = 0;
        if (round % 2 == 0) {
            // The round number in the directory name keeps rounds from meeting each other's files.
            s = storeRound(base / ("session" + std::to_string(round)), pieces, block);
            p = pwriteRound(base / ("plain" + std::to_string(round)), pieces, block);
        } else {
            p = pwriteRound(base / ("plain" + std::to_string(round)), pieces, block);
            s = storeRound(base / ("session" + std::to_string(round)), pieces, block);
        }
        // Catches the -1 of a failed round and also a time of zero, since both values are divisors
        // below.
        if (s <= 0 || p <= 0) {
            std::fprintf(stderr, "round %d failed (store %.3f s, pwrite %.3f s)\n", round, s, p);
            return 1;
        }
        const double mib = static_cast<double>(options.mib);
        std::printf("round %d: writeBlock %8.1f MiB/s   pwrite %8.1f MiB/s\n", round, mib / s, mib / p);
        // Other load on the machine can only slow a round down, so the fastest one says most about
        // the code. The two best rates may come from different rounds.
        bestStore = std::max(bestStore, mib / s);
        bestPlain = std::max(bestPlain, mib / p);
    }
    std::printf("best of %d rounds, %d MiB in 16 KiB blocks on %s\n", options.rounds, options.mib, base.c_str());
    std::printf("PieceStore::writeBlock %10.1f MiB/s\n", bestStore);
    std::printf("plain pwrite           %10.1f MiB/s\n", bestPlain);
    std::printf("ratio (writeBlock / pwrite) %.3f   (target >= 0.8)\n", bestStore / bestPlain);
    if (ownBase) {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    return 0;
}
