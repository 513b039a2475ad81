/*
 * Turns user operations and player reports into commands, and derives the shown state from the
 * fields they leave behind. Calls that change those fields finish with settle, which samples the
 * state and restarts stateEnteredAt when it differs. A seek is pending until the engine can seek,
 * then sent, and is confirmed in acceptTime by a report nearer its target than its stale anchors.
 * Time alone can change the state, so settle must also run between events.
 */
#include "Core/Session/PlaybackMachine.h"

#include "Streaming/Values/KestrinError.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr double kProgressWindow = 0.75;   // s without progress before playing shows buffering
constexpr double kIndicatorEarly = 0.3;    // s in preparing or seeking before the indicator
constexpr double kIndicatorStalled = 1.05; // s without progress before the indicator
constexpr std::int64_t kEndMargin = 1500;  // ms: a pause this close to the end is the end

// |a - b| without overflow; saturates at the largest value.
std::uint64_t distance(std::int64_t a, std::int64_t b) noexcept
{
    // Converting before subtracting avoids signed overflow; even the full 64-bit span fits the
    // unsigned result.
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

} // namespace

PlaybackMachine::PlaybackMachine(double now)
    : lastProgressAt(now), stateEnteredAt(now), rebuffer(now)
{
}

SessionState PlaybackMachine::state(double now) const
{
    // The first match wins, so the order is the rule: stopping hides a failure, and a pending seek
    // hides both preparing and paused.
    if (isStopping)
        return SessionState::stopping;
    if (failure)
        return SessionState::failed;
    if (engine == Engine::ended)
        return SessionState::ended;
    if (pendingSeek)
        return SessionState::seeking;
    if (!hasStarted)
        return SessionState::preparing;
    if (!wantsPlay)
        return SessionState::paused;
    // With lastProgressAt at 10.0, a read at 10.7 gives playing and one at 10.75 gives buffering,
    // without any event between them.
    if ((engine == Engine::buffering || engine == Engine::playing) && now - lastProgressAt < kProgressWindow)
        return SessionState::playing;
    return SessionState::buffering;
}

bool PlaybackMachine::showsBuffering(double now) const
{
    if (!wantsPlay || hasRenderedFirstFrame || isStopping || failure || engine == Engine::ended)
        return false;
    // Measured from the last state change, so going from preparing to seeking starts the 0.3 s
    // again.
    if (pendingSeek || !hasStarted)
        return now - stateEnteredAt >= kIndicatorEarly;
    return now - lastProgressAt >= kIndicatorStalled;
}

void PlaybackMachine::settle(double now)
{
    // The detector waits only after the first frame, exactly where showsBuffering stops answering.
    const bool waiting = hasRenderedFirstFrame && wantsPlay && !isStopping && !failure && engine != Engine::ended;
    rebuffer.update(waiting, now);
    const SessionState current = state(now);
    if (current != lastState) {
        lastState = current;
        stateEnteredAt = now;
    }
}

void PlaybackMachine::reopen()
{
    engine = Engine::opening;
    engineCanSeek = false;
    hasStarted = false;
    // Without this, the first time of the new run would be compared with the old one and taken for
    // movement.
    lastEngineTime.reset();
}

PlaybackMachine::Commands PlaybackMachine::play(double now)
{
    if (isTerminal())
        return {};
    // Read before the wish is set, so a repeated play sends no second command.
    const bool wasWanted = wantsPlay;
    wantsPlay = true;
    lastProgressAt = now;
    Commands commands;
    if (engine == Engine::ended) {
        // An exhausted generation does not throw here as it does in seek; it falls back to
        // reopening.
        const std::optional<Generation> next = endedWithInput ? generation.next() : std::nullopt;
        if (next) {
            // The media is still loaded: restart it by seeking to the start.
            generation = *next;
            std::vector<std::int64_t> anchors;
            // An anchor equal to the target would refuse every report near 0
            // and leave the seek pending for good (a clip shorter than the
            // end margin ends at position 0).
            if (position != 0)
                anchors.push_back(position);
            // Marked as sent because the command leaves in this same call; otherwise the next
            // playing report would send it again.
            pendingSeek = PendingSeek{0, generation, std::move(anchors), true};
            position = 0;
            engine = Engine::paused;
            commands = {PlaybackCommand::seek(0, generation), PlaybackCommand::play()};
        } else {
            // libVLC restarts ended media on play.
            reopen();
            position = 0;
            commands = {PlaybackCommand::play()};
        }
    } else if (!wasWanted) {
        commands = {PlaybackCommand::play()};
    }
    settle(now);
    return commands;
}

PlaybackMachine::Commands PlaybackMachine::pause(double now)
{
    if (isTerminal() || !wantsPlay)
        return {};
    wantsPlay = false;
    settle(now);
    // While the player is still opening only the wish is recorded, and the playing report is then
    // answered with a pause.
    if (engine == Engine::buffering || engine == Engine::playing || engine == Engine::paused)
        return {PlaybackCommand::pause()};
    return {};
}

PlaybackMachine::Commands PlaybackMachine::togglePlayPause(double now)
{
    // At the end wantsPlay can still be true, so the engine is checked too and the toggle restarts
    // playback.
    if (wantsPlay && engine != Engine::ended)
        return pause(now);
    return play(now);
}

PlaybackMachine::Commands PlaybackMachine::seek(std::int64_t milliseconds, double now)
{
    if (isTerminal())
        return {};
    std::int64_t target = std::max<std::int64_t>(milliseconds, 0);
    // With a duration of 60000, a request for 70000 becomes 59999; while the duration is unknown
    // only the lower bound applies.
    if (duration > 0)
        target = std::min(target, duration - 1);
    const std::optional<Generation> next = generation.next();
    if (!next)
        throw KestrinError::generationExhausted();
    generation = *next;

    std::vector<std::int64_t> anchors;
    // Chained seeks inherit anchors: going from 5000 to 20000 and then 40000 leaves 20000 and
    // 5000, as late reports may come from either.
    if (pendingSeek) {
        anchors.push_back(pendingSeek->target);
        anchors.insert(anchors.end(), pendingSeek->staleAnchors.begin(), pendingSeek->staleAnchors.end());
        if (!pendingSeek->sent)
            ++supersededSeeks;
    } else {
        anchors.push_back(position);
    }
    // Returning to 5000 while 20000 is pending must drop the 5000 anchor, or no report could be
    // nearer the target than the anchors.
    std::erase(anchors, target);

    pendingSeek = PendingSeek{target, generation, std::move(anchors), false};
    position = target;
    lastProgressAt = now;
    rebuffer.restartStallClock(now);

    Commands commands;
    if (engine == Engine::ended && endedWithInput) {
        engine = Engine::paused;
        if (engineCanSeek) {
            pendingSeek->sent = true;
            commands.push_back(PlaybackCommand::seek(target, generation));
        }
        if (wantsPlay)
            commands.push_back(PlaybackCommand::play());
    } else if (engine == Engine::ended) {
        // The seek stays pending and goes out with the first playing report.
        reopen();
        // Reopening needs the player to run before it can seek; with the wish left at pause, the
        // playing report would also send a pause.
        wantsPlay = true;
        commands.push_back(PlaybackCommand::play());
    } else if (engineCanSeek) {
        pendingSeek->sent = true;
        commands.push_back(PlaybackCommand::seek(target, generation));
    }
    settle(now);
    return commands;
}

PlaybackMachine::Commands PlaybackMachine::handle(const PlaybackEngineEvent& event, double now)
{
    if (isTerminal())
        return {};
    Commands commands;
    switch (event.kind()) {
    case PlaybackEngineEvent::Kind::time:
        acceptTime(event.milliseconds(), now);
        break;
    case PlaybackEngineEvent::Kind::duration:
        if (event.milliseconds() > 0)
            duration = event.milliseconds();
        break;
    case PlaybackEngineEvent::Kind::opening:
        engine = Engine::opening;
        break;
    case PlaybackEngineEvent::Kind::buffering:
        // If this lifted a pause, the next playing report would count as already running and would
        // not restart lastProgressAt.
        if (engine != Engine::paused)
            engine = Engine::buffering;
        break;
    case PlaybackEngineEvent::Kind::playing: {
        const bool wasRunning = engine == Engine::buffering || engine == Engine::playing;
        engine = Engine::playing;
        engineCanSeek = true;
        // Only a change into running restarts the clock, so repeated playing reports cannot hide a
        // stall.
        if (!wasRunning)
            lastProgressAt = now;
        // A held seek goes out ahead of any pause.
        if (pendingSeek && !pendingSeek->sent) {
            pendingSeek->sent = true;
            commands.push_back(PlaybackCommand::seek(pendingSeek->target, pendingSeek->generation));
        }
        if (!wantsPlay)
            commands.push_back(PlaybackCommand::pause());
        break;
    }
    case PlaybackEngineEvent::Kind::paused:
        hasStarted = true;
        engineCanSeek = true;
        endDetection();
        break;
    case PlaybackEngineEvent::Kind::stopped:
    case PlaybackEngineEvent::Kind::ended:
        engine = Engine::ended;
        engineCanSeek = false;
        // Cleared so that a later play or seek reopens the media instead of seeking in it.
        endedWithInput = false;
        pendingSeek.reset();
        break;
    case PlaybackEngineEvent::Kind::error:
        // This does not make the machine terminal; that takes recordFailure or beginStopping.
        engine = Engine::failed;
        break;
    }
    settle(now);
    return commands;
}

void PlaybackMachine::endDetection()
{
    std::int64_t reference = position;
    if (pendingSeek)
        reference = pendingSeek->sent ? pendingSeek->target : -1;
    // With a duration of 60000, a pause at 58500 counts as the end and one at 58499 does not. A
    // pause the user asked for never does, because wantsPlay is already false.
    if (wantsPlay && duration > 0 && reference >= duration - kEndMargin) {
        engine = Engine::ended;
        engineCanSeek = true;
        endedWithInput = true;
        pendingSeek.reset();
    } else {
        engine = Engine::paused;
    }
}

void PlaybackMachine::acceptTime(std::int64_t milliseconds, double now)
{
    if (pendingSeek) {
        // Seeking from 10000 to 20000, a report of 15000 is a tie and refused, while 15001
        // confirms the seek.
        const std::uint64_t toTarget = distance(milliseconds, pendingSeek->target);
        const bool nearAnAnchor = std::any_of(
            pendingSeek->staleAnchors.begin(), pendingSeek->staleAnchors.end(),
            [&](std::int64_t anchor) { return toTarget >= distance(milliseconds, anchor); });
        if (!pendingSeek->sent || nearAnAnchor) {
            ++staleTimeReports;
            return;
        }
        pendingSeek.reset();
        lastProgressAt = now;
        rebuffer.restartStallClock(now);
    } else if (lastEngineTime && milliseconds != *lastEngineTime) {
        lastProgressAt = now;
        hasRenderedFirstFrame = true;
    }
    rebuffer.noteReport(milliseconds, now);
    // The first report of a run has nothing to compare with, so while playing it counts as
    // progress by itself.
    if (!lastEngineTime && engine == Engine::playing)
        lastProgressAt = now;
    lastEngineTime = milliseconds;
    position = milliseconds;
    // Times that arrive before the engine can seek do not end preparing.
    if (engineCanSeek)
        hasStarted = true;
}

void PlaybackMachine::recordFailure(const PlaybackFailure& newFailure, double now)
{
    failure = newFailure;
    pendingSeek.reset();
    // Settling last puts the new state into lastState at once: failed, or stopping if that was set
    // earlier.
    settle(now);
}

void PlaybackMachine::beginStopping(double now)
{
    isStopping = true;
    pendingSeek.reset();
    settle(now);
}

std::string_view to_string(PlaybackMachine::Engine engine) noexcept
{
    // Indexed by the value of Engine, so both orders must agree.
    static constexpr std::array<std::string_view, 7> names = {
        "idle", "opening", "buffering", "playing", "paused", "ended", "failed"};
    const auto index = static_cast<std::size_t>(engine);
    return index < names.size() ? names[index] : std::string_view();
}
