#pragma once

// The startup bench's player figures: the opening workflow with the real
// TorrentPlayback and libVLC against seeders of other BitTorrent clients on
// 127.0.0.1 (see player_startup.cpp).

#include "support/foreign_seeder.h"

#include <cstdint>
#include <vector>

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
// through the range server from local disk. False when a run failed.
bool runPlayerStarts(const PlayerBenchOptions& options);
// Seek into a region not yet downloaded → next frame, per seeder and
// container, on a file of at least `seekMiB` with the seeder limited.
bool runPlayerSeeks(const PlayerBenchOptions& options);
