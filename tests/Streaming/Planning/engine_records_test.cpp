/*
 * Pins down the plain records that pass between the streaming engine and its callers: option
 * defaults, error numbers and texts, read results, the one-shot read job, recovery levels and the
 * download map. The tests need no session or files; they build a record, call one helper and
 * compare. Read failures are built by helpers that join an error number, a message and a piece,
 * and only the budget failure adds a pressure report. A read job then hands a result to its
 * callback, at most once.
 */
#include <gtest/gtest.h>

#include "Streaming/engine_records.h"

namespace kestrin {
namespace {

TEST(StreamerOptions, DefaultsAreLoopbackWithHalfGigabyteBudget) {
    StreamerOptions o;
    EXPECT_EQ(o.label, "A");
    EXPECT_EQ(o.fileIndex, -1);
    // The LL suffix keeps the whole product in 64 bits, so a larger budget written the same way
    // would not overflow.
    EXPECT_EQ(o.budgetBytes, 512LL * 1024 * 1024);
    EXPECT_EQ(o.aheadPieces, 64);
    EXPECT_EQ(o.behindPieces, 16);
    EXPECT_TRUE(o.network.loopbackOnly);
    EXPECT_EQ(o.network.listenPort, 0);
    EXPECT_FALSE(o.network.loopbackDHT);
    EXPECT_TRUE(o.network.peerPorts.empty());
    EXPECT_TRUE(o.network.magnet.empty());
    EXPECT_FALSE(o.capacityPrefetch);
    EXPECT_FALSE(o.diagnostics);
    EXPECT_EQ(o.uploadRateLimit, 0);
}

// Values that do not fit are mapped to 0 instead of being cast. A cast of 9000000000 to 32 bits
// would give 410065408 and pass for a real limit, and 2147483648 would turn negative.
TEST(StreamerOptions, UploadLimitOutsideIntRangeMeansUnlimited) {
    const struct { long long given; std::int32_t stored; } cases[] = {
        {0, 0}, {-1, 0}, {-5000000000LL, 0}, {1, 1}, {65536, 65536},
        {2147483647LL, 2147483647}, {2147483648LL, 0}, {9000000000LL, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(uploadLimitOption(c.given), c.stored) << c.given;
}

// The numbers are written out so that inserting or reordering an enumerator fails here. A new
// error has to take the next free number, 14.
TEST(ReadError, NumbersAreFixed) {
    const struct { ReadError e; int n; } cases[] = {
        {ReadError::none, 0}, {ReadError::outOfRange, 1}, {ReadError::tooLarge, 2}, {ReadError::queueFull, 3},
        {ReadError::unknownConsumer, 4}, {ReadError::stopped, 5}, {ReadError::superseded, 6},
        {ReadError::integrityFailed, 7}, {ReadError::storageFailed, 8}, {ReadError::timedOut, 9},
        {ReadError::torrentError, 10}, {ReadError::unmappable, 11}, {ReadError::insufficientBudget, 12},
        {ReadError::diskFull, 13},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(c.e), c.n);
}

// Budget messages end with the name of the shortfall reason in brackets, so renaming a reason
// changes the text. The fixed messages are wrapped in std::string to share one table with the
// built ones.
TEST(ReadError, BuiltMessagesMatchTheFixedTexts) {
    const struct { std::string got, want; } cases[] = {
        {readmsg::integrityFailed(12), "piece 12 failed verification 4 times"},
        {readmsg::storageFailure("EIO"), "storage failure: EIO"},
        {readmsg::leasedReadFailed(3), "leased read of piece 3 failed"},
        {readmsg::noReadLease(0), "no read lease for piece 0"},
        {readmsg::pieceTimedOut(77), "piece 77 did not become available"},
        {readmsg::torrentStopped("boom"), "the engine stopped the torrent: boom"},
        {readmsg::insufficientBudget(ShortfallReason::allDataPinned),
         "the cache budget cannot hold the data this read needs (allDataPinned)"},
        {readmsg::insufficientBudget(ShortfallReason::none), "the cache budget cannot hold the data this read needs (none)"},
        {readmsg::volumeFull("No space left on device"), "the volume is out of space: No space left on device"},
        {std::string(readmsg::kVolumeFull), "the volume is out of space"},
        {std::string(readmsg::kRangeOutsideFile), "range outside the file"},
        {std::string(readmsg::kReadTooLarge), "read larger than the per-read limit"},
        {std::string(readmsg::kReadQueueFull), "read queue full"},
        {std::string(readmsg::kUnknownConsumer), "unknown or closed consumer"},
        {std::string(readmsg::kStopped), "the session was stopped"},
        {std::string(readmsg::kSuperseded), "a seek made this read obsolete"},
        {std::string(readmsg::kRangeUnmappable), "range cannot be mapped to pieces"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A default result has ok false but error none, so callers must look at ok and not at the error
// alone. The piece is -1 because 0 is a real piece.
TEST(ReadResult, DefaultIsAnEmptyFailureWithoutPressure) {
    ReadResult r;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ReadError::none);
    EXPECT_EQ(r.piece, -1);
    EXPECT_EQ(r.size, 0);
    EXPECT_TRUE(r.message.empty() && r.data.empty() && r.path.empty());
    EXPECT_FALSE(r.hasPressure);
    EXPECT_EQ(r.pressure, CachePressureReport{});
}

TEST(ReadResult, OnlyInsufficientBudgetCarriesPressure) {
    CachePressureReport report;
    report.state = CacheState::delayed;  // a stale copy: the result must still say insufficient
    report.shortfall = ShortfallReason::workingSetExceedsBudget;
    report.level = 3;
    report.budgetBytes = 100;
    report.neededBytes = 300;
    // The helper overwrites the state in its own result but keeps the numbers, and builds the
    // message from the report's shortfall.
    const ReadResult r = insufficientBudgetFailure(9, report);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ReadError::insufficientBudget);
    EXPECT_EQ(r.piece, 9);
    EXPECT_TRUE(r.hasPressure);
    EXPECT_EQ(r.pressure.state, CacheState::insufficient);
    EXPECT_EQ(r.pressure.neededBytes, 300);
    EXPECT_EQ(r.message, "the cache budget cannot hold the data this read needs (workingSetExceedsBudget)");

    // Any pressure would be misleading for a timeout, so the general helper leaves the report at
    // its default.
    const ReadResult other = readFailure(ReadError::timedOut, readmsg::pieceTimedOut(4), 4);
    EXPECT_FALSE(other.hasPressure);
    EXPECT_EQ(other.pressure, CachePressureReport{});
}

// Whichever of complete and cancel comes first wins; both later calls return false and leave the
// state alone. Cancelling never runs the callback, so calls stays 0 on that path, and the
// canceller has to tell the reader itself if that is needed.
TEST(ReadJob, LeavesPendingExactlyOnce) {
    enum class First { complete, cancel };
    for (First first : {First::complete, First::cancel}) {
        ReadJob job;
        int calls = 0;
        job.callback = [&](ReadResult r) { ++calls; EXPECT_TRUE(r.ok); };
        ReadResult ok;
        ok.ok = true;
        if (first == First::complete) EXPECT_TRUE(job.complete(ok));
        else EXPECT_TRUE(job.cancel());
        EXPECT_FALSE(job.complete(ok));
        EXPECT_FALSE(job.cancel());
        EXPECT_EQ(calls, first == First::complete ? 1 : 0);
        EXPECT_EQ(job.state.load(), first == First::complete ? ReadJob::kCompleted : ReadJob::kCancelled);
    }
}

TEST(ReadJob, CompletesWithoutCallback) {
    ReadJob job;
    // The return value says that the job left pending, not that the read succeeded: the result
    // passed here is a failure and complete still returns true.
    EXPECT_TRUE(job.complete(ReadResult{}));
    EXPECT_FALSE(job.pending());
}

// Numbers below 0 become the mildest step and numbers above 2 the strongest, so a counter that
// keeps rising stays at dropConnections.
TEST(RecoveryLevel, OutOfRangeValuesAreClamped) {
    const struct { std::int32_t v; RecoveryLevel want; } cases[] = {
        {-7, RecoveryLevel::refreshDemand}, {0, RecoveryLevel::refreshDemand}, {1, RecoveryLevel::reconnect},
        {2, RecoveryLevel::dropConnections}, {3, RecoveryLevel::dropConnections}, {1000, RecoveryLevel::dropConnections},
    };
    for (const auto& c : cases) EXPECT_EQ(recoveryLevelFrom(c.v), c.want) << c.v;
}

// A run is offset, length and kind, and kind 0 adds none. In the gap case the first run ends at
// byte 10 and the next piece starts at 20, so they stay apart although both have kind 1. With all
// four available the lengths add up to 10 + 10 + 10 + 5 = 35.
TEST(DownloadMap, RunsMergeOnlyWhenAdjacentAndSameKind) {
    // Four pieces of 10 bytes, the last one 5 bytes.
    const struct { const char* name; std::vector<std::uint8_t> kinds; std::vector<MapRun> runs; } cases[] = {
        {"all absent", {0, 0, 0, 0}, {}},
        {"all available", {1, 1, 1, 1}, {{0, 35, 1}}},
        {"gap splits", {1, 0, 1, 1}, {{0, 10, 1}, {20, 15, 1}}},
        {"kinds split", {1, 2, 2, 1}, {{0, 10, 1}, {10, 20, 2}, {30, 5, 1}}},
    };
    for (const auto& c : cases) {
        DownloadMap map;
        map.totalBytes = 35;
        // Pieces are appended in rising order, so each one can only touch the run added just
        // before it.
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            appendRun(map, static_cast<std::int64_t>(i) * 10, i == 3 ? 5 : 10, c.kinds[i]);
        EXPECT_EQ(map.runs, c.runs) << c.name;
    }
}

}  // namespace
}  // namespace kestrin
