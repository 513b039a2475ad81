// The opening workflow on a loopback swarm (kestrin-seed on 127.0.0.1, real
// resolver, TorrentPlayback and libVLC): switchFile from a playing file to
// the other video until its first frame, against a cold play() of that file
// from the chooser (target: at most 1.5x). Each round starts from a fresh
// session folder, so both download the file anew. The GUI-thread pause
// while presenting a 20 000-file torrent is bench/chooser's second figure.
// Prints figures, never fails on time.
//
// Usage: opening_bench [rounds=3]

#include "opening_swarm.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace openingswarm;

namespace {

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The .torrent opened and the chooser shown; false when it was not.
bool toChooser(OpeningWorld& world)
{
    world.model().open(QUrl::fromLocalFile(QString::fromStdString(swarm().show.torrent.string())));
    return pumpUntil([&] { return world.model().phase() == Phase::choosingFile() && world.model().workInFlight() == 0; },
                     60s);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("KESTRIN_TOOLS_DIR")) {
        const std::string tools = std::filesystem::absolute(std::filesystem::path(argv[0]).parent_path() / ".." / "tools").string();
        ::setenv("KESTRIN_TOOLS_DIR", tools.c_str(), 1);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (const std::string failure = prepareSwarm(); !failure.empty()) {
        std::fprintf(stderr, "opening_bench: %s\n", failure.c_str());
        return 1;
    }
    const std::int64_t from = swarm().show.entry(".mp4").id;
    const std::int64_t to = swarm().show.entry(".mkv").id;
    std::vector<double> cold, switched;
    for (int round = 0; round < rounds; ++round) {
        {
            OpeningWorld world(true);
            if (!toChooser(world)) {
                std::fprintf(stderr, "round %d: no chooser (%s)\n", round + 1, world.describe().c_str());
                return 1;
            }
            QElapsedTimer timer;
            timer.start();
            world.model().play(to);
            if (!world.waitForFirstFrame(to)) {
                std::fprintf(stderr, "round %d: cold play gave no frame (%s)\n", round + 1, world.describe().c_str());
                return 1;
            }
            cold.push_back(elapsedMs(timer));
            world.finish();
        }
        {
            OpeningWorld world(true);
            if (!toChooser(world)) {
                std::fprintf(stderr, "round %d: no chooser (%s)\n", round + 1, world.describe().c_str());
                return 1;
            }
            world.model().play(from);
            if (!world.waitForFirstFrame(from)) {
                std::fprintf(stderr, "round %d: the first file gave no frame (%s)\n", round + 1, world.describe().c_str());
                return 1;
            }
            pumpUntil([&] { return world.adapter().session().position >= 1000; }, 30s);
            QElapsedTimer timer;
            timer.start();
            if (!world.model().switchFile(to) || !world.waitForFirstFrame(to)) {
                std::fprintf(stderr, "round %d: the switch gave no frame (%s)\n", round + 1, world.describe().c_str());
                return 1;
            }
            switched.push_back(elapsedMs(timer));
            world.finish();
        }
        std::printf("round %d: cold play to first frame %.1f ms, switchFile to first frame %.1f ms\n", round + 1,
                    cold.back(), switched.back());
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double coldMedian = median(cold);
    const double switchMedian = median(switched);
    std::printf("median: cold play %.1f ms, switchFile %.1f ms, ratio %.2fx (target <= 1.5x)\n", coldMedian,
                switchMedian, coldMedian > 0 ? switchMedian / coldMedian : 0.0);
    return 0;
}
