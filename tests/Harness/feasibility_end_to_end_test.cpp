// The real kestrin program on an ffmpeg clip of 20 s, offscreen with dummy
// audio: played directly, served from the file and served from a torrent
// seeded by kestrin-seed on 127.0.0.1; and a missing .torrent.

#include "support/seed_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Owns one directory tree per test process, named after the process id so that parallel runs do
// not collide. What an earlier process with the same id left there is removed first. The tmp
// folder becomes the program's TMPDIR, and seed holds the clip, so it can serve as the seeder's
// data directory.
struct Scratch {
    fs::path root;
    Scratch()
    {
        root = fs::temp_directory_path() / ("kestrin-harness-e2e-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "seed");
    }
    ~Scratch() { fs::remove_all(root); }
};

// The clip, made once: 20 s of H.264 test pattern with an AAC tone.
const fs::path& clip(const Scratch& scratch)
{
    // Kept for the life of the process, so the tests share one encoding. The path lies inside the
    // first scratch passed in, which works because the fixture has a single one. After a failure
    // it is emptied, so the next call tries again.
    static fs::path path;
    if (path.empty()) {
        path = scratch.root / "seed" / "clip.mp4";
        // Both lavfi sources are endless, so -t 20 sets the length. At 25 frames a second, -g 25
        // puts a key frame at least once a second, 500 frames in all, which gives seeks nearby
        // points to land on. The path is quoted for the shell.
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
            "sine=frequency=440 -t 20 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest '" +
            path.string() + "'";
        if (std::system(command.c_str()) != 0)
            path.clear();
    }
    return path;
}

// The defaults describe a run that yielded nothing: status -1 stands for not started, timed out or
// crashed, and the report stays null when no file was written.
struct Outcome {
    int status = -1;
    std::string standardError;
    nlohmann::json report;
};

Outcome runKestrin(const Scratch& scratch, const QStringList& arguments)
{
    QProcess process;
    // Starts from the real environment, so PATH and library settings survive, then overrides the
    // display platform and moves temporary files and the home directory into the scratch tree. The
    // user's own settings stay out of the run.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString((scratch.root / "tmp").string()));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(scratch.root.string()));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRIN_PROGRAM), arguments);
    Outcome outcome;
    // Allows 10 s to start and 120 s to finish. After that the process is killed and waited for,
    // since destroying a running QProcess is no orderly end. The defaults are returned, so the
    // status check in the caller fails.
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    // exitCode means nothing after a crash, so that case is mapped to -1 and cannot pass for a
    // result of 0 or 1.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.standardError = process.readAllStandardError().toStdString();
    // This fixed path has to agree with the --harness-report argument that the tests pass. SetUp
    // deletes the file beforehand, so what is read here comes from this run.
    std::ifstream file(scratch.root / "report.json");
    if (file)
        outcome.report = nlohmann::json::parse(file, nullptr, false);
    return outcome;
}

// Collects top-level names only; keys inside nested objects such as requestLog are not compared.
std::set<std::string> keysOf(const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

// The comparison is for equality, so a key added to the report fails the tests until it is listed
// here, just as a lost one does. A direct run has 20 keys: 12 fixed ones and 4 for each of the two
// seeks. Serving adds 5 and a torrent 3 more, 28 in all.
std::set<std::string> expectedKeys(bool served, bool torrent)
{
    std::set<std::string> keys = {"file", "libVLC", "libtorrent", "videoSize", "audioTracks", "durationMs",
                                  "timeAfterPlayMs", "screenshot", "passed", "reason", "states",
                                  "effectiveAppearance"};
    for (const char* step : {"forward", "backward"})
        for (const char* suffix : {"SeekFromMs", "SeekTargetMs", "SeekJumpedToMs", "SeekResumedAtMs"})
            keys.insert(std::string(step) + suffix);
    if (served) {
        keys.insert({"servedURLPath", "servedLength", "requestLog", "forwardSeekRequestsBefore",
                     "backwardSeekRequestsBefore"});
    }
    if (torrent)
        keys.insert({"torrent", "budgetBytes", "streamer"});
    return keys;
}

// Share of the video area (above the control bar) that is not black.
double litShare(const fs::path& png)
{
    QImage image(QString::fromStdString(png.string()));
    // An absent or unreadable screenshot counts as entirely black, which fails the 0.3 threshold
    // without a separate check.
    if (image.isNull())
        return 0;
    // The upper three quarters are taken as video. For a height of 480 the rows 0 to 356 are
    // sampled in steps of 4, one pixel in 16, which is plenty for a share.
    const int videoBottom = image.height() * 3 / 4;
    int lit = 0, total = 0;
    for (int y = 0; y < videoBottom; y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            ++total;
            if (qGray(image.pixel(x, y)) > 40)
                ++lit;
        }
    // An image less than 2 pixels high gives videoBottom 0 and no samples; the test avoids
    // dividing by zero.
    return total ? double(lit) / total : 0;
}

bool leftoverWorkFolder(const Scratch& scratch)
{
    // Looks inside the folder that the program was given as TMPDIR. The scratch root has the same
    // name prefix but lies outside it, so it is not mistaken for a leftover. Comparing rfind at
    // position 0 with 0 means "starts with".
    for (const auto& entry : fs::directory_iterator(scratch.root / "tmp"))
        if (entry.path().filename().string().rfind("kestrin-harness-", 0) == 0)
            return true;
    return false;
}

void checkPassingRun(const Scratch& scratch, const Outcome& outcome, bool served, bool torrent)
{
    EXPECT_EQ(outcome.status, 0) << outcome.standardError;
    // Fatal, because value() below throws on anything but an object; the program's error output is
    // shown instead.
    ASSERT_TRUE(outcome.report.is_object()) << outcome.standardError;
    EXPECT_EQ(keysOf(outcome.report), expectedKeys(served, torrent));
    EXPECT_EQ(outcome.report.value("reason", ""), "forward and backward seeks landed and playback continued");
    EXPECT_EQ(outcome.report.value("videoSize", ""), "320x240");
    EXPECT_GT(litShare(scratch.root / "shot.png"), 0.3);
    EXPECT_NE(outcome.standardError.find("[harness] PASS: "), std::string::npos);
    if (served) {
        EXPECT_EQ(outcome.report.value("servedURLPath", ""), "/<token>/media");
        // Reads the file again as plain text, so that a URL is found wherever it sits, including
        // inside nested objects and the log.
        std::ifstream file(scratch.root / "report.json");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The real token (32 hex digits in the URL) never enters the report.
        EXPECT_EQ(text.find("http://127.0.0.1"), std::string::npos);
        EXPECT_GT(outcome.report["requestLog"]["statistics"].value("requests", 0), 0);
    }
    EXPECT_FALSE(leftoverWorkFolder(scratch));
}

// The two paths must match those that runKestrin and checkPassingRun read, and the ones SetUp
// deletes.
QStringList common(const Scratch& scratch)
{
    return {QStringLiteral("--harness-seek"), QStringLiteral("0.6"), QStringLiteral("--harness-report"),
            QString::fromStdString((scratch.root / "report.json").string()), QStringLiteral("--harness-screenshot"),
            QString::fromStdString((scratch.root / "shot.png").string())};
}

class FeasibilityEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // empty path.
        ASSERT_FALSE(clip(scratch).empty()) << "ffmpeg could not make the clip";
        fs::remove(scratch.root / "report.json");
        fs::remove(scratch.root / "shot.png");
    }
    // Static, because GoogleTest creates a new fixture object for each test while the clip has to
    // outlive them all. The tree is removed when the process ends.
    static Scratch scratch;
};
Scratch FeasibilityEndToEnd::scratch;

TEST_F(FeasibilityEndToEnd, Direct)
{
    const auto outcome = runKestrin(scratch, QStringList{QStringLiteral("--harness-play"),
                                                         QString::fromStdString(clip(scratch).string())} +
                                                 common(scratch));
    checkPassingRun(scratch, outcome, false, false);
}

TEST_F(FeasibilityEndToEnd, ServedFile)
{
    const auto outcome = runKestrin(scratch, QStringList{QStringLiteral("--harness-serve"),
                                                         QString::fromStdString(clip(scratch).string()),
                                                         QStringLiteral("--harness-appearance"),
                                                         QStringLiteral("dark")} +
                                                 common(scratch));
    checkPassingRun(scratch, outcome, true, false);
    // checkPassingRun just requires the key to exist; its value is compared here, where an
    // appearance was asked for.
    EXPECT_EQ(outcome.report.value("effectiveAppearance", ""), "dark");
}

TEST_F(FeasibilityEndToEnd, Torrent)
{
    // Written beside the seed folder, not in it, so that the seeder's data directory holds nothing
    // but the clip.
    const fs::path torrent = scratch.root / "clip.torrent";
    const std::string make = "'" + kestrin::test::toolPath("kestrin-mktorrent").string() +
                             "' --piece-size 65536 '" + clip(scratch).string() + "' '" + torrent.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The seeder must stay alive while the program downloads. It does, because runKestrin blocks
    // and seed is destroyed at the end of the test.
    kestrin::test::SeedProcess seed({.torrent = torrent, .data = scratch.root / "seed"});
    ASSERT_TRUE(seed.running()) << seed.error();
    // The budget of 8388608 bytes equals 128 pieces of 65536.
    const auto outcome = runKestrin(
        scratch, QStringList{QStringLiteral("--harness-serve"), QString::fromStdString(clip(scratch).string()),
                             QStringLiteral("--harness-torrent"), QString::fromStdString(torrent.string()),
                             QStringLiteral("--harness-seed-port"), QString::number(seed.port()),
                             QStringLiteral("--harness-budget"), QStringLiteral("8388608")} +
                     common(scratch));
    checkPassingRun(scratch, outcome, true, true);
    const auto& streamer = outcome.report["streamer"];
    // Zero wrong bytes would prove nothing if none had been compared, so a positive count is
    // required first. The fallback of -1 makes an absent wrongBytes fail.
    EXPECT_GT(streamer.value("bytesVerifiedAgainstSource", 0), 0);
    EXPECT_EQ(streamer.value("wrongBytes", -1), 0);
    EXPECT_EQ(outcome.report.value("budgetBytes", 0), 8388608);
}

TEST_F(FeasibilityEndToEnd, MissingTorrent)
{
    // The arguments leave out seeking and the screenshot, since the run should end before
    // playback. A failed start still has to write a report and exit with 1, not crash or hang.
    const auto outcome = runKestrin(
        scratch, QStringList{QStringLiteral("--harness-serve"), QString::fromStdString(clip(scratch).string()),
                             QStringLiteral("--harness-torrent"),
                             QString::fromStdString((scratch.root / "missing.torrent").string()),
                             QStringLiteral("--harness-report"),
                             QString::fromStdString((scratch.root / "report.json").string())});
    EXPECT_EQ(outcome.status, 1) << outcome.standardError;
    // Only the fixed beginning is compared; the rest of the reason may vary.
    EXPECT_EQ(outcome.report.value("reason", "").rfind("cannot start the torrent session: ", 0), 0u)
        << outcome.report.dump();
    EXPECT_NE(outcome.standardError.find("[harness] FAIL: cannot start the torrent session: "), std::string::npos);
    EXPECT_FALSE(leftoverWorkFolder(scratch));
}

} // namespace
