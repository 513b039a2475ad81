// The real kestrin program running gates (offscreen, dummy audio) against
// kestrin-seed on 127.0.0.1: a full run with two backward seeks, the
// follower, the slow consumer, the digest and the libVLC log; a run with
// a pin, a pause and jumps into evicted data; an AVI whose index was
// destroyed; and the failing verdicts of a wrong digest and of a budget
// below one piece.

#include "support/seed_process.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Scratch {
    fs::path root;
    Scratch()
    {
        root = fs::temp_directory_path() / ("kestrin-gate-e2e-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "tmp");
    }
    ~Scratch() { fs::remove_all(root); }
};

Scratch& scratch()
{
    static Scratch value;
    return value;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string sha256Of(const fs::path& path)
{
    const std::string command = "sha256sum " + quoted(path);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char digest[65] = {};
    if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64)
        return {};
    return digest;
}

// One seeded fixture: a clip in its own folder, its .torrent (256 KiB
// pieces) and a seeder on 127.0.0.1, which logs libtorrent's alerts to
// seedLog.
struct Fixture {
    fs::path data;
    fs::path torrent;
    fs::path seedLog;
    std::string sha256;
    std::unique_ptr<kestrin::test::SeedProcess> seed;
    std::string error;

    Fixture(const std::string& name, const std::string& encode,
            const std::function<bool(const fs::path&)>& damage = {})
    {
        const fs::path folder = scratch().root / ("seed-" + name);
        fs::create_directories(folder);
        data = folder / name;
        torrent = scratch().root / (name + ".torrent");
        seedLog = scratch().root / ("seed-" + name + ".log");
        const std::string make = "ffmpeg -nostdin -loglevel error -y " + encode + " " + quoted(data);
        if (std::system(make.c_str()) != 0) {
            error = "ffmpeg could not make " + name;
            return;
        }
        if (damage && !damage(data)) {
            error = "could not damage " + name;
            return;
        }
        const std::string mktorrent = quoted(kestrin::test::toolPath("kestrin-mktorrent")) +
                                      " --piece-size 262144 " + quoted(data) + " " + quoted(torrent);
        if (std::system(mktorrent.c_str()) != 0) {
            error = "kestrin-mktorrent failed";
            return;
        }
        sha256 = sha256Of(data);
        // The files were just made from the torrent's own data: checking
        // them again only delays the start (minutes in a sanitized build).
        seed = std::make_unique<kestrin::test::SeedProcess>(kestrin::test::SeedOptions{
            .torrent = torrent, .data = folder, .trustFiles = true, .errorLog = seedLog, .verbose = true});
        if (!seed->running())
            error = seed->error();
    }
};

// A minute of 640×360 test pattern with a tone, at a constant rate.
std::string clipEncoding(const char* megabits)
{
    return std::string("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 60 "
                       "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -b:v ") +
           megabits + "M -minrate " + megabits + "M -maxrate " + megabits + "M -bufsize 2M " +
           "-x264-params nal-hrd=cbr -c:a aac -shortest";
}

// About 45 MiB: larger than a 24 MiB budget, which still holds the
// leader's 80-piece window.
Fixture& smallClip()
{
    static Fixture fixture("clip.mp4", clipEncoding("6"));
    return fixture;
}

// About 200 MiB: long enough for the follower, which reads 96 MiB behind
// the leader, and for a 128 MiB budget that still holds what it reads.
Fixture& largeClip()
{
    static Fixture fixture("large.mp4", clipEncoding("28"));
    return fixture;
}

struct Outcome {
    int status = -1;
    std::string standardError;
    json report;
    fs::path seedLog;  // the seeder's standard error, of every run on its fixture so far
};

// The harness ends a 60 s run by its overall deadline (1.5 times the
// duration, ten minutes and the planned holds, the HTTP read-back included)
// with a report; the test kills it only after that.
constexpr int gateKillSeconds = 60 * 3 / 2 + 600 + 30 + 60;

// A failed run's evidence folder, report, standard error and the seeder's
// standard error (seeder-stderr.txt, its alerts), kept under the test's
// working folder (gate-evidence/<test>) for whoever reads the failure.
void keepEvidence(const Outcome& outcome)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path kept = fs::current_path() / "gate-evidence" / (info ? info->name() : "run");
    std::error_code ignored;
    fs::remove_all(kept, ignored);
    fs::create_directories(kept, ignored);
    fs::copy(scratch().root / "work" / "evidence", kept / "evidence", fs::copy_options::recursive, ignored);
    fs::copy_file(scratch().root / "report.json", kept / "report.json", ignored);
    std::ofstream(kept / "stderr.txt") << outcome.standardError;
    fs::copy_file(outcome.seedLog, kept / "seeder-stderr.txt", ignored);
    std::printf("gate run failed: evidence kept in %s\n", kept.string().c_str());
}

Outcome runGate(const Fixture& fixture, const std::string& budget, QStringList extra,
                int limitSeconds = gateKillSeconds)
{
    const fs::path work = scratch().root / "work";
    const fs::path report = scratch().root / "report.json";
    fs::remove_all(work);
    fs::remove(report);
    QStringList arguments{QStringLiteral("--gate-torrent"), QString::fromStdString(fixture.torrent.string()),
                          QStringLiteral("--gate-data"), QString::fromStdString(fixture.data.string()),
                          QStringLiteral("--gate-work"), QString::fromStdString(work.string()),
                          QStringLiteral("--gate-seed-port"), QString::number(fixture.seed->port()),
                          QStringLiteral("--gate-budget"), QString::fromStdString(budget),
                          QStringLiteral("--gate-report"), QString::fromStdString(report.string()),
                          QStringLiteral("--gate-duration-ms"), QStringLiteral("60000")};
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString((scratch().root / "tmp").string()));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(scratch().root.string()));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRIN_PROGRAM), arguments + extra);
    Outcome outcome;
    outcome.seedLog = fixture.seedLog;
    if (!process.waitForStarted(10000) || !process.waitForFinished(limitSeconds * 1000)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.standardError = process.readAllStandardError().toStdString();
        std::printf("gate run killed after %d s\n", limitSeconds);
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.standardError = process.readAllStandardError().toStdString();
    std::ifstream file(report);
    if (file)
        outcome.report = json::parse(file, nullptr, false);
    // The figures CI notes for every run.
    std::printf("gate run: status %d, reason \"%s\", maxStallSeconds %s, seeks %s, jumps %s\n", outcome.status,
                outcome.report.value("reason", "").c_str(), outcome.report.value("maxStallSeconds", json()).dump().c_str(),
                outcome.report.value("seeks", json::array()).dump().c_str(),
                outcome.report.value("jumps", json::array()).dump().c_str());
    return outcome;
}

// Report keys a run writes, by the JSON kind they hold.
void expectKinds(const json& report, const std::map<std::string, json::value_t>& kinds)
{
    for (const auto& [key, kind] : kinds) {
        ASSERT_TRUE(report.contains(key)) << key;
        const json::value_t actual = report[key].type();
        const bool integer = kind == json::value_t::number_integer;
        if (integer)
            EXPECT_TRUE(report[key].is_number_integer()) << key;
        else if (kind == json::value_t::number_float)
            EXPECT_TRUE(report[key].is_number()) << key;
        else
            EXPECT_EQ(actual, kind) << key;
    }
}

// The one check about timing: the engine's sampler must keep its 100 ms
// period, which a machine busy with other work may miss. Its outcome is
// printed, not asserted (no timed assertions in tests).
constexpr const char* timingCheck = "sampledEvery100ms";

bool onlyTimingFailed(const Outcome& outcome)
{
    return outcome.report.is_object() &&
           outcome.report.value("failures", json::array()) == json::array({std::string("check failed: ") + timingCheck});
}

// Exit status 0, or 1 with the timing check as the only failure.
void expectPassed(const Outcome& outcome)
{
    if (onlyTimingFailed(outcome)) {
        std::printf("note: %s failed on this machine; the run passed otherwise\n", timingCheck);
        EXPECT_EQ(outcome.status, 1);
        return;
    }
    if (outcome.status != 0)
        keepEvidence(outcome);
    EXPECT_EQ(outcome.status, 0) << outcome.standardError;
    EXPECT_EQ(outcome.report.value("passed", false), true);
    EXPECT_NE(outcome.standardError.find("[gate] PASS\n"), std::string::npos);
}

void expectAllChecksPassed(const Outcome& outcome)
{
    ASSERT_TRUE(outcome.report.is_object()) << outcome.standardError;
    for (const auto& [name, value] : outcome.report["checks"].items())
        if (name != timingCheck)
            EXPECT_EQ(value, true) << name;
    if (!onlyTimingFailed(outcome))
        EXPECT_EQ(outcome.report["failures"], json::array()) << outcome.standardError;
}

class GateEndToEnd : public ::testing::Test {};

TEST_F(GateEndToEnd, FullRunWithSeeksFollowerSlowConsumerDigestAndLog)
{
    Fixture& clip = largeClip();
    ASSERT_TRUE(clip.error.empty()) << clip.error;
    const fs::path vlcLog = scratch().root / "vlc.log";
    const Outcome outcome = runGate(
        clip, "134217728",
        {"--gate-seeks", "0.6:0.05:3,0.8:0.15:3", "--gate-min-seeks", "4", "--gate-follower", "1",
         "--gate-slow-consumer", "256:0.6", "--gate-sha256", QString::fromStdString(clip.sha256), "--gate-vlc-log",
         QString::fromStdString(vlcLog.string())});
    expectPassed(outcome);
    expectAllChecksPassed(outcome);
    const json& report = outcome.report;
    EXPECT_EQ(report.value("reason", ""), "playback ended");
    using T = json::value_t;
    expectKinds(report,
                {// set-up
                 {"servedLength", T::number_integer}, {"libVLC", T::string}, {"libtorrent", T::string},
                 {"budgetBytes", T::number_integer}, {"contentType", T::string}, {"plannedJumps", T::array},
                 {"libVLCMediaOptions", T::array}, {"aviIndexCheck", T::boolean}, {"plannedSeeks", T::array},
                 {"plannedPauses", T::array}, {"plannedPins", T::array}, {"plannedSlowConsumer", T::object},
                 // run loop
                 {"videoSize", T::string}, {"endedAtMs", T::number_integer},
                 // verification
                 {"playbackEndReason", T::string}, {"playbackWallSeconds", T::number_float},
                 {"finalPositionMs", T::number_integer}, {"durationMs", T::number_integer},
                 {"playerStates", T::array}, {"playerStateCounts", T::object}, {"playbackStats", T::object},
                 {"playbackRequestLog", T::object}, {"playbackFinishOrder", T::array},
                 {"playbackLibVLCLog", T::object}, {"httpSpotChecks", T::array},
                 {"httpSpotCheckFailures", T::number_integer}, {"httpFullFile", T::object},
                 // finish
                 {"checks", T::object}, {"failures", T::array}, {"passed", T::boolean}, {"reason", T::string},
                 {"statsA", T::object}, {"statsB", T::object}, {"seeks", T::array}, {"jumps", T::array},
                 {"aviIndexState", T::string}, {"finishOrder", T::array}, {"pieceLength", T::number_integer},
                 {"libVLCLog", T::object}, {"cachePressureTransitions", T::array}, {"pauses", T::array},
                 {"pins", T::array}, {"pinRecoveries", T::array}, {"slowConsumer", T::object},
                 {"seekCount", T::number_integer}, {"timeline", T::array}, {"maxStallSeconds", T::number_float},
                 {"requestLog", T::object}, {"states", T::array},
                 {"sessionDirectoryRemovedAfterShutdown", T::boolean}});
    EXPECT_EQ(report["aviIndexState"], "notAVI");
    EXPECT_EQ(report["contentType"], "video/mp4");
    EXPECT_EQ(report["seekCount"], 4);
    EXPECT_EQ(report["httpSpotChecks"].size(), 24u);
    EXPECT_EQ(report["httpFullFile"]["sha256"], clip.sha256);
    EXPECT_GT(report["slowConsumer"]["bytes"].get<std::int64_t>(), 0);
    EXPECT_EQ(report["sessionDirectoryRemovedAfterShutdown"], true);
    EXPECT_EQ(report["libVLCLog"]["markerCounts"].size(), 4u);
    EXPECT_GT(report["libVLCLog"]["lines"].get<std::int64_t>(), 0);
    EXPECT_TRUE(fs::exists(vlcLog));
    for (const char* evidence : {"samples-a.csv", "events-a.jsonl", "samples-b.csv", "events-b.jsonl"})
        EXPECT_TRUE(fs::exists(scratch().root / "work" / "evidence" / evidence)) << evidence;
}

TEST_F(GateEndToEnd, PinPauseAndJumpsIntoEvictedData)
{
    Fixture& clip = smallClip();
    ASSERT_TRUE(clip.error.empty()) << clip.error;
    const Outcome outcome = runGate(clip, "25165824",
                                    {"--gate-pins", "0:8:6", "--gate-pauses", "0:12", "--gate-jumps",
                                     "0.75:3,0.1:3:e", "--gate-slow-consumer", "128:0.5"});
    expectPassed(outcome);
    expectAllChecksPassed(outcome);
    const json& report = outcome.report;
    EXPECT_EQ(report.value("reason", ""), "jumps finished");
    ASSERT_EQ(report["jumps"].size(), 2u);
    EXPECT_EQ(report["jumps"][1]["redownloadConfirmed"], true);
    ASSERT_EQ(report["pins"].size(), 1u);
    EXPECT_GT(report["pins"][0]["pinnedPieces"].get<std::int64_t>(), 0);
    ASSERT_EQ(report["pauses"].size(), 1u);
    EXPECT_EQ(report["pauses"][0]["downloadStopped"], true);
    ASSERT_EQ(report["pinRecoveries"].size(), 1u);
}

// Renames the AVI's idx1 chunk to JUNK: the file has no index any more.
bool destroyIndex(const fs::path& path)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t at = bytes.rfind("idx1");
    if (at == std::string::npos)
        return false;
    bytes.replace(at, 4, "JUNK");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

TEST_F(GateEndToEnd, DamagedAVIIndexIsRefused)
{
    // About 30 MiB, so the engine's read-ahead never holds all of it.
    static Fixture clip("broken.avi", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 60 -c:v mpeg4 -b:v 4M",
                        &destroyIndex);
    ASSERT_TRUE(clip.error.empty()) << clip.error;
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(clip.data));
    const Outcome outcome =
        runGate(clip, std::to_string(size / 2), {"--gate-expect-damaged-index", "1", "--gate-http", "0"});
    expectPassed(outcome);
    expectAllChecksPassed(outcome);
    EXPECT_EQ(outcome.report.value("reason", ""), "damaged index refused");
    EXPECT_EQ(outcome.report.value("sessionFailure", ""), "damagedIndex");
    EXPECT_EQ(outcome.report.value("contentType", ""), "video/x-msvideo");
}

TEST_F(GateEndToEnd, FailingVerdicts)
{
    Fixture& clip = smallClip();
    ASSERT_TRUE(clip.error.empty()) << clip.error;
    {
        const Outcome outcome = runGate(clip, "25165824",
                                        {"--gate-stop-at", "0.2", "--gate-sha256", QString(64, QLatin1Char('0'))});
        EXPECT_EQ(outcome.status, 1) << outcome.standardError;
        EXPECT_EQ(outcome.report.value("passed", true), false);
        EXPECT_NE(outcome.standardError.find("[gate] FAIL: full-file HTTP SHA-256 differs from the fixture\n"),
                  std::string::npos)
            << outcome.standardError;
        EXPECT_NE(outcome.standardError.find("\"full-file HTTP SHA-256 differs from the fixture\""),
                  std::string::npos);
        EXPECT_EQ(outcome.report.value("reason", "").rfind("stopped at 0.2", 0), 0u);
    }
    {
        const Outcome outcome = runGate(clip, "100000", {"--gate-http", "0"});
        EXPECT_EQ(outcome.status, 1) << outcome.standardError;
        EXPECT_NE(outcome.standardError.find("check failed: noInsufficientBudget"), std::string::npos)
            << outcome.standardError;
        EXPECT_FALSE(outcome.report.contains("httpSpotChecks"));
    }
}

} // namespace
