// Crash safety of the history file: a child writes in a loop and reports
// each write it knows to be saved; the parent kills it with SIGKILL at
// random points (fixed seed: after 0 to 2 reports, then 0 to 30 ms, so the
// kills land among writes however fast the child runs) and checks that a fresh reader finds a whole
// document, never older than the last report, and no temporary file.
//
// SIGKILL keeps the page cache, so this proves the atomicity of the
// replacement, not durability across power loss (that rests on the fsync of
// the file before the rename and of the folder after it).
#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryStoreCore.h"
#include "crash_document.h"
#include "history_fixtures.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

extern char** environ;

namespace {

struct ChildRun {
    bool started = false;
    std::optional<std::int64_t> lastReport;
};

// Starts the child, waits for it to be ready and to report `reportsFirst`
// writes, lets it run `runFor`, kills it and collects every report it made.
ChildRun runAndKill(const std::vector<std::string>& args, int reportsFirst, std::chrono::microseconds runFor)
{
    ChildRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return run;
    }
    run.started = true;

    std::vector<char> received;
    const auto readSome = [&](int timeoutMs) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            return false;
        received.insert(received.end(), buffer, buffer + n);
        return true;
    };
    // Ready (the first byte) and the reports asked for, within 20 s at most.
    const std::size_t wanted = 1 + static_cast<std::size_t>(reportsFirst) * sizeof(std::int64_t);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received.size() < wanted && std::chrono::steady_clock::now() < deadline)
        readSome(100);
    std::this_thread::sleep_for(runFor);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (readSome(1000)) {
    }
    ::close(out[0]);

    if (received.empty() || received[0] != 'R') {
        run.started = false;
        return run;
    }
    const std::size_t count = (received.size() - 1) / sizeof(std::int64_t);
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t value = 0;
        std::memcpy(&value, received.data() + 1 + i * sizeof value, sizeof value);
        run.lastReport = value;
    }
    return run;
}

std::vector<QString> temporaries(const QString& dir)
{
    std::vector<QString> found;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(".tmp"))
            found.push_back(name);
    }
    return found;
}

TEST(HistoryCrashSafety, StoreCommitsSurviveSigkill)
{
    const auto scratch = history_fixtures::scratch();
    const QString dir = scratch->path() + "/History";
    std::mt19937 random(1213);
    std::int64_t lastReport = 0;
    int reportsSeen = 0;
    for (int kill = 0; kill < 300; ++kill) {
        SCOPED_TRACE(kill);
        const int reportsFirst = std::uniform_int_distribution<int>(0, 2)(random);
        const auto runFor = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 29999)(random));
        const ChildRun run = runAndKill({HISTORY_CRASH_CHILD, "store", dir.toStdString()}, reportsFirst, runFor);
        ASSERT_TRUE(run.started);
        if (run.lastReport) {
            EXPECT_GT(*run.lastReport, lastReport);
            lastReport = *run.lastReport;
            ++reportsSeen;
        }
        HistoryStoreCore fresh(std::make_unique<FileHistoryStorage>(dir), HistoryMigrations::standard(), {});
        const HistoryLoadOutcome outcome = fresh.load();
        ASSERT_TRUE(outcome == HistoryLoadOutcome::loaded(1) || (lastReport == 0 && outcome == HistoryLoadOutcome::empty()))
            << outcome.description();
        EXPECT_FALSE(QFile::exists(dir + "/playback-history.json.corrupt"));
        const auto stored = fresh.record(crash_document::key());
        if (lastReport > 0) {
            ASSERT_TRUE(stored);
            EXPECT_GE(stored->positionMs, lastReport);
            lastReport = std::max(lastReport, stored->positionMs);
        }
        EXPECT_TRUE(temporaries(dir).empty());
    }
    EXPECT_GT(reportsSeen, 100);
}

TEST(HistoryCrashSafety, LongRawWritesSurviveSigkill)
{
    const auto scratch = history_fixtures::scratch();
    const QString dir = scratch->path() + "/History";
    std::mt19937 random(1214);
    std::int64_t lastReport = 0;
    for (int kill = 0; kill < 100; ++kill) {
        SCOPED_TRACE(kill);
        const int reportsFirst = std::uniform_int_distribution<int>(0, 1)(random);
        const auto runFor = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 29999)(random));
        const ChildRun run =
            runAndKill({HISTORY_CRASH_CHILD, "raw", dir.toStdString(), std::to_string(kill)}, reportsFirst, runFor);
        ASSERT_TRUE(run.started);
        if (run.lastReport)
            lastReport = std::max(lastReport, *run.lastReport);
        FileHistoryStorage storage(dir);
        const auto document = storage.read();
        if (lastReport == 0 && !document)
            continue;
        ASSERT_TRUE(document);
        const auto sequence = crash_document::sequenceOf(*document);
        ASSERT_TRUE(sequence) << "a torn document of " << document->size() << " bytes";
        EXPECT_GE(*sequence, lastReport);
        lastReport = std::max(lastReport, *sequence);
        if (const auto backup = storage.readBackup())
            EXPECT_TRUE(crash_document::sequenceOf(*backup));
        EXPECT_TRUE(temporaries(dir).empty());
    }
    EXPECT_GT(lastReport, 0);
}

} // namespace
