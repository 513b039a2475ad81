/*
 * Makes the resume decision at most once: observe returns no actions until a snapshot is usable,
 * then moves phase to a final value, after which each later snapshot gives an empty list.
 */
#include "Core/Session/ResumeCoordinator.h"

#include "Core/History/ResumePolicy.h"

std::vector<ResumeCoordinator::Action> ResumeCoordinator::observe(const PlaybackSnapshot& snapshot)
{
    if (phase.kind() != Phase::Kind::waiting)
        return {};
    const SessionState state = snapshot.state;
    if (snapshot.failure || state == SessionState::ended || state == SessionState::failed
        || state == SessionState::stopping) {
        phase = Phase::abandoned();
        return {};
    }
    if ((state != SessionState::playing && state != SessionState::paused) || snapshot.duration <= 0
        || snapshot.isSeeking || snapshot.startup)
        return {};

    const std::optional<std::int64_t> position =
        ResumePolicy::reconcile(m_savedMs, m_recordedDurationMs, snapshot.duration);
    if (!position) {
        // The player was opened at the saved position: go back to the start.
        phase = Phase::abandoned();
        return {Action::seek(0)};
    }
    phase = Phase::restored(*position);
    // The player was already opened at the saved position, so a seek is needed only when reconcile
    // changed it.
    if (*position == m_savedMs)
        return {Action::announce(*position)};
    return {Action::seek(*position), Action::announce(*position)};
}
