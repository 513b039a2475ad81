// ResumeCoordinator: snapshots against the real ResumePolicy.

#include "Core/Session/ResumeCoordinator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Action = ResumeCoordinator::Action;
using Phase = ResumeCoordinator::Phase;
using S = SessionState;

// Feeds hand-built playback snapshots to a ResumeCoordinator and checks the actions returned and
// the phase after each one. The coordinator starts out waiting and passes over snapshots that
// cannot decide yet. It then decides once, either restoring a position or abandoning the attempt,
// and returns no actions afterwards. Each row uses one coordinator for all its observations, so
// their order matters.
PlaybackSnapshot snap(S state, std::int64_t duration, bool seeking = false,
                      std::optional<StartupProgress> startup = std::nullopt,
                      std::optional<PlaybackFailure> failure = std::nullopt)
{
    PlaybackSnapshot snapshot;
    snapshot.state = state;
    // The same in every snapshot, so the differing restored positions must come from the saved
    // value and the durations.
    snapshot.position = 1000;
    snapshot.duration = duration;
    snapshot.wantsPlay = true;
    snapshot.isSeeking = seeking;
    snapshot.startup = startup;
    snapshot.failure = failure;
    return snapshot;
}

struct Observation {
    PlaybackSnapshot snapshot;
    std::vector<Action> actions;
    // The phase expected after the snapshot has been observed, not before it.
    Phase phase;
};

struct Row {
    const char* name;
    std::int64_t savedMs;
    // The duration known when the position was saved, if there was one. It decides what happens
    // near the end: 99000 of 100000 is corrected to 96999 when it is present and goes back to 0
    // when it is absent.
    std::optional<std::int64_t> recordedMs;
    std::vector<Observation> observations;
};

TEST(ResumeCoordinator, Snapshots)
{
    // Its presence alone keeps the coordinator waiting, even on a playing snapshot with a good
    // duration.
    const StartupProgress startup{0.5, 1000, 150000, StartupBufferLimit::none};
    const Phase waiting = Phase::waiting();
    const Phase abandoned = Phase::abandoned();
    // The correction lands one millisecond before the last 3 s: 100000 - 3000 - 1 = 96999. Media
    // of 3000 ms has no room before that margin, so it starts from 0. A duration may drift a
    // little from the recorded one: 605000 against 600000 still restores, while 110001 against
    // 100000 does not.
    const std::vector<Row> rows = {
        {"waits through unusable snapshots, then keeps the saved position",
         120000, 600000,
         {{snap(S::idle, 600000), {}, waiting},
          {snap(S::preparing, 600000), {}, waiting},
          {snap(S::buffering, 600000), {}, waiting},
          {snap(S::seeking, 600000), {}, waiting},
          {snap(S::playing, 0), {}, waiting},
          {snap(S::playing, -5), {}, waiting},
          {snap(S::playing, 600000, true), {}, waiting},
          {snap(S::playing, 600000, false, startup), {}, waiting},
          {snap(S::playing, 605000), {Action::announce(120000)}, Phase::restored(120000)},
          {snap(S::playing, 605000), {}, Phase::restored(120000)},
          {snap(S::failed, 605000), {}, Phase::restored(120000)}}},
        {"paused decides as well as playing",
         120000, std::nullopt,
         {{snap(S::paused, 600000), {Action::announce(120000)}, Phase::restored(120000)}}},
        {"a saved position in the last 3 s is corrected: seek first, then announce",
         99000, 100000,
         {{snap(S::playing, 100000), {Action::seek(96999), Action::announce(96999)}, Phase::restored(96999)}}},
        {"a position that no longer fits goes back to the beginning",
         5000, 100000,
         {{snap(S::playing, 110001), {Action::seek(0)}, abandoned},
          {snap(S::playing, 100000), {}, abandoned}}},
        {"the last 3 s without a recorded duration go back to the beginning",
         99000, std::nullopt,
         {{snap(S::paused, 100000), {Action::seek(0)}, abandoned}}},
        {"media too short to resume", 1000, std::nullopt,
         {{snap(S::playing, 3000), {Action::seek(0)}, abandoned}}},
        {"failed before a decision: abandoned without a seek", 120000, 600000,
         {{snap(S::failed, 600000), {}, abandoned}, {snap(S::playing, 600000), {}, abandoned}}},
        {"ended before a decision", 120000, 600000, {{snap(S::ended, 600000), {}, abandoned}}},
        {"stopping before a decision", 120000, 600000, {{snap(S::stopping, 600000), {}, abandoned}}},
        {"a failure on a playing snapshot", 120000, 600000,
         {{snap(S::playing, 600000, false, std::nullopt, PlaybackFailure::dataUnavailable()), {}, abandoned}}},
    };
    for (const Row& row : rows) {
        ResumeCoordinator coordinator(row.savedMs, row.recordedMs);
        ASSERT_EQ(coordinator.phase, waiting);
        for (std::size_t i = 0; i < row.observations.size(); ++i) {
            const Observation& o = row.observations[i];
            SCOPED_TRACE(std::string(row.name) + ", snapshot " + std::to_string(i + 1));
            // Observing comes first because it moves the phase. The action lists are compared in
            // order, so a seek must precede its announcement.
            EXPECT_EQ(coordinator.observe(o.snapshot), o.actions);
            EXPECT_EQ(coordinator.phase, o.phase);
        }
    }
}

TEST(ResumeCoordinator, AbandonedByTheOwnerStaysAbandoned)
{
    ResumeCoordinator coordinator(120000, std::nullopt);
    // The owner ends the wait by writing the phase directly; no call to the coordinator is
    // involved.
    coordinator.phase = Phase::abandoned(); // the user sought while it waited
    // The same saved position and duration restore 120000 in the paused row above, so the empty
    // result here is due to the phase alone.
    EXPECT_TRUE(coordinator.observe(snap(S::playing, 600000)).empty());
    EXPECT_EQ(coordinator.phase, Phase::abandoned());
}

} // namespace
