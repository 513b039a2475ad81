/*
 * Judges a finished gate run from its numbers and records. The engine's text goes through
 * parseStats, evaluate turns the counters, reports and configuration into an object of named
 * booleans, checkFailures lists those that are not true, and verdictLine makes one line of the
 * list. Nothing here throws on malformed statistics text: it becomes an empty object whose
 * counters read as 0. Checks that depend on an option are added only when it is configured, so an
 * absent name is not a failure.
 */
#include "Harness/GateChecks.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace GateChecks {

namespace {

// Strict on purpose of the checks: a number 1, a text "true", an absent key or a value that is no
// object all count as not true, so an incomplete record cannot pass.
bool isTrue(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// An integer entry (not a fraction), or nothing.
std::optional<std::int64_t> integerEntry(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    // Asked first because the library also reports unsigned numbers as integers. Values beyond the
    // signed range are held at the maximum; wrapped to a negative number they would slip under
    // every upper limit.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    return std::nullopt;
}

// Only arrays have entries here. The library's size() would give 1 for a plain number and the
// member count for an object.
std::size_t count(const nlohmann::json& list) { return list.is_array() ? list.size() : 0; }

// Lets the loops below run over any value: what is not an array is replaced by an empty one. That
// one is static, so the returned reference stays valid.
const nlohmann::json& items(const nlohmann::json& list)
{
    static const nlohmann::json empty = nlohmann::json::array();
    return list.is_array() ? list : empty;
}

} // namespace

nlohmann::json parseStats(const std::string& text)
{
    // The false argument turns parse exceptions off; a text that does not parse then yields a
    // discarded value, which is caught below.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return nlohmann::json::object();
    return parsed;
}

std::int64_t num(const nlohmann::json& stats, std::string_view key)
{
    if (!stats.is_object())
        return 0;
    const auto found = stats.find(key);
    if (found == stats.end())
        return 0;
    if (found->is_boolean())
        return found->get<bool>() ? 1 : 0;
    if (found->is_number_unsigned() || found->is_number_integer())
        return integerEntry(stats, std::string(key).c_str()).value_or(0);
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // NaN and out-of-range values are sorted out before the cast, since converting them to an
        // integer is undefined behaviour. The upper bound is 2^63 itself, because the largest
        // 64-bit integer has no exact double. In range, -2.9 becomes -2.
        if (std::isnan(value))
            return 0;
        if (value >= 9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::max();
        if (value <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(value));
    }
    return 0;
}

// Builds the checks one after another; A reads the leader's counters and B the follower's. Without
// a follower B gives 0 throughout, so the conditions on B in the shared checks hold by themselves.
nlohmann::json evaluate(const Inputs& in)
{
    const GateConfiguration& c = in.configuration;
    const auto A = [&in](const char* key) { return num(in.statsA, key); };
    const auto B = [&in](const char* key) { return num(in.statsB, key); };
    const std::int64_t budget = c.budget;
    const bool jumpsConfigured = !c.jumps.empty();
    nlohmann::json checks = nlohmann::json::object();

    // How the playback part ended.
    {
        const auto reason = in.report.is_object() && in.report.contains("playbackEndReason") &&
                                    in.report["playbackEndReason"].is_string()
                                ? std::optional<std::string>(in.report["playbackEndReason"].get<std::string>())
                                : std::nullopt;
        // A configured stop time is enough by itself. Otherwise the recorded reason decides, and
        // finished jumps count only if there are as many jump reports as planned jumps.
        bool reached = c.stopAt.has_value();
        if (reason == "playback ended")
            reached = true;
        if (reason == "jumps finished" && count(in.jumpReports) == c.jumps.size())
            reached = true;
        if (reason == "damaged index refused" && c.expectDamagedIndex)
            reached = true;
        checks["playbackReachedEnd"] = reached;
    }

    // An absent counter reads as 0 and would meet any upper limit, so the peak must also be above
    // 0 to show that it was measured.
    checks["sessionDirAllocatedMaxWithinBudget"] =
        A("sessionDirAllocatedMax") > 0 && A("sessionDirAllocatedMax") <= budget;
    checks["allocatedHighWaterAtBoundariesWithinBudget"] =
        A("allocatedHighWaterAtBoundaries") <= budget && A("allocationBoundaryOverBudget") == 0;
    checks["reservedHighWaterWithinLimit"] = A("reservedHighWater") <= A("reservableLimit");
    // A twentieth of the budget stays free, by integer division: a budget of 1048576 allows
    // 1048576 - 52428 = 996148 committed bytes.
    checks["committedHighWaterWithinHeadroom"] =
        A("committedHighWater") <= budget - budget / 20 && A("reservationOverruns") == 0;
    {
        const std::int64_t m = A("sessionDirAllocatedMax");
        const std::int64_t t = A("totalSize");
        // Normally the peak must stay under a quarter of the movie. For a movie shorter than four
        // budgets that quarter is less than the budget, so the peak need only stay within the
        // budget and below the full size: with budget 100 and size 300, a peak of 90 passes
        // although the quarter is 75. The 128-bit product keeps budget * 4 from overflowing.
        const bool small = static_cast<__int128>(t) < static_cast<__int128>(budget) * 4 && m <= budget && m < t;
        checks["neverHeldWholeMovie"] = (small || m < t / 4) && (A("evictions") > 0 || c.expectDamagedIndex);
    }
    if (jumpsConfigured) {
        bool landed = count(in.jumpReports) == c.jumps.size();
        std::size_t confirmedEntries = 0;
        bool confirmedAll = true;
        for (const auto& jump : items(in.jumpReports)) {
            landed = landed && isTrue(jump, "landed");
            // Only jumps that carry this entry are counted. The number must equal that of the
            // planned jumps marked mustBeEvicted, and each entry must be true: with two of three
            // jumps marked, exactly two confirmations are needed.
            if (jump.is_object() && jump.contains("redownloadConfirmed")) {
                ++confirmedEntries;
                confirmedAll = confirmedAll && isTrue(jump, "redownloadConfirmed");
            }
        }
        std::size_t mustBeEvicted = 0;
        for (const auto& plan : c.jumps)
            mustBeEvicted += plan.mustBeEvicted ? 1 : 0;
        checks["jumpsLanded"] = landed;
        checks["evictedJumpsRedownloaded"] = confirmedAll && confirmedEntries == mustBeEvicted;
    }
    // Zero wrong bytes means nothing if nothing was compared, hence the last condition.
    checks["noWrongBytes"] = A("wrongBytes") == 0 && B("wrongBytes") == 0 && A("bytesVerifiedAgainstSource") > 0;
    checks["noReadFailures"] = A("readsFailed") == 0 && A("fileErrors") == 0 && A("hashFailed") == 0 &&
                               A("torrentErrors") == 0 && A("writeIoErrors") == 0;
    checks["engineNeverReadMissingData"] = A("readsOfMissingData") == 0;
    {
        bool noneMustBeEvicted = true;
        for (const auto& plan : c.jumps)
            noneMustBeEvicted = noneMustBeEvicted && !plan.mustBeEvicted;
        // A run need not download anything again if a damaged index was expected, or if it had
        // jumps and none of them called for an evicted target.
        checks["redownloadedAfterEviction"] =
            A("redownloadedPieces") > 0 || c.expectDamagedIndex || (jumpsConfigured && noneMustBeEvicted);
    }
    {
        std::size_t confirmed = 0;
        // Reports under other names are skipped, so each planned seek has to yield exactly one
        // confirmed backward report.
        for (const auto& seek : items(in.seekReports))
            if (seek.is_object() && seek.value("name", nlohmann::json()) == "backward" &&
                isTrue(seek, "redownloadConfirmed"))
                ++confirmed;
        checks["backwardSeeksConfirmed"] = c.seeks.empty() || confirmed == c.seeks.size();
    }
    checks["stagingWithin64MiB"] = A("stagedBytesHighWater") <= 67108864;
    checks["readBuffersBounded"] = A("readBufferBytesHighWater") <= 1048576 && A("readQueueHighWater") <= 16;
    {
        // The sample counts come from the statistics stored for the playback part when the report
        // has them, otherwise from the leader's final ones. The directory walks are always taken
        // from the latter.
        const bool hasPlayback = in.report.is_object() && in.report.contains("playbackStats") &&
                                 in.report["playbackStats"].is_object();
        const nlohmann::json& s = hasPlayback ? in.report["playbackStats"] : in.statsA;
        const std::int64_t samples = num(s, "samples");
        const std::int64_t gaps = num(s, "sampleGapsOver100Ms");
        // Allows one gap for every 500 samples: 1000 samples tolerate two gaps, and a third needs
        // at least 1500.
        checks["sampledEvery100ms"] = samples > 0 &&
                                      static_cast<__int128>(samples) >= static_cast<__int128>(gaps) * 500 &&
                                      A("directoryWalks") > 0;
    }
    if (in.requestLog.is_object() && in.requestLog.contains("statistics")) {
        // The check is added only if the server's log holds this number as an integer; without a
        // log the name does not appear at all.
        if (const auto buffered = integerEntry(in.requestLog["statistics"], "maxInFlightBufferedBytes"))
            checks["responseBuffersBounded"] = *buffered <= 1048576;
    }
    if (!c.seeks.empty())
        checks["seekCountAtLeastMinimum"] = static_cast<std::int64_t>(count(in.seekReports)) >= c.minSeeks;
    if (!c.pauses.empty()) {
        bool held = count(in.pauseReports) == c.pauses.size();
        for (const auto& pause : items(in.pauseReports))
            held = held && isTrue(pause, "downloadStopped");
        checks["pausesHeld"] = held;
    }
    if (!c.pins.empty()) {
        bool executed = count(in.pinReports) == c.pins.size();
        bool leases = true;
        for (const auto& pin : items(in.pinReports)) {
            // An absent count fails the check just as zero does. At the release at least as many
            // leases must be active as pieces were pinned, so 12 pinned with 11 leases fails.
            const std::int64_t pinned = integerEntry(pin, "pinnedPieces").value_or(0);
            executed = executed && integerEntry(pin, "pinnedPieces").has_value() && pinned > 0;
            leases = leases && integerEntry(pin, "leasesActiveAtRelease").value_or(0) >= pinned;
        }
        bool recovered = count(in.pinRecoveries) == c.pins.size();
        for (const auto& record : items(in.pinRecoveries))
            recovered = recovered && isTrue(record, "recovered");
        checks["pinsExecuted"] = executed;
        checks["pressureClearedAfterPins"] = recovered;
        checks["pinnedLeasesHeldUntilRelease"] = leases;
    }
    checks["noInsufficientBudget"] = A("insufficientBudgetEvents") == 0 && A("readsInsufficientBudget") == 0;
    checks["noDiskFull"] = A("diskFullErrors") == 0;
    checks["pendingWorkBounded"] = A("parkedWritesHighWater") <= 4096 && A("stagedBytesHighWater") <= 67108864;
    if (c.slowConsumer) {
        // Looked up with find because the map is const. Without an entry for bytes the check
        // fails, while an absent mismatch entry counts as no mismatches.
        const auto bytes = in.slowConsumer.find("bytes");
        const auto mismatches = in.slowConsumer.find("mismatches");
        checks["slowConsumerBytesMatch"] = bytes != in.slowConsumer.end() && bytes->second > 0 &&
                                           (mismatches == in.slowConsumer.end() || mismatches->second == 0);
    }
    if (c.follower) {
        checks["uploadedWhileEvicting"] = A("payloadUploaded") > 0;
        checks["peerBNoCorruption"] = B("hashFailed") == 0 && B("wrongBytes") == 0 && B("fileErrors") == 0;
    }
    if (c.httpVerify) {
        // Compared as an optional, unlike num: if the entry was never written the check fails
        // instead of reading as zero failures.
        bool matches = integerEntry(in.report, "httpSpotCheckFailures") == std::optional<std::int64_t>(0);
        if (c.sha256) {
            // Only the configured digest is lowercased, so upper-case input is accepted; the one
            // in the report is compared as it stands.
            std::string expected = *c.sha256;
            for (char& ch : expected)
                if (ch >= 'A' && ch <= 'Z')
                    ch = static_cast<char>(ch - 'A' + 'a');
            const bool hasDigest = in.report.is_object() && in.report.contains("httpFullFile") &&
                                   in.report["httpFullFile"].is_object() &&
                                   in.report["httpFullFile"].contains("sha256") &&
                                   in.report["httpFullFile"]["sha256"].is_string();
            matches = matches && hasDigest && in.report["httpFullFile"]["sha256"].get<std::string>() == expected;
        }
        checks["httpBytesMatchFixture"] = matches;
    }
    return checks;
}

std::vector<std::string> checkFailures(const nlohmann::json& checks)
{
    std::vector<std::string> failures;
    // Anything other than a boolean true is a failure, including a value of another type.
    for (const auto& [name, value] : checks.items())
        if (!(value.is_boolean() && value.get<bool>()))
            failures.push_back("check failed: " + name);
    return failures;
}

std::string verdictLine(const std::vector<std::string>& failures)
{
    if (failures.empty())
        return "PASS";
    std::string line = "FAIL: [";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += '"';
        // Read as unsigned, so bytes of 0x80 and above are not negative and do not fall under the
        // 0x20 test; UTF-8 text passes through unchanged.
        for (const unsigned char ch : failures[i]) {
            switch (ch) {
            case '"': line += "\\\""; break;
            case '\\': line += "\\\\"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '\t': line += "\\t"; break;
            default:
                if (ch < 0x20 || ch == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
                    line += escaped;
                } else {
                    line += static_cast<char>(ch);
                }
            }
        }
        line += '"';
    }
    line += ']';
    return line;
}

} // namespace GateChecks
