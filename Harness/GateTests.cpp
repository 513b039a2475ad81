// The tests of a gate run: the seek pair, the jump series, pauses and pins.

#include "Harness/GateHarness.h"

#include "Core/Async/CancellationError.h"
#include "Harness/GateSlowConsumer.h"
#include "Harness/HarnessArguments.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Kind = GateHarness::Phase::Kind;
using HarnessArguments::saturatingInt32;
using HarnessArguments::saturatingInt64;

const char* boolText(bool value) { return value ? "true" : "false"; }

// The clamp comes before the cast, so a negative number becomes no wait at all and a huge one
// cannot overflow the clock's integer count: -3 gives 0, and 1e12 gives 315360000 s.
Async::Clock::Duration seconds(double value)
{
    // Plans are finite (the parser refuses other numbers); far-off times
    // are capped at ten years.
    const double capped = std::clamp(value, 0.0, 315360000.0);
    return std::chrono::duration_cast<Async::Clock::Duration>(std::chrono::duration<double>(capped));
}

} // namespace

// Flips whichever state the player is in, so a second call undoes the first. The pause methods
// test isPlaying() before each call for that reason.
void GateHarness::togglePlayPause() { m_player.togglePlayPause(); }

// First half of a seek test: records where the player and the cache stand, puts that into
// m_current, enters the jumping phase and only then moves the player. phaseStep() fills in the
// landing and resume times, and finishSeek() turns the record into a report entry.
void GateHarness::beginSeek(const std::string& name, double fraction)
{
    // Without a streamer not even the phase changes, so the step that wanted the seek asks again
    // on the next tick.
    if (!m_streamer)
        return;
    // The saturating conversion keeps an oversized product within 32 bits. With a duration of
    // 6000000 ms and a fraction of 0.25 the target is 1500000 ms.
    const std::int32_t targetMs = saturatingInt32(static_cast<double>(m_player.durationMilliseconds()) * fraction);
    // The offset is approximate because it assumes that bytes are spread evenly over time: a
    // quarter of the duration is taken as a quarter of the file.
    const std::int64_t approxOffset = saturatingInt64(static_cast<double>(m_streamer->totalSize()) * fraction);
    SeekEvidence evidence;
    // The counters are running totals, so this snapshot must precede the seek; finishSeek()
    // subtracts it to get what the seek alone caused.
    evidence.statsBefore = stats(m_streamer);
    evidence.name = name;
    evidence.fromMs = m_player.timeMilliseconds();
    evidence.targetMs = targetMs;
    evidence.approxOffset = approxOffset;
    // Residency and eviction have to be read before the player moves, since the seek itself can
    // bring the target piece back.
    evidence.residentBefore = m_streamer->isResidentAtOffset(approxOffset);
    evidence.evictedBefore = m_streamer->wasEvictedAtOffset(approxOffset);
    evidence.requestedAt = m_clock.now();
    log(name + " seek from " + std::to_string(evidence.fromMs) + " ms to " + std::to_string(targetMs) +
        " ms (approx offset resident " + boolText(evidence.residentBefore) + ", evicted before " +
        boolText(evidence.evictedBefore) + ")");
    m_current = std::move(evidence);
    Phase next;
    next.kind = Kind::jumping;
    next.name = name;
    next.targetMs = targetMs;
    next.requestedAt = m_current->requestedAt;
    m_phase = next;
    m_player.seekToFraction(static_cast<float>(fraction));
}

// Second half of a seek test, called once playback has moved on from the landing point. It needs
// the record from beginSeek() and does nothing without it.
void GateHarness::finishSeek()
{
    if (!m_current || !m_streamer)
        return;
    // A reference into m_current, so the reset at the end must stay after the last use of `seek`.
    const SeekEvidence& seek = *m_current;
    const nlohmann::json after = stats(m_streamer);
    const auto delta = [&](const char* key) { return num(after, key) - num(seek.statsBefore, key); };
    const std::int64_t redownloaded = delta("redownloadedPieces");
    const std::int64_t demands = delta("demandsOnEvictedPieces");
    const std::int64_t downloaded = delta("payloadDownloaded");
    // A position of -1 stands for a landing or resume time that was not recorded.
    nlohmann::json entry = {{"name", seek.name},
                            {"fromMs", seek.fromMs},
                            {"targetMs", seek.targetMs},
                            {"jumpedToMs", seek.jumpedAtMs.value_or(-1)},
                            {"resumedAtMs", seek.resumedAtMs.value_or(-1)},
                            {"secondsToJump", seek.jumpSeconds},
                            {"secondsToResume", seek.resumeSeconds},
                            {"approxTargetOffset", seek.approxOffset},
                            {"targetResidentBefore", seek.residentBefore},
                            {"targetEvictedBefore", seek.evictedBefore},
                            {"demandsOnEvictedPieces", demands},
                            {"redownloadedPieces", redownloaded},
                            {"payloadDownloadedDuringSeek", downloaded},
                            {"sessionDirAllocatedAfter", num(after, "sessionDirAllocatedNow")}};
    // Just the backward seek has to prove a redownload. The target must have been evicted and not
    // resident beforehand, and during the seek there must be a demand on an evicted piece, a
    // redownloaded piece and at least 1 MiB of payload. One missing sign is enough to fail; a
    // forward seek is reported without a verdict.
    if (seek.name == "backward") {
        const bool confirmed = seek.evictedBefore && !seek.residentBefore && demands > 0 && redownloaded > 0 &&
                               downloaded >= 1048576;
        entry["redownloadConfirmed"] = confirmed;
        if (!confirmed)
            fail("backward seek did not show a redownload of evicted data");
    }
    m_seekReports.push_back(std::move(entry));
    m_current.reset();
}

// Starts jump `index` of the series. The baseline goes into m_jumpStart, which endJump() consumes,
// and the jumpLanding phase then waits for the position to come near the target.
void GateHarness::beginJump(std::size_t index)
{
    if (!m_streamer || index >= m_configuration.jumps.size())
        return;
    const JumpPlan& plan = m_configuration.jumps[index];
    // A configured duration wins over the player's. endJump() repeats this choice, so both work
    // out the same target: 0.5 of 7200000 ms is 3600000 ms.
    const std::int64_t durationMs = m_configuration.durationMs.value_or(m_player.durationMilliseconds());
    const std::int64_t targetMs = saturatingInt64(static_cast<double>(durationMs) * plan.fraction);
    const std::int64_t approxOffset = saturatingInt64(static_cast<double>(m_streamer->totalSize()) * plan.fraction);
    JumpStart start;
    start.stats = stats(m_streamer);
    // The number of pieces finished so far marks a place in the finish order; whatever stands
    // after it when the jump ends finished during the jump.
    start.finished = static_cast<std::int64_t>(m_streamer->finishOrder().size());
    start.http = httpRequestCount();
    start.evictedBefore = m_streamer->wasEvictedAtOffset(approxOffset);
    start.residentBefore = m_streamer->isResidentAtOffset(approxOffset);
    log("jump " + std::to_string(index) + " from " + std::to_string(m_player.timeMilliseconds()) + " ms to " +
        std::to_string(targetMs) + " ms (approx offset " + std::to_string(approxOffset) + ", resident " +
        boolText(start.residentBefore) + ", evicted " + boolText(start.evictedBefore) + ")");
    m_jumpStart = std::move(start);
    Phase next;
    next.kind = Kind::jumpLanding;
    next.index = index;
    next.targetMs = targetMs;
    next.requestedAt = m_clock.now();
    m_phase = next;
    m_player.seekTo(targetMs);
}

// Closes a jump, landed or not, and moves the series on. `requestedAt` is the time of the original
// jump request, so secondsToResume covers both the seek and the wait for playback to continue.
void GateHarness::endJump(std::size_t index, bool landed, TimePoint requestedAt)
{
    if (!m_streamer || !m_jumpStart || index >= m_configuration.jumps.size())
        return;
    const JumpPlan& plan = m_configuration.jumps[index];
    const JumpStart& start = *m_jumpStart;
    const nlohmann::json after = stats(m_streamer);
    const std::vector<std::int64_t> order = m_streamer->finishOrder();
    // Limits the starting place to the list's bounds, so that a list shorter than the baseline
    // gives zero pieces and not a wrapped-around count. With 5 finished before and 8 now, the loop
    // covers entries 5 to 7 and `pieces` is 3.
    const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(start.finished, 0)),
                                                   order.size());
    // These are the lowest and highest piece numbers, not the earliest and latest to finish: 40,
    // 12, 31 gives 12 and 40. Both stay -1 when no piece finished.
    std::int64_t first = -1, last = -1;
    for (std::size_t i = from; i < order.size(); ++i) {
        first = first < 0 ? order[i] : std::min(first, order[i]);
        last = std::max(last, order[i]);
    }
    const std::int64_t pieces = static_cast<std::int64_t>(order.size() - from);
    const auto delta = [&](const char* key) { return num(after, key) - num(start.stats, key); };
    const std::int64_t redownloaded = delta("redownloadedPieces");
    const std::int64_t demands = delta("demandsOnEvictedPieces");
    const std::int64_t durationMs = m_configuration.durationMs.value_or(m_player.durationMilliseconds());
    const TimePoint now = m_clock.now();
    nlohmann::json entry = {{"index", index},
                            {"fraction", plan.fraction},
                            {"targetMs", saturatingInt64(static_cast<double>(durationMs) * plan.fraction)},
                            {"landed", landed},
                            {"positionMs", m_player.timeMilliseconds()},
                            {"secondsToResume", secondsSince(requestedAt, now)},
                            {"targetResidentBefore", start.residentBefore},
                            {"targetEvictedBefore", start.evictedBefore},
                            {"piecesFinished", pieces},
                            {"firstPiece", first},
                            {"lastPiece", last},
                            {"payloadDownloaded", delta("payloadDownloaded")},
                            {"redownloadedPieces", redownloaded},
                            {"demandsOnEvictedPieces", demands},
                            {"httpRequests", httpRequestCount() - start.http},
                            {"sessionDirAllocatedAfter", num(after, "sessionDirAllocatedNow")}};
    // A verdict is given just for jumps planned to hit evicted data. Such a jump must also have
    // landed, so a failed landing cannot count as a confirmed redownload.
    if (plan.mustBeEvicted) {
        const bool confirmed =
            start.evictedBefore && !start.residentBefore && demands > 0 && landed && redownloaded > 0;
        entry["redownloadConfirmed"] = confirmed;
        if (!confirmed)
            fail("jump " + std::to_string(index) + " did not show a redownload of evicted data");
    }
    m_jumpReports.push_back(std::move(entry));
    // playingStep() starts the series only while there is neither a jump report nor a jump start.
    // The report is pushed before this reset, so the series is not started a second time.
    m_jumpStart.reset();
    log("jump " + std::to_string(index) + " " + (landed ? "landed" : "FAILED") + ": " + std::to_string(pieces) +
        " pieces finished (" + std::to_string(first) + "..." + std::to_string(last) + "), redownloaded " +
        std::to_string(redownloaded));
    Phase next;
    next.kind = Kind::jumpHolding;
    next.index = index;
    // A jump that did not land gets no hold: its end is already reached, and the next tick goes on
    // to the following jump or to the verification.
    next.until = now + (landed ? seconds(plan.hold) : Async::Clock::Duration::zero());
    m_phase = next;
}

void GateHarness::beginPause(const PausePlan& plan, TimePoint now)
{
    if (!m_streamer)
        return;
    if (!m_pendingPauses.empty())
        m_pendingPauses.erase(m_pendingPauses.begin());
    const nlohmann::json snapshot = stats(m_streamer);
    log("pausing for " + std::to_string(static_cast<std::int64_t>(plan.seconds)) + " s at " +
        std::to_string(m_player.timeMilliseconds()) + " ms");
    // The call is a toggle, so it must be skipped for a player that is already paused, or it would
    // start playback.
    if (m_player.isPlaying())
        togglePlayPause();
    Phase next;
    next.kind = Kind::pausing;
    next.until = now + seconds(plan.seconds);
    next.pausePlan = plan;
    next.startedAt = now;
    // Baseline for the first part of the pause, in which the download may still fill its window.
    // pauseStep() takes the second sample and finishPause() compares them.
    next.downloadedStart = num(snapshot, "payloadDownloaded");
    m_phase = next;
}

// Judges a pause from three readings of the downloaded total. Start to tail is the allowed window
// fill; tail to end should be nearly nothing apart from what the slow consumer asked for.
void GateHarness::finishPause(const PausePlan& plan, TimePoint startedAt, std::int64_t downloadedStart,
                              std::int64_t downloadedTail, std::int64_t downloadedEnd)
{
    (void)startedAt;
    const nlohmann::json snapshot = stats(m_streamer);
    const std::int64_t windowFill = downloadedTail - downloadedStart;
    const std::int64_t lastHalf = downloadedEnd - downloadedTail;
    const std::int64_t slowBytes = m_slowStats->value("bytes") - m_pauseSlowBytesAtTail;
    // The slow consumer keeps reading during the pause, so its bytes since the tail sample are
    // allowed, plus 4 MiB of slack. If it read 1 MiB, up to 5 MiB may have been downloaded before
    // the pause fails.
    const bool stopped = lastHalf <= slowBytes + 4194304;
    m_pauseReports.push_back({{"positionMs", m_player.timeMilliseconds()},
                              {"seconds", plan.seconds},
                              {"downloadedWhileWindowFilled", windowFill},
                              {"downloadedDuringLastHalf", lastHalf},
                              {"slowConsumerBytesDuringLastHalf", slowBytes},
                              {"downloadStopped", stopped},
                              {"reservedAfter", num(snapshot, "reservedNow")},
                              {"sessionDirAllocated", num(snapshot, "sessionDirAllocatedNow")},
                              {"pressureLevel", num(snapshot, "pressureLevel")}});
    if (!stopped)
        fail("downloading continued during a pause (" + std::to_string(lastHalf >> 20) +
             " MiB in the second half, the slow consumer read " + std::to_string(slowBytes >> 20) + " MiB)");
    log("pause finished: window fill " + std::to_string(windowFill >> 20) + " MiB, second half " +
        std::to_string(lastHalf >> 10) + " KiB");
    // Taken before playback restarts; the resumingAfterPause phase waits until the position is
    // 1500 ms beyond it.
    const std::int32_t position = m_player.timeMilliseconds();
    if (!m_player.isPlaying())
        togglePlayPause();
    Phase next;
    next.kind = Kind::resumingAfterPause;
    next.positionMs = position;
    next.requestedAt = m_clock.now();
    m_phase = next;
}

void GateHarness::beginPin(const PinPlan& plan)
{
    if (!m_streamer)
        return;
    if (!m_pendingPins.empty())
        m_pendingPins.erase(m_pendingPins.begin());
    const std::int64_t held = m_streamer->pinResidentPieces(plan.pieces);
    const nlohmann::json snapshot = stats(m_streamer);
    log("pinned " + std::to_string(held) + " resident pieces for " +
        std::to_string(static_cast<std::int64_t>(plan.seconds)) + " s (reserved " +
        std::to_string(num(snapshot, "reservedNow") >> 20) + " MiB, evictions " +
        std::to_string(num(snapshot, "evictions")) + ")");
    const TimePoint now = m_clock.now();
    m_activePin = ActivePin{now + seconds(plan.seconds), plan.pieces, held, now, num(snapshot, "pressureLevel")};
    // Evictions are a running total, so releasePin() subtracts this snapshot to get those that
    // happened during the pin.
    m_pinStartStats = snapshot;
}

void GateHarness::releasePin(const ActivePin& pin)
{
    if (!m_streamer)
        return;
    const ActivePin released = pin; // `pin` may be m_activePin itself
    // The snapshot must precede the release, because the report describes the cache while the
    // pieces were still held.
    const nlohmann::json snapshot = stats(m_streamer);
    m_streamer->releasePinnedPieces();
    m_activePin.reset();
    const TimePoint now = m_clock.now();
    // The stall is measured before m_lastAdvanceAt is overwritten. The reset is needed because
    // tick() does not judge stalls during a pin: 90 s without progress under the pin would
    // otherwise exceed its 60 s limit on the next tick.
    const double stalled = secondsSince(m_lastAdvanceAt, now);
    m_lastAdvanceAt = now;
    const auto stateIt = snapshot.find("cacheState");
    const nlohmann::json state = stateIt != snapshot.end() ? *stateIt : nlohmann::json("?");
    m_pinReports.push_back({{"pinnedPieces", released.held},
                            {"seconds", secondsSince(released.startedAt, now)},
                            {"evictionsDuringPin", num(snapshot, "evictions") - num(m_pinStartStats, "evictions")},
                            {"maxPressureLevelAtRelease", num(snapshot, "pressureLevel")},
                            {"pressureMaxLevel", num(snapshot, "pressureMaxLevel")},
                            {"parkedWritesAtRelease", num(snapshot, "parkedWritesNow")},
                            {"stateAtRelease", state},
                            {"insufficientBudgetEvents", num(snapshot, "insufficientBudgetEvents")},
                            {"allocatedAtRelease", num(snapshot, "sessionDirAllocatedNow")},
                            {"leasesActiveAtRelease", num(snapshot, "leasesActive")},
                            {"playbackStalledSecondsAtRelease", stalled},
                            {"maxParkedWritesDuringRun", num(snapshot, "parkedWritesHighWater")},
                            {"minEffectiveAhead", num(snapshot, "minEffectiveAhead")},
                            {"pressureEscalations", num(snapshot, "pressureEscalations")},
                            {"delayedEvents", num(snapshot, "delayedEvents")}});
    log("released the pinned pieces (state " + (state.is_string() ? state.get<std::string>() : state.dump()) +
        ", pressure level " + std::to_string(num(snapshot, "pressureLevel")) + ", parked writes " +
        std::to_string(num(snapshot, "parkedWritesNow")) + ")");
    // The returned task is not kept. A QCoro task starts at once and carries on after its Task
    // object is gone, so the watch runs beside the ticks.
    watchPinRecovery(QPointer<GateHarness>(this), &m_clock);
}

// Polls the cache every 250 ms for up to 60 s after a pin and records whether and when it returned
// to normal. Running out of time is recorded as not recovered, without failing the run here.
QCoro::Task<void> GateHarness::watchPinRecovery(QPointer<GateHarness> self, Async::Clock* clock)
{
    const TimePoint watchStart = clock->now();
    bool recovered = false;
    while (std::chrono::duration<double>(clock->now() - watchStart).count() < 60) {
        // The harness may have been destroyed or begun finishing during the sleep, so this is
        // tested on every round before `self` is used. The watch then ends without an entry.
        if (!self || self->m_finishing || !self->m_streamer)
            co_return;
        const nlohmann::json snapshot = self->stats(self->m_streamer);
        const auto parked = snapshot.find("parkedWritesNow");
        // A missing or non-numeric counter is taken as no parked writes, so the cache state alone
        // decides in that case.
        const bool noParked = parked == snapshot.end() || !parked->is_number() || num(snapshot, "parkedWritesNow") == 0;
        if (snapshot.value("cacheState", nlohmann::json()) == "normal" && noParked) {
            recovered = true;
            break;
        }
        // A cancelled sleep just leads to the next round, where the checks at the top decide
        // whether to go on.
        try {
            co_await clock->sleep(std::chrono::milliseconds(250), Async::Cancellation());
        } catch (const Async::CancellationError&) {
        }
    }
    // The loop can also end by its time limit straight after a sleep, without passing the check
    // inside it, so `self` is tested once more.
    if (!self)
        co_return;
    const double seconds = std::chrono::duration<double>(clock->now() - watchStart).count();
    self->m_pinRecoveries.push_back({{"recovered", recovered}, {"seconds", seconds}});
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    log(std::string("pressure recovery after the pin: ") + boolText(recovered) + " in " + text + " s");
}
