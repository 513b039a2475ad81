// A gate run in this process on a real engine, range server and HTTP
// read-back (the player is scripted and stops the playback part at once):
// one corrupted write of the leader fails "noReadFailures".

#include "Bridge/KNStreamBridge.h"
#include "Harness/GateHarness.h"
#include "Harness/HarnessOutput.h"
#include "support/seed_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// Answers with constants: playing at 2000 ms of 100000 ms, so its position is 2000 / 100000 =
// 0.02. That is already past the configured stopAt of 0.01, which is what ends the playback part
// at once. The commands do nothing.
class StillPlayer final : public GatePlayer {
public:
    State state() const override { return State::playing; }
    qint32 timeMilliseconds() const override { return 2000; }
    qint32 durationMilliseconds() const override { return 100000; }
    bool isPlaying() const override { return true; }
    bool isSeeking() const override { return false; }
    bool hasVideoOutput() const override { return true; }
    QSize videoSize() const override { return {320, 240}; }
    int audioTrackCount() const override { return 0; }
    QStringList stateHistory() const override { return {}; }
    void load(const QUrl&) override {}
    void seekToFraction(float) override {}
    void stop() override {}
    void keepSilent() override {}
    // The callback is dropped, so this player never announces a change.
    void onChange(QObject*, std::function<void()>) override {}
    void seekTo(std::int64_t) override {}
    void togglePlayPause() override {}
    std::optional<PlaybackFailure> sessionFailure() const override { return std::nullopt; }
    std::optional<AVIIndexState> aviIndexState() const override { return std::nullopt; }
    std::vector<std::string> mediaOptions() const override { return {}; }
    void setChecksAVIIndex(bool) override {}
};

TEST(GateCorruption, CorruptedLeaderWriteFailsNoReadFailures)
{
    // QApplication keeps references to argc and argv, so both must outlive it. The name is a
    // writable array because argv holds plain char pointers.
    static int argc = 1;
    static char name[] = "gate_corruption_test";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    const fs::path root = fs::temp_directory_path() / ("kestrin-gate-corrupt-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "seed");
    const fs::path data = root / "seed" / "data.bin";
    {
        // With pieces of 262144 bytes this gives 24 whole pieces and a last one of 4321 bytes.
        // Piece 3, counted from 0, is a whole piece in the middle. The fixed random seed makes the
        // same bytes on each run.
        std::vector<char> bytes(6 * 1048576 + 4321);
        std::mt19937 random(11);
        for (char& b : bytes)
            b = static_cast<char>(random());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the torrent is made from it.
        std::ofstream(data, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const fs::path torrent = root / "data.torrent";
    const std::string make = "'" + kestrin::test::toolPath("kestrin-mktorrent").string() + "' --piece-size 262144 '" +
                             data.string() + "' '" + torrent.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    kestrin::test::SeedProcess seed({.torrent = torrent, .data = root / "seed"});
    ASSERT_TRUE(seed.running()) << seed.error();

    GateConfiguration configuration;
    configuration.torrent = torrent.string();
    configuration.data = data.string();
    configuration.work = (root / "work").string();
    configuration.seedPort = seed.port();
    configuration.budget = 67108864;
    configuration.stopAt = 0.01;

    // Starts from the application's own dependencies and replaces just startStreamer, so the rest
    // of the run stays real.
    auto dependencies = GateHarness::applicationDependencies();
    std::atomic<int> corrupted{0};
    dependencies.startStreamer = [&corrupted](const GateHarness::StreamerRequest& request,
                                              std::string& error) -> std::shared_ptr<GateStreamer> {
        KNError failure;
        auto streamer = KNGateStreamer::streamerWithLabel(
            request.label, request.torrentPath, request.saveDir, -1, request.verifyFile, request.samplesCSV,
            request.eventsLog, request.peerPorts, request.listenPort, request.budgetBytes, request.aheadPieces,
            request.behindPieces, &failure);
        if (!streamer) {
            error = failure.description;
            return nullptr;
        }
        // The first write of piece 3 goes to disk damaged.
        streamer->injectCorruption([&corrupted](std::int64_t piece, std::int64_t) {
            // For other pieces the && stops before the counter is touched. The first call for
            // piece 3 sees 0 and returns 1; later calls see 1 or more and return 0, so the piece
            // is stored intact when it is fetched again. The counter is shared by the streamers
            // started here, so one write is damaged in the whole run.
            return piece == 3 && corrupted.fetch_add(1) == 0 ? 1 : 0;
        });
        return GateHarness::facadeStreamer(std::move(streamer));
    };
    std::vector<int> endings;
    // Records each ending status in a local vector, which the wait below watches.
    HarnessOutput::setEnding([&endings](int status) { endings.push_back(status); });
    StillPlayer player;
    {
        GateHarness harness(configuration, player, dependencies);
        harness.start();
        QElapsedTimer waited;
        waited.start();
        // There is no exec() here, so this loop runs the event queue by hand, for at most 120 s.
        while (endings.empty() && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Comparing the whole vector rejects a passing status, a second ending and a wait that ran
        // out with no ending.
        ASSERT_EQ(endings, (std::vector<int>{1}));
        const auto& failures = harness.failures();
        EXPECT_NE(std::find(failures.begin(), failures.end(), "check failed: noReadFailures"), failures.end());
        EXPECT_GT(harness.report()["statsA"].value("hashFailed", 0), 0);
        EXPECT_EQ(harness.report()["httpSpotCheckFailures"], 0); // the bad piece was fetched again
        EXPECT_EQ(harness.report()["reason"], "stopped at 0.02");
    }
    // Removes the handler while the vector it refers to still exists.
    HarnessOutput::setEnding({});
    // At least 1, not exactly 1: the counter also rises when piece 3 is written again after the
    // failed hash.
    EXPECT_GE(corrupted.load(), 1);
    fs::remove_all(root);
}

} // namespace
