/*
 * Turns a stream of player snapshots into the few positions worth storing. observe() counts
 * forward play between neighbouring snapshots and reports a settled seek, a pause, a failure or
 * the end; tick() adds periodic checkpoints from the position observe() last settled, and
 * restart() and finish() cover the session's edges. Apart from a restart, nothing is reported
 * before 1000 ms of play are counted. A completion silences tick() and finish() until observe()
 * sees the file leave the ended state.
 */
#include "Playback/History/PlaybackHistoryTracker.h"

namespace {

constexpr std::int64_t kLargestCountedStep = 3000; // ms; a longer step is a jump
constexpr std::int64_t kFirstProgress = 1000;      // ms watched before the first checkpoint
constexpr double kPeriodicInterval = 4.0;          // s between a checkpoint and the next periodic one
constexpr std::int64_t kEndMargin = 3000;          // ms before the end that count as the end
constexpr double kCompletedFraction = 0.9;         // of the duration, only when the session finishes
constexpr std::int64_t kProgressBeforeEnd = 250;   // ms played since the last seek for an ended completion

} // namespace

void PlaybackHistoryTracker::record(std::vector<Action>& actions, Action action, double time)
{
    // Any action restarts the 4 s wait of tick(), not just a periodic one.
    lastCheckpointAt = time;
    if (action.isCheckpoint())
        submittedPosition = action.positionMs();
    actions.push_back(action);
}

std::vector<PlaybackHistoryTracker::Action> PlaybackHistoryTracker::observe(const PlaybackSnapshot& snapshot,
                                                                            double time)
{
    std::vector<Action> actions;
    if (snapshot.duration > 0)
        duration = snapshot.duration;
    if (snapshot.state != SessionState::ended) {
        endHandled = false;
        if (isCompleted) {
            // A new viewing of the same file begins.
            hasPlayed = false;
            isCompleted = false;
            settledPosition.reset();
            watchedMs = 0;
            progressSinceSettle = 0;
        }
    }
    if (snapshot.state == SessionState::seeking || snapshot.isSeeking) {
        if (!wasSeeking)
            progressSinceSettle = 0;
        wasSeeking = true;
        // Without a previous snapshot the jump is not counted as play and tick() stays quiet.
        // settledPosition is kept, so a session that ends during the seek stores the position from
        // before it.
        previous.reset();
        return actions;
    }
    const bool followsSeek = wasSeeking;
    wasSeeking = false;

    if (snapshot.failure) {
        if (!failureHandled) {
            // Not reset anywhere, so a tracker reports at most one failure. It stores the last
            // settled position, not the one in the failed snapshot.
            failureHandled = true;
            if (hasPlayed && settledPosition)
                record(actions, Action::checkpoint(*settledPosition, duration, Reason::failure), time);
        }
    } else {
        switch (snapshot.state) {
        case SessionState::playing:
            if (previous && snapshot.wantsPlay && snapshot.hasRenderedFirstFrame) {
                const std::int64_t step = snapshot.position - previous->position;
                // From 10000 to 10250 adds 250 ms; from 10250 to 60000 adds nothing, although the
                // settled position still moves there.
                if (step >= 1 && step <= kLargestCountedStep) {
                    watchedMs += step;
                    progressSinceSettle += step;
                }
            }
            [[fallthrough]];
        case SessionState::paused:
        case SessionState::buffering: {
            settledPosition = snapshot.position;
            previous = snapshot;
            const std::int64_t position = snapshot.position;
            // Until enough play is counted, seeks and pauses report nothing. The chain yields one
            // action at most, so a snapshot that both settles a seek and pauses counts as the
            // seek.
            if (!hasPlayed) {
                if (watchedMs >= kFirstProgress) {
                    hasPlayed = true;
                    record(actions, Action::checkpoint(position, duration, Reason::firstProgress), time);
                }
            } else if (followsSeek) {
                record(actions, Action::checkpoint(position, duration, Reason::settledSeek), time);
            } else if (lastWantsPlay && !snapshot.wantsPlay) {
                record(actions, Action::checkpoint(position, duration, Reason::pause), time);
            }
            lastWantsPlay = snapshot.wantsPlay;
            return actions;
        }
        default:
            break;
        }
    }

    if (snapshot.state == SessionState::ended && !endHandled) {
        endHandled = true;
        for (const Action& action : handleEnd(snapshot))
            record(actions, action, time);
    }
    return actions;
}

std::vector<PlaybackHistoryTracker::Action> PlaybackHistoryTracker::handleEnd(const PlaybackSnapshot& snapshot)
{
    if (!hasPlayed)
        return {};
    // With a duration of 100000 the end counts from 97000. Seeking close to the end and letting it
    // run out within 250 ms of play gives a checkpoint instead of a completion.
    if (duration && !snapshot.failure && snapshot.position >= *duration - kEndMargin
        && progressSinceSettle >= kProgressBeforeEnd) {
        isCompleted = true;
        submittedPosition.reset();
        return {Action::completed(duration)};
    }
    if (settledPosition)
        return {Action::checkpoint(*settledPosition, duration, Reason::ended)};
    return {};
}

std::vector<PlaybackHistoryTracker::Action> PlaybackHistoryTracker::tick(double time)
{
    std::vector<Action> actions;
    if (!hasPlayed || wasSeeking || isCompleted || !previous || !previous->wantsPlay || !settledPosition)
        return actions;
    // An unchanged position, as during buffering, is not stored again. After an action at 10.0 s,
    // a tick at 13.5 s is too early and one at 14.0 s reports.
    if (submittedPosition == settledPosition || time - lastCheckpointAt < kPeriodicInterval)
        return actions;
    record(actions, Action::checkpoint(*settledPosition, duration, Reason::periodic), time);
    return actions;
}

std::vector<PlaybackHistoryTracker::Action> PlaybackHistoryTracker::restart(double time)
{
    progressSinceSettle = 0;
    // Keeps the step across the jump to 0 from being measured. hasPlayed and watchedMs stay, so
    // the viewing goes on.
    previous.reset();
    settledPosition = 0;
    std::vector<Action> actions;
    record(actions, Action::checkpoint(0, duration, Reason::restart), time);
    return actions;
}

std::vector<PlaybackHistoryTracker::Action> PlaybackHistoryTracker::finish(double time)
{
    std::vector<Action> actions;
    if (!hasPlayed || isCompleted || !settledPosition)
        return actions;
    const std::int64_t position = *settledPosition;
    // Either limit is enough: at 600000 ms the fraction is met first, at 540000, while at 20000 ms
    // the margin is, at 17000. Play since the last seek is not asked for here.
    if (duration && *duration > 0
        && (position >= *duration - kEndMargin
            || static_cast<double>(position) >= kCompletedFraction * static_cast<double>(*duration))) {
        isCompleted = true;
        submittedPosition.reset();
        lastCheckpointAt = time;
        actions.push_back(Action::completed(duration));
        return actions;
    }
    // A session paused and then stopped at the same position has already stored it.
    if (settledPosition == submittedPosition)
        return actions;
    record(actions, Action::checkpoint(position, duration, Reason::stop), time);
    return actions;
}
