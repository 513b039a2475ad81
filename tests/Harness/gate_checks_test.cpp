// The gate verdict as a pure function: which checks exist for which
// configuration, each boundary, the records' counts and kinds, the verdict
// line's escaping and the report's sorted keys.

#include "Harness/GateChecks.h"
#include "Harness/HarnessOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using nlohmann::json;

namespace {

// The cases place their counters around this value. An allocated maximum equal to the budget
// passes, while one byte more fails, and so does zero. The committed limit in the table,
// 510027367, equals the budget minus budget / 20 in whole numbers: 536870912 - 26843545.
constexpr std::int64_t budget = 536870912;

// Counters of a sound run of a 2 GiB file on a 512 MiB budget.
json soundStats()
{
    // Several counters sit exactly on their limit, so a case that goes one past it must fail:
    // 1048576 read buffer bytes, 16 queued reads, 4096 parked writes, and 2 gaps in 1000 samples.
    // The total size is one byte below four budgets, which keeps the quarter rule for large files
    // out of play. Cases that change one counter rely on the others staying sound, so an edit here
    // can shift the expected result of many rows.
    return {{"sessionDirAllocatedMax", 400000000}, {"allocatedHighWaterAtBoundaries", 400000000},
            {"allocationBoundaryOverBudget", 0},    {"reservedHighWater", 100},
            {"reservableLimit", 200},               {"committedHighWater", 500000000},
            {"reservationOverruns", 0},             {"totalSize", 2147483647LL},
            {"evictions", 10},                      {"wrongBytes", 0},
            {"bytesVerifiedAgainstSource", 1000},   {"readsFailed", 0},
            {"fileErrors", 0},                      {"hashFailed", 0},
            {"torrentErrors", 0},                   {"writeIoErrors", 0},
            {"readsOfMissingData", 0},              {"redownloadedPieces", 3},
            {"stagedBytesHighWater", 1000},         {"readBufferBytesHighWater", 1048576},
            {"readQueueHighWater", 16},             {"samples", 1000},
            {"sampleGapsOver100Ms", 2},             {"directoryWalks", 5},
            {"insufficientBudgetEvents", 0},        {"readsInsufficientBudget", 0},
            {"diskFullErrors", 0},                  {"parkedWritesHighWater", 4096},
            {"payloadUploaded", 1}};
}

// One row of the table: how the configuration and the records differ from a sound run, and which
// checks that should turn. Leaving out a trailing member keeps its default, as the minimal run
// does by giving only a name.
struct Case {
    std::string name;
    // The default applies only when the member is left out. A row that writes {} in this place
    // gets an empty function instead, which must not be called.
    std::function<void(GateConfiguration&)> configure = [](GateConfiguration&) {};
    // The parameters come in the order in which evaluate passes them. A row names those up to the
    // last one it needs and takes the rest with auto&..., so a new record is best added at the
    // end, where such rows still compile.
    std::function<void(json& statsA, json& statsB, json& log, json& report, json& seeks, json& jumps, json& pauses,
                       json& pins, json& recoveries, std::map<std::string, std::int64_t>& slow)>
        change = [](auto&...) {};
    // Lists only what the row is about. A check that exists but is not named here is expected to
    // be true, so a side effect on another check has to be listed as well.
    std::map<std::string, bool> expected; // checks looked at; others must pass
    std::set<std::string> absent;         // checks that must not exist
};

// Starts from a sound run, lets the row change the configuration first and the records second,
// then asks for the verdict. The records are built anew on each call, so rows cannot affect one
// another.
json evaluate(const Case& c, json* reportOut = nullptr)
{
    GateConfiguration configuration;
    configuration.budget = budget;
    // Turned off so that the HTTP check exists only in the rows that ask for it; the minimal run
    // counts on its absence.
    configuration.httpVerify = false;
    // A row with {} for this member holds an empty function, and calling that would throw
    // std::bad_function_call. The same holds for change below.
    if (c.configure)
        c.configure(configuration);
    // The second peer starts without counters, and a missing counter reads as zero. Follower rows
    // therefore add only the one counter that should fail.
    json statsA = soundStats(), statsB = json::object(), log = json::object();
    // A sound run needs an accepted end reason; with the key erased, playbackReachedEnd is false.
    json report = {{"playbackEndReason", "playback ended"}};
    json seeks = json::array(), jumps = json::array(), pauses = json::array(), pins = json::array(),
         recoveries = json::array();
    std::map<std::string, std::int64_t> slow{{"bytes", 0}, {"mismatches", 0}};
    if (c.change)
        c.change(statsA, statsB, log, report, seeks, jumps, pauses, pins, recoveries, slow);
    if (reportOut)
        *reportOut = report;
    return GateChecks::evaluate(
        {configuration, statsA, statsB, log, report, seeks, jumps, pauses, pins, recoveries, slow});
}

// The checks that exist without any plan, follower, HTTP verification or response buffer
// statistic. A check that depends on one of these belongs in the absent list of the row without
// plans instead.
const std::set<std::string> alwaysPresent = {
    "playbackReachedEnd",          "sessionDirAllocatedMaxWithinBudget", "allocatedHighWaterAtBoundariesWithinBudget",
    "reservedHighWaterWithinLimit", "committedHighWaterWithinHeadroom",  "neverHeldWholeMovie",
    "noWrongBytes",                 "noReadFailures",                     "engineNeverReadMissingData",
    "redownloadedAfterEviction",    "backwardSeeksConfirmed",             "stagingWithin64MiB",
    "readBuffersBounded",           "sampledEvery100ms",                  "noInsufficientBudget",
    "noDiskFull",                   "pendingWorkBounded"};

TEST(GateChecks, MinimalRunHasSeventeenChecksAllPassing)
{
    const json checks = evaluate({"minimal"});
    std::set<std::string> names;
    for (const auto& [name, value] : checks.items()) {
        names.insert(name);
        EXPECT_TRUE(value.get<bool>()) << name;
    }
    // Compares the whole set, so a new unconditional check fails here until its name is added
    // above. A check that vanishes fails too, even though all the remaining ones are true.
    EXPECT_EQ(names, alwaysPresent);
    EXPECT_TRUE(GateChecks::checkFailures(checks).empty());
}

TEST(GateChecks, Table)
{
    using S = std::map<std::string, std::int64_t>;
    // Builds a change that overwrites one counter of the first peer and ignores the other records.
    // The key is kept as a pointer, which is fine for the string literals passed here.
    const auto stat = [](const char* key, json value) {
        return [key, value](json& a, auto&...) { a[key] = value; };
    };
    // The first rows decide whether a check exists. The response buffer check needs an integer
    // statistic: 1048576 passes, 1048577 fails, and the string "1" gives no check at all instead
    // of a failed one. With a follower, the second peer's counters count too: its wrong bytes fail
    // both noWrongBytes and peerBNoCorruption, while its hash failure fails only the latter.
    const std::vector<Case> cases = {
        // Which checks exist.
        {"response buffers with the statistic",
         {},
         [](json&, json&, json& log, auto&...) { log = {{"statistics", {{"maxInFlightBufferedBytes", 1048576}}}}; },
         {{"responseBuffersBounded", true}}},
        {"response buffers over the limit",
         {},
         [](json&, json&, json& log, auto&...) { log = {{"statistics", {{"maxInFlightBufferedBytes", 1048577}}}}; },
         {{"responseBuffersBounded", false}}},
        {"response buffers statistic not an integer",
         {},
         [](json&, json&, json& log, auto&...) { log = {{"statistics", {{"maxInFlightBufferedBytes", "1"}}}}; },
         {},
         {"responseBuffersBounded"}},
        {"follower checks", [](GateConfiguration& c) { c.follower = true; }, {},
         {{"uploadedWhileEvicting", true}, {"peerBNoCorruption", true}}},
        {"follower without uploads", [](GateConfiguration& c) { c.follower = true; }, stat("payloadUploaded", 0),
         {{"uploadedWhileEvicting", false}}},
        {"follower corrupted", [](GateConfiguration& c) { c.follower = true; },
         [](json&, json& b, auto&...) { b["hashFailed"] = 1; }, {{"peerBNoCorruption", false}, {"noWrongBytes", true}}},
        {"follower wrong bytes fail noWrongBytes", [](GateConfiguration& c) { c.follower = true; },
         [](json&, json& b, auto&...) { b["wrongBytes"] = 1; }, {{"noWrongBytes", false}, {"peerBNoCorruption", false}}},
        {"no optional checks without plans", {}, {}, {},
         {"jumpsLanded", "evictedJumpsRedownloaded", "seekCountAtLeastMinimum", "pausesHeld", "pinsExecuted",
          "pressureClearedAfterPins", "pinnedLeasesHeldUntilRelease", "slowConsumerBytesMatch",
          "uploadedWhileEvicting", "peerBNoCorruption", "httpBytesMatchFixture", "responseBuffersBounded"}},

        // Budget boundaries.
        {"allocated max at the budget", {}, stat("sessionDirAllocatedMax", budget),
         {{"sessionDirAllocatedMaxWithinBudget", true}}},
        {"allocated max over the budget", {}, stat("sessionDirAllocatedMax", budget + 1),
         {{"sessionDirAllocatedMaxWithinBudget", false}, {"neverHeldWholeMovie", false}}},
        {"allocated max zero", {}, stat("sessionDirAllocatedMax", 0),
         {{"sessionDirAllocatedMaxWithinBudget", false}}},
        {"boundary over budget counted", {}, stat("allocationBoundaryOverBudget", 1),
         {{"allocatedHighWaterAtBoundariesWithinBudget", false}}},
        {"reserved above the limit", {}, stat("reservedHighWater", 201), {{"reservedHighWaterWithinLimit", false}}},
        {"committed at the headroom", {}, stat("committedHighWater", 510027367),
         {{"committedHighWaterWithinHeadroom", true}}},
        {"committed past the headroom", {}, stat("committedHighWater", 510027368),
         {{"committedHighWaterWithinHeadroom", false}}},
        {"reservation overrun", {}, stat("reservationOverruns", 1), {{"committedHighWaterWithinHeadroom", false}}},

        // The whole-movie rule.
        {"held the whole movie", {},
         [](json& a, auto&...) {
             // Holding all 1000 of 1000 bytes breaks the rule although this is far below the
             // budget. The next row holds 999 and passes, so for a small file a single missing
             // byte is enough.
             a["totalSize"] = 1000;
             a["sessionDirAllocatedMax"] = 1000;
         },
         {{"neverHeldWholeMovie", false}}},
        {"small file held in part", {},
         [](json& a, auto&...) {
             a["totalSize"] = 1000;
             a["sessionDirAllocatedMax"] = 999;
         },
         {{"neverHeldWholeMovie", true}}},
        {"large file, a quarter held", {},
         [](json& a, auto&...) {
             // At four budgets the stricter rule applies: the amount held must be less than a
             // quarter of the file. Here a quarter is exactly the budget, and equal is not less.
             a["totalSize"] = 4 * budget;
             a["sessionDirAllocatedMax"] = budget; // not under T/4
         },
         {{"neverHeldWholeMovie", false}}},
        {"large file, a quarter minus one", {},
         [](json& a, auto&...) {
             // Four more bytes raise the quarter to budget + 1, so holding exactly the budget is
             // now one byte under it.
             a["totalSize"] = 4 * budget + 4;
             a["sessionDirAllocatedMax"] = budget;
         },
         {{"neverHeldWholeMovie", true}}},
        {"no evictions", {}, stat("evictions", 0), {{"neverHeldWholeMovie", false}}},
        {"no evictions with a damaged index expected",
         [](GateConfiguration& c) { c.expectDamagedIndex = true; }, stat("evictions", 0),
         {{"neverHeldWholeMovie", true}}},

        // Engine counters.
        {"wrong bytes", {}, stat("wrongBytes", 1), {{"noWrongBytes", false}}},
        {"nothing verified", {}, stat("bytesVerifiedAgainstSource", 0), {{"noWrongBytes", false}}},
        {"hash failure", {}, stat("hashFailed", 1), {{"noReadFailures", false}}},
        {"write error", {}, stat("writeIoErrors", 2), {{"noReadFailures", false}}},
        {"missing data read", {}, stat("readsOfMissingData", 1), {{"engineNeverReadMissingData", false}}},
        {"no redownload", {}, stat("redownloadedPieces", 0), {{"redownloadedAfterEviction", false}}},
        {"no redownload, jumps without e", [](GateConfiguration& c) { c.jumps = {{0.5, 1, false}}; },
         stat("redownloadedPieces", 0),
         {{"redownloadedAfterEviction", true}, {"jumpsLanded", false}, {"evictedJumpsRedownloaded", true}}},
        {"no redownload, a jump with e", [](GateConfiguration& c) { c.jumps = {{0.5, 1, true}}; },
         stat("redownloadedPieces", 0),
         {{"redownloadedAfterEviction", false}, {"jumpsLanded", false}, {"evictedJumpsRedownloaded", false}}},
        {"staging at 64 MiB", {}, stat("stagedBytesHighWater", 67108864),
         {{"stagingWithin64MiB", true}, {"pendingWorkBounded", true}}},
        {"staging over 64 MiB", {}, stat("stagedBytesHighWater", 67108865),
         {{"stagingWithin64MiB", false}, {"pendingWorkBounded", false}}},
        {"read buffer over 1 MiB", {}, stat("readBufferBytesHighWater", 1048577), {{"readBuffersBounded", false}}},
        {"read queue over 16", {}, stat("readQueueHighWater", 17), {{"readBuffersBounded", false}}},
        {"parked writes over 4096", {}, stat("parkedWritesHighWater", 4097), {{"pendingWorkBounded", false}}},
        {"insufficient budget read", {}, stat("readsInsufficientBudget", 1), {{"noInsufficientBudget", false}}},
        {"disk full", {}, stat("diskFullErrors", 1), {{"noDiskFull", false}}},

        // Sampling ratio: the playback snapshot wins over statsA.
        {"sampling at the ratio", {},
         [](json&, json&, json&, json& report, auto&...) {
             // The ratio allows one gap in 500 samples, so 2 gaps need at least 1000 samples.
             report["playbackStats"] = {{"samples", 1000}, {"sampleGapsOver100Ms", 2}};
         },
         {{"sampledEvery100ms", true}}},
        {"sampling below the ratio", {},
         [](json&, json&, json&, json& report, auto&...) {
             // With 999 samples the 2 gaps are too many. The first peer still has its sound 1000,
             // so the failure shows that the playback snapshot is the one being used.
             report["playbackStats"] = {{"samples", 999}, {"sampleGapsOver100Ms", 2}};
         },
         {{"sampledEvery100ms", false}}},
        {"playback stats not an object: statsA", {},
         [](json& a, json&, json&, json& report, auto&...) {
             // A snapshot that is not an object is passed over. Zero samples in the first peer's
             // counters then make the check fail, which shows that the fallback was read.
             report["playbackStats"] = "x";
             a["samples"] = 0;
         },
         {{"sampledEvery100ms", false}}},
        {"no directory walks", {}, stat("directoryWalks", 0), {{"sampledEvery100ms", false}}},

        // How playback ended.
        {"stopped early counts as reached", [](GateConfiguration& c) { c.stopAt = 0.5; },
         [](json&, json&, json&, json& report, auto&...) { report["playbackEndReason"] = "stopped at 0.5"; },
         {{"playbackReachedEnd", true}}},
        {"other reason", {},
         [](json&, json&, json&, json& report, auto&...) { report["playbackEndReason"] = "stalled"; },
         {{"playbackReachedEnd", false}}},
        {"reason missing", {}, [](json&, json&, json&, json& report, auto&...) { report.erase("playbackEndReason"); },
         {{"playbackReachedEnd", false}}},
        {"reason of the wrong kind", {},
         [](json&, json&, json&, json& report, auto&...) { report["playbackEndReason"] = 1; },
         {{"playbackReachedEnd", false}}},
        {"damaged index refused when expected", [](GateConfiguration& c) { c.expectDamagedIndex = true; },
         [](json&, json&, json&, json& report, auto&...) { report["playbackEndReason"] = "damaged index refused"; },
         {{"playbackReachedEnd", true}}},
        {"damaged index refused unexpected", {},
         [](json&, json&, json&, json& report, auto&...) { report["playbackEndReason"] = "damaged index refused"; },
         {{"playbackReachedEnd", false}}},

        // Jumps.
        {"jumps finished, all reported", [](GateConfiguration& c) { c.jumps = {{0.2, 1, true}, {0.6, 1, false}}; },
         [](json&, json&, json&, json& report, json&, json& jumps, auto&...) {
             // This end reason is accepted because each of the two planned jumps has a report. The
             // second jump is planned with false as its last value, so its report needs no
             // redownloadConfirmed.
             report["playbackEndReason"] = "jumps finished";
             jumps = json::array({{{"landed", true}, {"redownloadConfirmed", true}}, {{"landed", true}}});
         },
         {{"playbackReachedEnd", true}, {"jumpsLanded", true}, {"evictedJumpsRedownloaded", true}}},
        {"jumps finished, one report missing", [](GateConfiguration& c) { c.jumps = {{0.2, 1, false}, {0.6, 1, false}}; },
         [](json&, json&, json&, json& report, json&, json& jumps, auto&...) {
             // One report for two planned jumps fails twice: the end reason no longer counts as
             // reached, and the missing jump cannot have landed.
             report["playbackEndReason"] = "jumps finished";
             jumps = json::array({{{"landed", true}}});
         },
         {{"playbackReachedEnd", false}, {"jumpsLanded", false}}},
        {"a jump landed as a number", [](GateConfiguration& c) { c.jumps = {{0.2, 1, false}}; },
         [](json&, json&, json&, json&, json&, json& jumps, auto&...) { jumps = json::array({{{"landed", 1}}}); },
         {{"jumpsLanded", false}, {"evictedJumpsRedownloaded", true}}},
        {"an unconfirmed redownload", [](GateConfiguration& c) { c.jumps = {{0.2, 1, true}}; },
         [](json&, json&, json&, json&, json&, json& jumps, auto&...) {
             // The jump itself landed, so only the redownload check turns false. The row after
             // this one leaves the key out altogether, with the same result.
             jumps = json::array({{{"landed", true}, {"redownloadConfirmed", false}}});
         },
         {{"evictedJumpsRedownloaded", false}}},
        {"confirmation entries fewer than e-jumps", [](GateConfiguration& c) { c.jumps = {{0.2, 1, true}}; },
         [](json&, json&, json&, json&, json&, json& jumps, auto&...) { jumps = json::array({{{"landed", true}}}); },
         {{"evictedJumpsRedownloaded", false}}},

        // Seeks.
        {"seeks confirmed", [](GateConfiguration& c) { c.seeks = {{0.8, 0.2, 5}}; c.minSeeks = 2; },
         [](json&, json&, json&, json&, json& seeks, auto&...) {
             // Reports are told apart by name: the forward one carries no confirmation and none is
             // asked of it. The two entries also meet the minimum of 2 exactly.
             seeks = json::array({{{"name", "backward"}, {"redownloadConfirmed", true}}, {{"name", "forward"}}});
         },
         {{"backwardSeeksConfirmed", true}, {"seekCountAtLeastMinimum", true}}},
        {"seek reports under the minimum", [](GateConfiguration& c) { c.seeks = {{0.8, 0.2, 5}}; c.minSeeks = 3; },
         [](json&, json&, json&, json&, json& seeks, auto&...) {
             // The same two reports against a minimum of 3: the count fails while the backward
             // confirmation still passes.
             seeks = json::array({{{"name", "backward"}, {"redownloadConfirmed", true}}, {{"name", "forward"}}});
         },
         {{"seekCountAtLeastMinimum", false}}},
        {"backward seek unconfirmed", [](GateConfiguration& c) { c.seeks = {{0.8, 0.2, 5}}; },
         [](json&, json&, json&, json&, json& seeks, auto&...) {
             // The confirmation must be the boolean true; the string "true" does not count.
             seeks = json::array({{{"name", "backward"}, {"redownloadConfirmed", "true"}}});
         },
         {{"backwardSeeksConfirmed", false}}},

        // Pauses and pins.
        {"pause held", [](GateConfiguration& c) { c.pauses = {{0.5, 20}}; },
         [](json&, json&, json&, json&, json&, json&, json& pauses, auto&...) {
             pauses = json::array({{{"downloadStopped", true}}});
         },
         {{"pausesHeld", true}}},
        {"pause not held", [](GateConfiguration& c) { c.pauses = {{0.5, 20}}; },
         [](json&, json&, json&, json&, json&, json&, json& pauses, auto&...) {
             pauses = json::array({{{"downloadStopped", false}}});
         },
         {{"pausesHeld", false}}},
        {"pause report missing", [](GateConfiguration& c) { c.pauses = {{0.5, 20}, {0.6, 5}}; },
         [](json&, json&, json&, json&, json&, json&, json& pauses, auto&...) {
             // The one report is good, but two pauses were planned, so the check also compares the
             // number of reports with the plan.
             pauses = json::array({{{"downloadStopped", true}}});
         },
         {{"pausesHeld", false}}},
        {"pins executed and recovered", [](GateConfiguration& c) { c.pins = {{0.3, 4, 10}}; },
         [](json&, json&, json&, json&, json&, json&, json&, json& pins, json& recoveries, auto&) {
             // Three checks come from two records: the pin report gives the pieces pinned and the
             // leases still active at release, and the recovery report says whether the pressure
             // cleared afterwards.
             pins = json::array({{{"pinnedPieces", 4}, {"leasesActiveAtRelease", 4}}});
             recoveries = json::array({{{"recovered", true}}});
         },
         {{"pinsExecuted", true}, {"pressureClearedAfterPins", true}, {"pinnedLeasesHeldUntilRelease", true}}},
        {"pin with leases under the pinned count", [](GateConfiguration& c) { c.pins = {{0.3, 4, 10}}; },
         [](json&, json&, json&, json&, json&, json&, json&, json& pins, json& recoveries, auto&) {
             // With 3 active leases for 4 pinned pieces, one was lost before the release. The pin
             // still counts as executed, because that check asks only whether pieces were pinned.
             pins = json::array({{{"pinnedPieces", 4}, {"leasesActiveAtRelease", 3}}});
             recoveries = json::array({{{"recovered", false}}});
         },
         {{"pinsExecuted", true}, {"pressureClearedAfterPins", false}, {"pinnedLeasesHeldUntilRelease", false}}},
        {"pin with nothing pinned and entries of other kinds", [](GateConfiguration& c) { c.pins = {{0.3, 4, 10}}; },
         [](json&, json&, json&, json&, json&, json&, json&, json& pins, json&, auto&) {
             // Neither entry is an integer, so both read as 0, unlike in GateChecks::num, which
             // accepts a floating-point number. Nothing was pinned, so the pin was not executed,
             // yet 0 leases for 0 pieces still satisfies the lease check. With no recovery report,
             // the pressure check fails.
             pins = json::array({{{"pinnedPieces", 2.0}, {"leasesActiveAtRelease", "9"}}});
         },
         {{"pinsExecuted", false}, {"pressureClearedAfterPins", false}, {"pinnedLeasesHeldUntilRelease", true}}},

        // Slow consumer and HTTP.
        {"slow consumer read", [](GateConfiguration& c) { c.slowConsumer = GateSlowConsumerPlan{64, 0.5}; },
         [](json&, json&, json&, json&, json&, json&, json&, json&, json&, S& slow) { slow["bytes"] = 16384; },
         {{"slowConsumerBytesMatch", true}}},
        {"slow consumer mismatch", [](GateConfiguration& c) { c.slowConsumer = GateSlowConsumerPlan{64, 0.5}; },
         [](json&, json&, json&, json&, json&, json&, json&, json&, json&, S& slow) {
             // Bytes were read, so the single mismatch alone causes the failure. The row after
             // this one shows the other half of the rule: no mismatches but no bytes read fails as
             // well.
             slow["bytes"] = 16384;
             slow["mismatches"] = 1;
         },
         {{"slowConsumerBytesMatch", false}}},
        {"slow consumer read nothing", [](GateConfiguration& c) { c.slowConsumer = GateSlowConsumerPlan{64, 0.5}; },
         {}, {{"slowConsumerBytesMatch", false}}},
        {"http without digest", [](GateConfiguration& c) { c.httpVerify = true; },
         [](json&, json&, json&, json& report, auto&...) { report["httpSpotCheckFailures"] = 0; },
         {{"httpBytesMatchFixture", true}}},
        {"http spot failure", [](GateConfiguration& c) { c.httpVerify = true; },
         [](json&, json&, json&, json& report, auto&...) { report["httpSpotCheckFailures"] = 1; },
         {{"httpBytesMatchFixture", false}}},
        {"http spot entry missing", [](GateConfiguration& c) { c.httpVerify = true; }, {},
         {{"httpBytesMatchFixture", false}}},
        {"http digest upper-case expected", [](GateConfiguration& c) {
             // The configured digest may be written in upper case; its letter case does not matter
             // in the comparison.
             c.httpVerify = true;
             c.sha256 = "ABCDEF";
         },
         [](json&, json&, json&, json& report, auto&...) {
             // The failure count must be present and zero even when a digest is compared, since a
             // report without this entry fails. The full-file digest matters only when the
             // configuration names one.
             report["httpSpotCheckFailures"] = 0;
             report["httpFullFile"] = {{"sha256", "abcdef"}};
         },
         {{"httpBytesMatchFixture", true}}},
        {"http digest differs", [](GateConfiguration& c) {
             c.httpVerify = true;
             c.sha256 = "abcdef";
         },
         [](json&, json&, json&, json& report, auto&...) {
             report["httpSpotCheckFailures"] = 0;
             // Differs from the configured digest only in its last digit, and the spot checks are
             // clean, so the digest comparison alone decides.
             report["httpFullFile"] = {{"sha256", "abcde0"}};
         },
         {{"httpBytesMatchFixture", false}}},
    };
    for (const Case& c : cases) {
        // Adds the row's name to each failure message, since all rows share the same assertion
        // lines.
        SCOPED_TRACE(c.name);
        const json checks = evaluate(c);
        for (const auto& [name, value] : checks.items()) {
            const auto expected = c.expected.find(name);
            // A check that the row does not list falls back to true, which catches a change that
            // breaks an unrelated check.
            EXPECT_EQ(value.get<bool>(), expected == c.expected.end() ? true : expected->second) << name;
        }
        // The loop above sees only checks that exist. Without this one, an expected check that was
        // never created would go unnoticed.
        for (const auto& [name, value] : c.expected)
            EXPECT_TRUE(checks.contains(name)) << name;
        for (const auto& name : c.absent)
            EXPECT_FALSE(checks.contains(name)) << name;
    }
}

// Counters come from parsed JSON, so a value may be missing or of another kind. Reading one must
// give a usable std::int64_t in each of these cases instead of throwing.
TEST(GateChecks, NumReadsNumbersOnly)
{
    const json stats = {{"i", -5}, {"u", 18446744073709551615ULL}, {"f", -2.9}, {"big", 1e30}, {"t", true},
                        {"s", "7"}, {"n", nullptr}};
    EXPECT_EQ(GateChecks::num(stats, "i"), -5);
    // The largest unsigned value does not fit std::int64_t and is clamped to the maximum; a plain
    // conversion would give -1. The 1e30 below is clamped in the same way.
    EXPECT_EQ(GateChecks::num(stats, "u"), std::numeric_limits<std::int64_t>::max());
    // The fraction is cut off toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(GateChecks::num(stats, "f"), -2);
    EXPECT_EQ(GateChecks::num(stats, "big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(GateChecks::num(stats, "t"), 1);
    // A string is not parsed even when it holds digits; it reads as 0, like null and a missing
    // key.
    EXPECT_EQ(GateChecks::num(stats, "s"), 0);
    EXPECT_EQ(GateChecks::num(stats, "n"), 0);
    EXPECT_EQ(GateChecks::num(stats, "missing"), 0);
    // Valid JSON that is not an object and text that does not parse both give an empty object, so
    // later lookups find no counters.
    EXPECT_EQ(GateChecks::parseStats("[1]"), json::object());
    EXPECT_EQ(GateChecks::parseStats("{"), json::object());
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(GateChecks::parseStats(R"({"a":1})"), (json{{"a", 1}}));
}

TEST(GateChecks, VerdictLine)
{
    EXPECT_EQ(GateChecks::verdictLine({}), "PASS");
    EXPECT_EQ(GateChecks::verdictLine({"player error"}), R"(FAIL: ["player error"])");
    // Quotes, backslashes and control characters are escaped as in JSON. The newline becomes the
    // two characters \n, which keeps the verdict on a single line whatever a reason contains.
    EXPECT_EQ(GateChecks::verdictLine({"a \"quoted\" \\ text", "line\nbreak\x01"}),
              R"(FAIL: ["a \"quoted\" \\ text", "line\nbreak\u0001"])");
    // Only the boolean true passes, so the number 1 is reported as a failure. The failures follow
    // the sorted order of the object's keys, not the order in which they are written here.
    EXPECT_EQ(GateChecks::checkFailures({{"b", false}, {"a", true}, {"c", 1}}),
              (std::vector<std::string>{"check failed: b", "check failed: c"}));
}

TEST(GateChecks, ReportKeysSortedAtEveryLevel)
{
    // The keys are out of order at the top, in a nested object and in an object inside an array,
    // so sorting only the top level would not be enough.
    const json report = {{"zeta", 1}, {"alpha", {{"y", 1}, {"b", 2}}}, {"mid", json::array({{{"k", 1}, {"c", 2}}})}};
    const std::string text = HarnessOutput::reportText(report);
    // Compares positions in the text, which leaves the test independent of indentation. The exact
    // layout is pinned by the ReportText test.
    EXPECT_LT(text.find("\"alpha\""), text.find("\"mid\""));
    EXPECT_LT(text.find("\"mid\""), text.find("\"zeta\""));
    EXPECT_LT(text.find("\"b\""), text.find("\"y\""));
    EXPECT_LT(text.find("\"c\""), text.find("\"k\""));
}

} // namespace
