// Engine diagnostics of the torrent streamer: the JSON-lines event log, the
// samples CSV and the statistics and scheduler objects, field by field.
#include "streamer_fixture.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrin {
namespace {

using namespace test;
using Json = nlohmann::ordered_json;

// Checks the diagnostic output as text and as values, so that a renamed, added or reordered field
// is noticed. The key lists hold the expected fields in printed order, and the helpers below them
// split files into lines, rows and numbers with strict rules. The main test reads with diagnostics
// on, inspects the live statistics, then stops the streamer before opening the event log and the
// samples. The other two cover a streamer whose start was refused and one that runs without the
// diagnostic threads.
const std::vector<std::string> kStatsKeys = {
    "label", "libtorrent", "pieces", "pieceLength", "totalSize", "budgetBytes",
    "reservableLimit", "reservedHighWater", "reservedNow", "allocatedHighWaterAtBoundaries", "allocationBoundaries", "allocationBoundaryOverBudget",
    "allocatedNow", "committedHighWater", "metadataReserved", "reservationOverruns", "settledReservations", "releasedReservations",
    "foreignAllocated", "sessionDirAllocatedMax", "sessionDirAllocatedNow", "samples", "maxSampleGapMs", "sampleGapsOver100Ms",
    "directoryWalks", "directoryWalkMaxGapMs", "directoryWalkGapsOver100Ms", "rssMax", "evictions", "discards",
    "evictionsRequested", "evictionsDeferredByLease", "redownloadedPieces", "demandsOnEvictedPieces", "capacityRefusals", "evictionsIgnored",
    "availabilityAudits", "falseAvailability", "bytesFreedByEviction", "bytesFreedByDiscard", "maxEvictionDrainMicros", "acquireRefusals",
    "leasesAcquiredRead", "leasesAcquiredWrite", "leasesAcquiredHash", "leasesAcquiredUpload", "leasesActive", "leasesReleased",
    "leaseHighWater", "piecesAvailableNow", "readJobs", "writeJobs", "hashJobs", "clearPieceJobs",
    "parkedWrites", "parkedWritesHighWater", "stagedBytesHighWater", "readsOfMissingData", "hashesOfMissingData", "writeIoErrors",
    "lastWriteErrno", "lastWriteErrorStep", "openFilesNow", "openFilesMax", "payloadDownloaded", "payloadUploaded",
    "peersNow", "peerConnects", "torrentPrivate", "sessionDht", "dhtDisabled", "pexDisabled",
    "lsdDisabled", "bytesServed", "bytesVerifiedAgainstSource", "wrongBytes", "readsStarted", "readsCompleted",
    "readsCancelled", "readsFailed", "readQueueHighWater", "activeReadsHighWater", "readBufferBytesHighWater", "fileErrors",
    "hashFailed", "torrentErrors", "readsSuperseded", "readsStopped", "readsIntegrityFailed", "readsStorageFailed",
    "readsTimedOut", "readsRefused", "writesCorruptedByInjection", "piecesFinished", "piecesFinishedOutsideFile", "filePiecesFirst",
    "filePiecesLast", "boundaryOverheadBytes", "aheadPieces", "behindPieces", "planRuns", "maxWantedPieces",
    "maxRequiredPieces", "maxSpeculativePieces", "maxEffectiveAhead", "minEffectiveAhead", "filePriorityAlerts", "cacheState",
    "cacheShortfall", "pressureLevel", "pressureEscalations", "pressureRestorations", "pressureMaxLevel", "cacheStateTransitions",
    "insufficientBudgetEvents", "delayedEvents", "pressureRecoveries", "readsInsufficientBudget", "readsDiskFull", "diskFullErrors",
    "writesFailedDiskFull", "parkedWritesNow", "parkRetryPasses", "oversizedRefusals", "companionFiles", "companionChargedBytes",
    "companionsFetched", "companionBytesFetched", "consumersOpen", "sched", "pieceWaitMs",
};

// The same object is printed in two places, under sched in the statistics and alone by
// schedulerJSON, and both are compared with this list.
const std::vector<std::string> kSchedulerKeys = {
    "priorityBatches", "priorityChanges", "deadlinesSet", "deadlinesReset", "filePriorityUpdates",
    "filePriorityResyncs", "deferredApplies", "invalidations", "activeRequests", "seeks",
};

// Json is the ordered variant, which keeps the keys as they stand in the text. With plain
// nlohmann::json they would come out sorted and the comparison could not see a changed order.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// A file that cannot be opened gives an empty list, so callers check the size before they rely on
// the lines.
std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Accepts an optional minus sign followed by at least one digit. An empty text, a lone minus, a
// plus sign, a space or a decimal point makes it false.
bool isInteger(const std::string& text) {
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > start &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline reports no empty field after a final separator, so it is added here: "1,2," gives
    // three fields, the last one empty. A row that lacks its last value therefore fails the
    // integer check instead of looking one column short.
    if (!text.empty() && text.back() == separator) fields.emplace_back();
    return fields;
}

// {"tMs":<integer>,"ev":"<name>"...}
bool isEventLine(const std::string& text) {
    const std::string head = "{\"tMs\":";
    // The prefix test comes first and fails for an empty text, so back() is never called on one.
    if (text.rfind(head, 0) != 0 || text.back() != '}') return false;
    const std::size_t comma = text.find(',', head.size());
    // For {"tMs":12,"ev":"finished"} the head is 7 characters long and the comma is at 9, so "12"
    // is tested as the integer and the 7 characters from the comma on must open the ev field.
    return comma != std::string::npos && isInteger(text.substr(head.size(), comma - head.size())) &&
           text.compare(comma, 7, ",\"ev\":\"") == 0;
}

TEST(StreamerDiagnostics, EventLogSamplesAndStatisticsHaveTheirFormats) {
    ScratchDir dir("streamer-diag");
    Swarm swarm(dir, {{"movie.mkv", 4 * kMiB}}, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    // These characters must be escaped in the JSON. The label is compared after parsing, so
    // missing or doubled escaping would show.
    options.label = "T\"q\\x\n";  // quote, backslash and a control character
    options.diagnostics = true;
    options.eventsLog = (dir / "events.jsonl").string();
    options.samplesCSV = (dir / "samples.csv").string();
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);

    const std::uint64_t consumer = streamer->openConsumer();
    // The first 300000 bytes reach past 262144 and so need pieces 0 and 1; the read at 3 MiB needs
    // piece 12.
    ASSERT_TRUE(readNow(*streamer, consumer, 0, 300000).ok);
    ASSERT_TRUE(readNow(*streamer, consumer, 3 * kMiB, 1000).ok);
    streamer->closeConsumer(consumer);
    // Long enough for the walker to write samples out at least once.
    ASSERT_TRUE(waitUntil([&] { return streamer->counters().directoryWalks.load() >= 30; }, 30s));

    // Taken while the session runs, so the counters come from the live store; the set of keys must
    // be the same again after stop.
    const Json live = Json::parse(streamer->statsJSON());
    EXPECT_EQ(keysOf(live), kStatsKeys);
    EXPECT_EQ(keysOf(live["sched"]), kSchedulerKeys);
    EXPECT_EQ(keysOf(Json::parse(streamer->schedulerJSON())), kSchedulerKeys);
    EXPECT_EQ(live["label"], options.label);
    EXPECT_GT(live["samples"].get<std::uint64_t>(), 0u);
    EXPECT_GT(live["sessionDirAllocatedNow"].get<std::int64_t>(), 0);
    EXPECT_GT(live["maxEffectiveAhead"].get<std::uint64_t>(), 0u);
    const Json& waits = live["pieceWaitMs"];
    EXPECT_EQ(keysOf(waits), (std::vector<std::string>{"p50", "p95", "max", "count"}));
    EXPECT_EQ(waits["count"].get<std::uint64_t>(), 3u);  // two pieces for the first read, one for the second
    // Holds for any timing, unlike a fixed number of milliseconds.
    EXPECT_LE(waits["p50"].get<double>(), waits["max"].get<double>());

    // The files are opened only after stop, when nothing is writing to them any more.
    streamer->stop();
    const std::string final = streamer->statsJSON();
    EXPECT_EQ(streamer->statsJSON(), final);  // captured once, the store is gone
    EXPECT_EQ(keysOf(Json::parse(final)), kStatsKeys);

    // Event log: one object per line, the time stamp first.
    const std::vector<std::string> events = linesOf(options.eventsLog);
    // With an empty log the loop below would pass without checking a line.
    ASSERT_FALSE(events.empty());
    std::map<std::string, int> seen;
    for (const std::string& text : events) {
        EXPECT_TRUE(isEventLine(text)) << text;
        EXPECT_EQ(text.find(' '), std::string::npos) << text;
        const Json event = Json::parse(text);
        // The map creates a missing name with a count of 0, so the checks after the loop fail with
        // a plain number if an event never came.
        ++seen[event["ev"].get<std::string>()];
        if (event["ev"] == "finished") {
            EXPECT_EQ(keysOf(event), (std::vector<std::string>{"tMs", "ev", "piece", "play"}));
        }
        if (event["ev"] == "consumerOpen" || event["ev"] == "consumerClose") {
            EXPECT_EQ(keysOf(event), (std::vector<std::string>{"tMs", "ev", "id", "open"}));
            // One consumer was opened, so its opening and closing lines must both carry the number
            // openConsumer returned.
            EXPECT_EQ(event["id"].get<std::uint64_t>(), consumer);
        }
    }
    EXPECT_EQ(seen["consumerOpen"], 1);
    EXPECT_EQ(seen["consumerClose"], 1);
    // The reads needed three pieces; this is a lower bound because further pieces may have been
    // fetched ahead.
    EXPECT_GE(seen["finished"], 3);

    // Samples: the exact header, then rows of 17 integers.
    const std::vector<std::string> samples = linesOf(options.samplesCSV);
    // The header alone is not enough: at least one row must have been written.
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(samples[0],
              "t_ms,walk_allocated,store_allocated,reserved,staged,parked_high_water,rss,payload_down,payload_up,"
              "peers,streams,active_reads,evictions_requested,redownloads,parked_now,pressure_level,leases_active");
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const std::vector<std::string> fields = split(samples[i], ',');
        EXPECT_EQ(fields.size(), 17u) << samples[i];
        // Together with the count of 17 this rules out empty fields, fractions and padding in a
        // row.
        EXPECT_TRUE(std::all_of(fields.begin(), fields.end(), isInteger)) << samples[i];
    }
}

// A streamer that never ran a plan or waited for a piece: its start was
// refused because another streamer holds the directory.
TEST(StreamerDiagnostics, NoPlanAndNoWaitPrintAsZero) {
    ScratchDir dir("streamer-diag");
    Swarm swarm(dir, {{"movie.mkv", kMiB}}, 256 * 1024, /*seeded=*/false);
    // The holder only has to occupy the session directory, so the swarm needs no seeder.
    auto holder = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(holder);
    TorrentStreamer idle(optionsFor(swarm, dir, 64 * kMiB));
    std::string error;
    ASSERT_FALSE(idle.start(error));
    idle.stop();
    // The statistics must be available even though this streamer never had a running session.
    const std::string stats = idle.statsJSON();
    // A minimum over no plans has no value of its own and must be printed as 0.
    EXPECT_NE(stats.find(",\"minEffectiveAhead\":0,"), std::string::npos) << stats;
    // The raw text is searched because parsing would hide the difference between 0 and 0.0. The
    // closing braces also fix pieceWaitMs as the last field of the object.
    EXPECT_NE(stats.find(",\"pieceWaitMs\":{\"p50\":0,\"p95\":0,\"max\":0,\"count\":0}}"), std::string::npos) << stats;
    EXPECT_NE(stats.find(",\"planRuns\":0,"), std::string::npos) << stats;
}

TEST(StreamerDiagnostics, WithoutDiagnosticsOnlyTheWalkOfEachCallCounts) {
    ScratchDir dir("streamer-diag");
    Swarm swarm(dir, {{"movie.mkv", 2 * kMiB}}, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.samplesCSV = (dir / "samples.csv").string();  // needs the diagnostic threads
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);
    ASSERT_TRUE(readNow(*streamer, 0, 1000).ok);
    // The call itself measures the directory once. That walk fills the two sessionDirAllocated
    // fields but is not counted in directoryWalks, which stays at 0.
    const Json stats = Json::parse(streamer->statsJSON());
    EXPECT_EQ(stats["samples"], 0);
    EXPECT_EQ(stats["directoryWalks"], 0);
    EXPECT_EQ(stats["rssMax"], 0);
    EXPECT_GT(stats["sessionDirAllocatedNow"].get<std::int64_t>(), 0);
    // With no periodic walks, this single measurement is both the current value and the maximum.
    EXPECT_EQ(stats["sessionDirAllocatedMax"], stats["sessionDirAllocatedNow"]);
    // Waits for pieces are recorded with diagnostics off as well.
    EXPECT_GT(stats["pieceWaitMs"]["count"].get<std::uint64_t>(), 0u);
    streamer->stop();
    // Giving a path is not enough to create the file; without diagnostics it must never appear.
    EXPECT_FALSE(std::filesystem::exists(options.samplesCSV));
}

}  // namespace
}  // namespace kestrin
