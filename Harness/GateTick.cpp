// The gate run's loop: one tick every 250 ms, and the cache-pressure
// reports.

#include "Harness/GateHarness.h"

#include "Bridge/KNStreamBridge.h"
#include "Core/Session/CacheLimitNotice.h"
#include "Harness/GateChecks.h"
#include "Harness/GateSlowConsumer.h"
#include "Harness/HarnessArguments.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using Kind = GateHarness::Phase::Kind;

// The failure's text: the case name, and for insufficientCache its
// shortfall's fields in parentheses.
std::string failureText(const PlaybackFailure& failure)
{
    std::string text(to_string(failure.kind()));
    if (const auto& shortfall = failure.shortfall())
        text += "(reason: " + std::string(rawValue(shortfall->reason)) +
                ", budgetBytes: " + std::to_string(shortfall->budgetBytes) +
                ", neededBytes: " + std::to_string(shortfall->neededBytes) + ")";
    return text;
}

// The shortest decimal text that reads back as the same double.
std::string shortest(double value)
{
    // 64 characters are ample for the shortest form of a double, so the conversion cannot run out
    // of room. to_chars writes no terminating zero; result.ptr marks the end of the text. 0.25
    // comes out as "0.25".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Just these two states can count as a stall. A player that has stopped or ended also stands
// still, but playingStep() deals with that.
bool statePlayingOrBuffering(HarnessPlayer::State state)
{
    return state == HarnessPlayer::State::playing || state == HarnessPlayer::State::buffering;
}

} // namespace

// The duration used by the tick, with a configured one taking precedence. It is clamped because
// the configuration holds 64 bits: 3000000000 ms becomes 2147483647 and not a negative number.
// Callers take zero or less as not yet known.
std::int32_t GateHarness::tickDuration() const
{
    if (const auto configured = m_configuration.durationMs) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            *configured, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }
    return m_player.durationMilliseconds();
}

// One and a half times the duration, ten minutes and every planned hold.
double GateHarness::overallDeadlineSeconds(std::int32_t durationMs) const
{
    double holds = 0;
    for (const auto& plan : m_configuration.seeks)
        holds += plan.hold;
    for (const auto& plan : m_configuration.pauses)
        holds += plan.seconds;
    for (const auto& plan : m_configuration.pins)
        holds += plan.seconds;
    // Dividing by 1000.0 keeps fractions of a second. A film of 7200000 ms with 40 s of holds gets
    // 7200 * 1.5 + 600 + 40 = 11440 s.
    return durationMs / 1000.0 * 1.5 + 600 + holds;
}

// One round of the run. The position, duration and time are read once, so that all the checks see
// the same moment. Checks that can end the run come first and return at once; then come the
// timeline, the pin upkeep and finally the phase's own step, which may start the next test.
void GateHarness::tick()
{
    // A finishing run takes no more ticks.
    if (m_finishing)
        return;
    // Where the player is now.
    const std::int32_t timeMs = m_player.timeMilliseconds();
    const std::int32_t durationMs = tickDuration();
    const TimePoint now = m_clock.now();

    // Progress and the stall watch.
    if (timeMs != m_lastTimeMs) {
        // Any change of position counts as progress, including a jump backwards.
        m_lastTimeMs = timeMs;
        m_lastAdvanceAt = now;
    } else if (m_phase.kind == Kind::playing && !m_activePin && statePlayingOrBuffering(m_player.state())) {
        // Stalls are judged in the playing phase alone, and not under a pin, which may starve
        // playback on purpose. The seek, jump and resume phases have their own time limits in
        // phaseStep().
        const double stall = secondsSince(m_lastAdvanceAt, now);
        m_maxStallSeconds = std::max(m_maxStallSeconds, stall);
        if (stall > 60) {
            fail("playback stalled for " + std::to_string(static_cast<std::int64_t>(stall)) + " s at " +
                 std::to_string(timeMs) + " ms");
            finish("stalled");
            return;
        }
    }
    // A player error ends the run.
    if (m_player.state() == HarnessPlayer::State::error) {
        fail("player error");
        finish("player error");
        return;
    }
    // A session failure ends the run, or verifies it when a damaged index was expected.
    if (const auto failure = m_player.sessionFailure()) {
        // The text goes into the report before the case is decided, so an expected refusal is
        // recorded as well as a real failure.
        const std::string text = failureText(*failure);
        m_report["sessionFailure"] = text;
        if (failure->kind() == PlaybackFailure::Kind::damagedIndex && m_configuration.expectDamagedIndex) {
            beginVerification("damaged index refused");
        } else {
            fail("session failure " + text);
            finish("session failure");
        }
        return;
    }
    // When a damaged index is expected, playing on is the wrong outcome: the run fails unless the
    // session has refused the file within 60 s of the start.
    if (m_configuration.expectDamagedIndex && secondsSince(m_startedAt, now) > 60) {
        fail("no damaged-index card within 60 s");
        finish("no damaged-index card");
        return;
    }
    // Without a known duration no deadline can be worked out, so this check waits until there is
    // one.
    if (durationMs > 0) {
        if (secondsSince(m_startedAt, now) > overallDeadlineSeconds(durationMs)) {
            fail("overall deadline exceeded");
            finish("timeout");
            return;
        }
    }
    // The timeline, every ten seconds.
    recordTimeline(timeMs, durationMs, now);
    // A pin past its time is released; a held one is renewed once a second.
    if (m_activePin && now >= m_activePin->releaseAt)
        releasePin(*m_activePin);
    if (m_activePin && m_streamer && (!m_lastRepinAt || secondsSince(*m_lastRepinAt, now) >= 1)) {
        m_lastRepinAt = now;
        // Pieces that became resident since the last call can be pinned too, so the full requested
        // number is asked for again. `held` adds up what the calls returned and ends up as
        // pinnedPieces in the pin's report.
        const std::int64_t pinned = m_streamer->pinResidentPieces(m_activePin->requested);
        if (pinned > 0)
            m_activePin->held += pinned;
    }
    // The current phase's own step.
    phaseStep(timeMs, durationMs, now);
}

void GateHarness::recordTimeline(std::int32_t timeMs, std::int32_t durationMs, TimePoint now)
{
    if (m_lastTimelineAt && secondsSince(*m_lastTimelineAt, now) < 10)
        return;
    // This return leaves m_lastTimelineAt alone, so the first tick with a position above zero is
    // recorded at once and not up to ten seconds later.
    if (!m_playbackStartedAt && timeMs <= 0)
        return;
    m_lastTimelineAt = now;
    const nlohmann::json snapshot = stats(m_streamer);
    const auto wallS = static_cast<std::int64_t>(secondsSince(m_startedAt, now));
    m_timeline.push_back({{"wallS", wallS},
                          {"positionMs", timeMs},
                          {"state", PlayerAdapter::rawValue(m_player.state())},
                          {"sessionDirAllocated", num(snapshot, "sessionDirAllocatedNow")},
                          {"reserved", num(snapshot, "reservedNow")},
                          {"payloadDownloaded", num(snapshot, "payloadDownloaded")},
                          {"evictions", num(snapshot, "evictions")},
                          {"piecesAvailable", num(snapshot, "piecesAvailableNow")}});
    log("t=" + std::to_string(wallS) + " s position " + std::to_string(timeMs) + "/" + std::to_string(durationMs) +
        " ms allocated " + std::to_string(num(snapshot, "sessionDirAllocatedNow") >> 20) + " MiB reserved " +
        std::to_string(num(snapshot, "reservedNow") >> 20) + " MiB evictions " +
        std::to_string(num(snapshot, "evictions")));
}

// The state machine of the tests. A seek goes through jumping and resuming, with holding between
// the backward and the forward one; a jump goes through jumpLanding, jumpResuming and jumpHolding;
// a pause through pausing and resumingAfterPause. Each case either waits, moves on or gives up
// after its time limit.
void GateHarness::phaseStep(std::int32_t timeMs, std::int32_t durationMs, TimePoint now)
{
    // A reference to the live phase: once a case assigns m_phase or calls a method that does,
    // `phase` shows the new phase. Values of the old one must be read before that.
    Phase& phase = m_phase;
    const auto elapsed = [&](TimePoint since) { return secondsSince(since, now); };
    switch (phase.kind) {
    case Kind::verifying:
    case Kind::done:
        return;
    case Kind::jumping:
        // A seek may land a little off, so 2 s either way is accepted: for a target of 100000 ms,
        // 98000 to 102000. The subtraction is done in 64 bits and cannot overflow.
        if (std::llabs(static_cast<long long>(timeMs) - phase.targetMs) <= 2000) {
            if (m_current) {
                m_current->jumpedAtMs = timeMs;
                m_current->jumpSeconds = elapsed(phase.requestedAt);
            }
            Phase next;
            next.kind = Kind::resuming;
            next.name = phase.name;
            next.positionMs = timeMs;
            // The resume time starts at the landing, so secondsToResume of a seek leaves out the
            // jump itself, and the 60 s limit below counts from here.
            next.requestedAt = now;
            m_phase = next;
        } else if (elapsed(phase.requestedAt) > 30) {
            fail(phase.name + " seek ignored: position " + std::to_string(timeMs) + " ms, target " +
                 std::to_string(phase.targetMs) + " ms");
            finish("seek ignored");
        }
        return;
    case Kind::resuming:
        // Landing alone proves little, as the position can change before any data arrives.
        // Playback has to move 1500 ms beyond the landing point, so 100000 must reach 101500, with
        // the player playing.
        if (static_cast<std::int64_t>(timeMs) >= static_cast<std::int64_t>(phase.positionMs) + 1500 &&
            m_player.isPlaying()) {
            if (m_current) {
                m_current->resumedAtMs = timeMs;
                m_current->resumeSeconds = elapsed(phase.requestedAt);
            }
            const std::string name = phase.name;
            finishSeek();
            Phase next;
            // Only the backward seek is followed by a hold and a forward seek. After the forward
            // one, `next` stays a default Phase.
            if (name == "backward" && !m_pending.empty()) {
                next.kind = Kind::holding;
                next.until = now + std::chrono::duration_cast<Async::Clock::Duration>(
                                       std::chrono::duration<double>(std::max(0.0, m_pending.front().hold)));
                next.seekPlan = m_pending.front();
            }
            m_phase = next;
        } else if (elapsed(phase.requestedAt) > 60) {
            fail("playback did not continue after " + phase.name + " seek");
            finish("no resume");
        }
        return;
    case Kind::holding:
        if (now >= phase.until) {
            const SeekPlan plan = phase.seekPlan;
            // The plan is removed before the forward seek, which returns to the plan's own trigger
            // point. Left in the list, it would set off the same backward seek again from there.
            if (!m_pending.empty())
                m_pending.erase(m_pending.begin());
            beginSeek("forward", plan.trigger);
        }
        return;
    case Kind::jumpLanding:
        if (std::llabs(static_cast<long long>(timeMs) - phase.targetMs) <= 2000) {
            Phase next;
            next.kind = Kind::jumpResuming;
            next.index = phase.index;
            next.positionMs = timeMs;
            // Unlike a seek, a jump keeps its original request time, so the 60 s limit of
            // jumpResuming includes the landing: a jump that landed after 40 s has 20 s left to
            // continue.
            next.requestedAt = phase.requestedAt;
            m_phase = next;
        } else if (elapsed(phase.requestedAt) > 45) {
            // A jump that misses is reported as failed but does not end the run; endJump() lets
            // the series go on.
            fail("jump " + std::to_string(phase.index) + " did not land: position " + std::to_string(timeMs) +
                 " ms, target " + std::to_string(phase.targetMs) + " ms");
            const auto index = phase.index;
            const auto requestedAt = phase.requestedAt;
            endJump(index, false, requestedAt);
        }
        return;
    case Kind::jumpResuming:
        if (static_cast<std::int64_t>(timeMs) >= static_cast<std::int64_t>(phase.positionMs) + 1500 &&
            m_player.isPlaying()) {
            const auto index = phase.index;
            const auto requestedAt = phase.requestedAt;
            endJump(index, true, requestedAt);
        } else if (elapsed(phase.requestedAt) > 60) {
            fail("playback did not continue after jump " + std::to_string(phase.index));
            const auto index = phase.index;
            const auto requestedAt = phase.requestedAt;
            endJump(index, false, requestedAt);
        }
        return;
    case Kind::jumpHolding:
        // The last jump leads straight to the verification, so a run with a jump series does not
        // play on to the end of the file.
        if (now >= phase.until) {
            if (phase.index + 1 < m_configuration.jumps.size())
                beginJump(phase.index + 1);
            else
                beginVerification("jumps finished");
        }
        return;
    case Kind::pausing:
        pauseStep(now);
        return;
    case Kind::resumingAfterPause:
        if (static_cast<std::int64_t>(timeMs) >= static_cast<std::int64_t>(phase.positionMs) + 1500 &&
            m_player.isPlaying()) {
            m_phase = Phase{};
            // The stall watch starts afresh here, so time spent in the pause is not held against
            // playback.
            m_lastAdvanceAt = now;
        } else if (elapsed(phase.requestedAt) > 60) {
            fail("playback did not resume after a pause");
            finish("no resume after pause");
        }
        return;
    case Kind::playing:
        playingStep(timeMs, durationMs, now);
        return;
    }
}

void GateHarness::pauseStep(TimePoint now)
{
    const double elapsed = secondsSince(m_phase.startedAt, now);
    // Checked on every tick, so a player that is playing again during the pause is paused once
    // more.
    if (m_player.isPlaying())
        togglePlayPause();
    const std::int64_t downloadedNow = num(stats(m_streamer), "payloadDownloaded");
    const double seconds = m_phase.pausePlan.seconds;
    // The tail is the last 10 s, or the second half of a pause shorter than 20 s: it starts at 50
    // s of a 60 s pause and at 6 s of a 12 s one.
    if (!m_phase.downloadedTail && elapsed >= std::max(seconds - 10, seconds * 0.5)) {
        // Both totals are sampled in the same tick because finishPause() compares their growth
        // over the same stretch of time.
        m_pauseSlowBytesAtTail = m_slowStats->value("bytes");
        m_phase.downloadedTail = downloadedNow;
    }
    if (now >= m_phase.until) {
        // A copy, because finishPause() takes the plan by reference and replaces m_phase before it
        // returns.
        const Phase phase = m_phase;
        finishPause(phase.pausePlan, phase.startedAt, phase.downloadedStart,
                    phase.downloadedTail.value_or(downloadedNow), downloadedNow);
    }
}

// Decides what happens next during plain playback. The order is the priority: stop point, end of
// file, pin, pause, seek, jump series. A stop point therefore ends the run even when tests are
// still waiting.
void GateHarness::playingStep(std::int32_t timeMs, std::int32_t durationMs, TimePoint now)
{
    // Nothing to judge before the time and the duration are known.
    if (!(timeMs > 0 && durationMs > 0))
        return;
    // The player stays muted.
    m_player.keepSilent();
    // The first playing moment: the start time and the video's size.
    if (!m_playbackStartedAt && m_player.isPlaying()) {
        m_playbackStartedAt = now;
        const QSize size = m_player.videoSize();
        m_report["videoSize"] = std::to_string(size.width()) + "x" + std::to_string(size.height());
    }
    // How far playback has come.
    const double fraction = static_cast<double>(timeMs) / static_cast<double>(durationMs);
    // A configured stop point starts the verification.
    if (m_configuration.stopAt && fraction >= *m_configuration.stopAt) {
        m_report["stoppedEarlyAtFraction"] = fraction;
        beginVerification("stopped at " + shortest(fraction));
        return;
    }
    // The end of the file (or a stall within 1.5 s of it) starts the verification.
    const bool nearEnd = static_cast<std::int64_t>(timeMs) >= static_cast<std::int64_t>(durationMs) - 1500 &&
                         secondsSince(m_lastAdvanceAt, now) > 3;
    const auto state = m_player.state();
    // A stopped player counts as the end only beyond 98% of the duration; stopped earlier, it does
    // not start the verification here.
    if (state == HarnessPlayer::State::ended || nearEnd ||
        (state == HarnessPlayer::State::stopped && fraction > 0.98)) {
        m_report["endedAtMs"] = timeMs;
        // Ending too soon is a failure, yet the verification still follows. At 5000000 of 6000000
        // ms the fraction is about 0.83, so the run is marked as ended early.
        if (fraction < 0.98)
            fail("ended early at " + std::to_string(timeMs) + " of " + std::to_string(durationMs) + " ms");
        beginVerification("playback ended");
        return;
    }
    // The next pin, once its point is reached.
    if (!m_pendingPins.empty() && fraction >= m_pendingPins.front().fraction && !m_activePin)
        beginPin(m_pendingPins.front());
    // No other test while a pin holds.
    if (m_activePin)
        return;
    // The next pause; it ends the step.
    if (!m_pendingPauses.empty() && fraction >= m_pendingPauses.front().fraction) {
        beginPause(m_pendingPauses.front(), now);
        return;
    }
    // A seek ends the step: one test at a time, so the jump series
    // cannot start in the same tick and take the seek's phase over.
    if (!m_pending.empty() && fraction >= m_pending.front().trigger) {
        // The plan stays at the front of the list for now: phaseStep() still needs its hold and
        // trigger for the way back, and removes it when the hold is over.
        beginSeek("backward", m_pending.front().target);
        // The phase is unchanged when beginSeek() had no streamer to work with, and then the step
        // goes on.
        if (m_phase.kind != Kind::playing)
            return;
    }
    // The jump series, once, after playback started.
    if (!m_configuration.jumps.empty() && m_jumpReports.empty() && !m_jumpStart && m_playbackStartedAt)
        beginJump(0);
}

void GateHarness::cachePressureChanged(const KNCachePressure& pressure)
{
    // Reports that arrive while the run is finishing are dropped, so they neither alter the log
    // nor finish it twice.
    if (m_finishing)
        return;
    const auto wallS = static_cast<std::int64_t>(secondsSince(m_startedAt, m_clock.now()));
    m_pressureLog.push_back({{"wallS", wallS},
                             {"state", pressure.state},
                             {"shortfall", pressure.shortfall},
                             {"level", pressure.level},
                             {"budgetBytes", pressure.budgetBytes},
                             {"neededBytes", pressure.neededBytes}});
    log("cache pressure state " + std::to_string(pressure.state) + " shortfall " +
        std::to_string(pressure.shortfall) + " level " + std::to_string(pressure.level));
    // The sink is optional. It gets a notice for each report, whatever its state.
    if (m_dependencies.noticeSink)
        m_dependencies.noticeSink(CacheLimitNotice::fromPressure(pressure));
    // State 3 ends the run. The entry and the notice come first, so the report that caused the end
    // is part of the record.
    if (pressure.state == 3) {
        fail("the cache budget cannot hold the working set (shortfall " + std::to_string(pressure.shortfall) + ")");
        finish("insufficient cache budget");
    }
}
