#pragma once

// The startup bench's player figures: the opening workflow with the real
// TorrentPlayback and libVLC against seeders of other BitTorrent clients on
// 127.0.0.1 (see player_startup.cpp).

#include "support/foreign_seeder.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class PlayerAdapter;

struct PlayerBenchOptions {
    std::vector<kestrin::test::SeederClient> seeders;
    int starts = 10;                   // per seeder and container
    int seeks = 10;                    // per seeder and container
    int seekMiB = 512;                 // the seek file's least size
    std::int64_t seekRate = 8'000'000; // the seeder's upload limit during the seeks, bytes per second
    bool verbose = false;              // the program's own log on standard error
};

// Makes the application (offscreen) and libVLC's options; call first.
void preparePlayerBench();
// Play → first frame per seeder and container, against the same file played
// through the range server from local disk and plain libtorrent fetching the
// startup buffer's pieces from a fresh seeder of the same client. False when
// a run failed.
bool runPlayerStarts(const PlayerBenchOptions& options);
// Seek into a region not yet downloaded → next frame, per seeder and
// container, on a file of at least `seekMiB` with the seeder limited.
bool runPlayerSeeks(const PlayerBenchOptions& options);

// Times in ms of one kind of run, with the "demand stalled" recoveries of each.
struct Figures {
    std::vector<double> values;
    std::vector<int> stalls; // recoveries per run
    int failed = 0;          // runs that gave no frame

    double median() const
    {
        if (values.empty())
            return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double worst() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    int totalStalls() const
    {
        int total = 0;
        for (int count : stalls)
            total += count;
        return total;
    }
    std::string stallList() const
    {
        std::string text;
        for (int count : stalls)
            text += (text.empty() ? "" : " ") + std::to_string(count);
        return text;
    }
};

// Seek → the position moving on from where the seek landed, in ms; nothing
// when it did not move within 60 s.
std::optional<double> timedSeek(PlayerAdapter& adapter, std::int64_t toMs);
// `count` seeks on the local file through the range server: what the player
// itself needs to show the next frame, with every byte at hand, or with the
// bytes coming at `rate` bytes a second (0: as fast as the disk).
Figures localSeeks(const std::filesystem::path& path, int count, double rate = 0);
// The place of seek `k` of `count`, a fraction of the duration.
double seekFraction(int k, int count);
