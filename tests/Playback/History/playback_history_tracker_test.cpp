// PlaybackHistoryTracker: timelines of snapshots and calls with the actions
// each one must return. Times are exact in binary.

#include "Playback/History/PlaybackHistoryTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = PlaybackHistoryTracker::Action;
using Reason = PlaybackHistoryTracker::Reason;
using S = SessionState;

// With 60 seconds of media the limits in the rows fall on round numbers: 90 % is 54'000 and the
// last 3000 ms begin at 57'000. Changing it shifts the finish rows.
constexpr std::int64_t kDuration = 60'000;

// The defaults describe ordinary playback, so a row spells out only what departs from it. A
// duration of 0 stands for an unknown one, and the row that uses it expects actions with no
// duration.
PlaybackSnapshot snap(S state, std::int64_t position, std::int64_t duration = kDuration, bool wantsPlay = true,
                      bool rendered = true)
{
    PlaybackSnapshot s;
    s.state = state;
    s.position = position;
    s.duration = duration;
    s.wantsPlay = wantsPlay;
    s.hasRenderedFirstFrame = rendered;
    return s;
}

// Here the state stays playing and only the flag marks the seek. The settled seek row also passes
// S::seeking with the flag left at its default, so both forms have to hold back the checkpoint
// until playback resumes.
PlaybackSnapshot seeking(std::int64_t target)
{
    PlaybackSnapshot s = snap(S::playing, target);
    s.isSeeking = true;
    return s;
}

// Wanting play is off here as it is in a pause, yet the rows expect a single failure action and no
// pause beside it. The position given may be far off: after 1400 a failure at 30'000 must store
// 1400.
PlaybackSnapshot failed(std::int64_t position)
{
    PlaybackSnapshot s = snap(S::failed, position, kDuration, false);
    s.failure = PlaybackFailure::dataUnavailable();
    return s;
}

Action cp(std::int64_t position, Reason reason, std::optional<std::int64_t> duration = kDuration)
{
    return Action::checkpoint(position, duration, reason);
}

// One call on the tracker with everything it must return. Times are in seconds while positions are
// in milliseconds, and only observe reads the snapshot.
struct Step {
    enum Call { observe, tick, restart, finish } call;
    PlaybackSnapshot snapshot;
    double time;
    std::vector<Action> expected;
};

// Leaving out the expected actions is itself a check: the call must then return nothing.
Step see(PlaybackSnapshot s, double t, std::vector<Action> expected = {})
{
    return {Step::observe, s, t, std::move(expected)};
}
// A tick brings no position, so what it stores comes from earlier snapshots. In the periodic row
// the tick at 5.0 stores 4500, and the one at 9.0 is silent because no snapshot has moved the
// position since.
Step tickAt(double t, std::vector<Action> expected = {})
{
    return {Step::tick, {}, t, std::move(expected)};
}
// Finish also works from what was observed before. It completes at 54'000 or later, stores a
// position below that, and returns nothing when that position is already stored or the viewing has
// completed.
Step finishAt(double t, std::vector<Action> expected = {})
{
    return {Step::finish, {}, t, std::move(expected)};
}
Step restartAt(double t, std::vector<Action> expected)
{
    return {Step::restart, {}, t, std::move(expected)};
}

// Plays 0, 500, 1000: first progress at 1000 ms, 1.0 s after the start.
std::vector<Step> firstProgress()
{
    // Leaves 1000 ms watched and position 1000 stored at 1.0. Steps appended to this must
    // therefore start after 1.0, and the four seconds to the next periodic checkpoint run from
    // there: a tick at 4.9375 is too early, one at 5.0 is due.
    return {see(snap(S::playing, 0), 0.0), see(snap(S::playing, 500), 0.5),
            see(snap(S::playing, 1000), 1.0, {cp(1000, Reason::firstProgress)})};
}

// Joins a shared opening to the steps of a row. The right side has to be written as
// std::vector<Step>, because a bare braced list cannot be an operand of +.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the steps in order on one tracker, so each expectation depends on all the steps before it.
// A failed ASSERT leaves only this function: the rest of the timeline is skipped, and the caller
// carries on.
void run(PlaybackHistoryTracker& tracker, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // std::to_string prints six decimals, which is enough to show times such as 4.9375 in
        // full.
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.time));
        std::vector<Action> actions;
        switch (step.call) {
        case Step::observe:
            actions = tracker.observe(step.snapshot, step.time);
            break;
        case Step::tick:
            actions = tracker.tick(step.time);
            break;
        case Step::restart:
            actions = tracker.restart(step.time);
            break;
        case Step::finish:
            actions = tracker.finish(step.time);
            break;
        }
        // Has to stop the run on a mismatch, since the loop below uses one index for both vectors
        // and would read past the end of a shorter expected list.
        ASSERT_EQ(actions.size(), step.expected.size());
        for (std::size_t a = 0; a < actions.size(); ++a) {
            EXPECT_EQ(actions[a], step.expected[a]) << "action " << a << ": position " << actions[a].positionMs()
                                                    << ", reason " << static_cast<int>(actions[a].reason());
        }
    }
}

struct Timeline {
    const char* name;
    std::vector<Step> steps;
};

// Several rows come in pairs around a limit. A step of 3000 ms counts, one of 3001 does not. After
// a seek to 56'750, reaching 57'000 gives 250 ms and the end completes; from 56'751 it gives 249
// and the end stores 57'000. The step into the ended snapshot is not counted: 59'000 to 59'500 to
// 60'000 would otherwise make 1000 ms and first progress, but that row expects nothing.
TEST(PlaybackHistoryTracker, Timelines)
{
    // The flags of the later snapshot decide whether a step counts. In the second row 0 to 900 has
    // no frame and 900 to 1800 does not want play, but 1800 to 2700 counts 900 although its start
    // did not want play; 100 more make the 1000 at 2800. After the 3001 jump, 499 and 501 make the
    // 1000. A pause follows wantsPlay and not the state: the second pause arrives while buffering.
    const std::vector<Timeline> timelines = {
        {"first progress after 1000 ms watched",
         {see(snap(S::playing, 0), 0.0), see(snap(S::playing, 400), 0.5), see(snap(S::playing, 800), 1.0),
          see(snap(S::playing, 1200), 1.5, {cp(1200, Reason::firstProgress)}), see(snap(S::playing, 1600), 2.0)}},
        {"no rendered frame and not wanting play count nothing",
         {see(snap(S::playing, 0), 0.0), see(snap(S::playing, 900, kDuration, true, false), 1.0),
          see(snap(S::playing, 1800, kDuration, false, true), 2.0), see(snap(S::playing, 2700), 3.0),
          see(snap(S::playing, 2800), 3.125, {cp(2800, Reason::firstProgress)})}},
        {"a step of exactly 3000 ms counts",
         {see(snap(S::playing, 0), 0.0), see(snap(S::playing, 3000), 3.0, {cp(3000, Reason::firstProgress)})}},
        {"a jump of 3001 ms counts nothing",
         {see(snap(S::playing, 0), 0.0), see(snap(S::playing, 3001), 3.0), see(snap(S::playing, 3500), 3.5),
          see(snap(S::playing, 4001), 4.0, {cp(4001, Reason::firstProgress)})}},
        {"backwards and standing steps count nothing",
         {see(snap(S::playing, 5000), 0.0), see(snap(S::playing, 4000), 1.0), see(snap(S::playing, 4000), 2.0),
          see(snap(S::playing, 4999), 3.0), see(snap(S::playing, 5000), 3.5, {cp(5000, Reason::firstProgress)})}},
        {"pause once",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 1500), 1.5),
                                 see(snap(S::paused, 1600, kDuration, false), 1.75, {cp(1600, Reason::pause)}),
                                 see(snap(S::paused, 1600, kDuration, false), 2.0),
                                 see(snap(S::playing, 1600), 3.0), see(snap(S::playing, 2100), 3.5),
                                 see(snap(S::buffering, 2100, kDuration, false), 3.75, {cp(2100, Reason::pause)})}},
        {"a settled seek is stored and its jump is not counted",
         firstProgress()
             + std::vector<Step>{see(seeking(40'000), 1.5), see(snap(S::seeking, 40'000), 1.75),
                                 see(snap(S::playing, 40'000), 2.0, {cp(40'000, Reason::settledSeek)}),
                                 see(snap(S::playing, 40'500), 2.5)}},
        {"no seek checkpoint before first progress",
         {see(snap(S::playing, 0), 0.0), see(seeking(30'000), 0.5), see(snap(S::playing, 30'000), 0.75),
          see(snap(S::playing, 30'500), 1.25), see(snap(S::playing, 31'000), 1.75, {cp(31'000, Reason::firstProgress)})}},
        {"periodic tick at 4.0 s after the last action",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 1500), 1.5), tickAt(4.875), see(snap(S::playing, 4500), 4.875),
                                 tickAt(4.9375), tickAt(5.0, {cp(4500, Reason::periodic)}), tickAt(9.0),
                                 tickAt(9.5)}},
        {"no periodic tick while paused or seeking",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 1500), 1.5),
                                 see(snap(S::paused, 1500, kDuration, false), 2.0, {cp(1500, Reason::pause)}),
                                 tickAt(8.0), see(seeking(9000), 8.5), tickAt(16.0)}},
        {"ended with 250 ms since the seek completes",
         firstProgress()
             + std::vector<Step>{see(seeking(56'750), 2.0),
                                 see(snap(S::playing, 56'750), 2.5, {cp(56'750, Reason::settledSeek)}),
                                 see(snap(S::playing, 57'000), 2.75),
                                 see(snap(S::ended, 57'000), 3.0, {Action::completed(kDuration)}),
                                 see(snap(S::ended, 60'000), 3.5), finishAt(4.0)}},
        {"ended with 249 ms since the seek stores the settled position",
         firstProgress()
             + std::vector<Step>{see(seeking(56'751), 2.0),
                                 see(snap(S::playing, 56'751), 2.5, {cp(56'751, Reason::settledSeek)}),
                                 see(snap(S::playing, 57'000), 2.75),
                                 see(snap(S::ended, 60'000), 3.0, {cp(57'000, Reason::ended)}),
                                 see(snap(S::ended, 60'000), 3.5)}},
        {"ended before first progress stores nothing",
         {see(snap(S::playing, 59'000), 0.0), see(snap(S::playing, 59'500), 0.5), see(snap(S::ended, 60'000), 1.0),
          finishAt(2.0)}},
        {"a new viewing after completion needs another second",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 58'000), 2.0), see(snap(S::playing, 59'000), 3.0),
                                 see(snap(S::ended, 60'000), 3.5, {Action::completed(kDuration)}),
                                 see(snap(S::playing, 0), 4.0), see(snap(S::playing, 500), 4.5),
                                 see(snap(S::playing, 1000), 5.0, {cp(1000, Reason::firstProgress)})}},
        {"failure once, with the settled position",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 1400), 1.5),
                                 see(failed(30'000), 2.0, {cp(1400, Reason::failure)}), see(failed(30'000), 2.5),
                                 see(snap(S::playing, 2000), 3.0), see(failed(2000), 3.5)}},
        {"failure before first progress stores nothing", {see(snap(S::playing, 0), 0.0), see(failed(0), 1.0)}},
        {"finish within the last 3000 ms completes",
         firstProgress()
             + std::vector<Step>{see(seeking(57'000), 2.0),
                                 see(snap(S::paused, 57'000, kDuration, false), 2.5, {cp(57'000, Reason::settledSeek)}),
                                 finishAt(3.0, {Action::completed(kDuration)}), finishAt(3.5)}},
        {"finish at 90 % completes right after a seek",
         firstProgress()
             + std::vector<Step>{see(seeking(54'000), 2.0),
                                 see(snap(S::playing, 54'000), 2.5, {cp(54'000, Reason::settledSeek)}),
                                 finishAt(2.75, {Action::completed(kDuration)})}},
        {"finish below 90 % stores the position",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 1500), 1.5), finishAt(2.0, {cp(1500, Reason::stop)})}},
        {"finish of a position already stored does nothing",
         firstProgress() + std::vector<Step>{finishAt(2.0)}},
        {"finish without a duration never completes",
         {see(snap(S::playing, 0, 0), 0.0), see(snap(S::playing, 1000, 0), 1.0,
                                                  {cp(1000, Reason::firstProgress, std::nullopt)}),
          see(snap(S::playing, 1500, 0), 1.5), finishAt(2.0, {cp(1500, Reason::stop, std::nullopt)})}},
        {"less than a second watched: nothing at all",
         {see(snap(S::playing, 0), 0.0), see(snap(S::playing, 999), 1.0),
          see(snap(S::paused, 999, kDuration, false), 1.5), tickAt(8.0), finishAt(9.0)}},
        {"restart stores 0 and keeps the viewing",
         firstProgress()
             + std::vector<Step>{see(snap(S::playing, 1500), 1.5), restartAt(2.0, {cp(0, Reason::restart)}),
                                 see(snap(S::playing, 0), 2.25), see(snap(S::playing, 400), 2.5), tickAt(5.875),
                                 tickAt(6.0, {cp(400, Reason::periodic)}), see(snap(S::playing, 800), 6.5),
                                 tickAt(9.875), tickAt(10.0, {cp(800, Reason::periodic)})}},
    };
    for (const Timeline& timeline : timelines) {
        SCOPED_TRACE(timeline.name);
        // A fresh tracker for each row, with its clock starting at 0.0 like the steps, so no row
        // inherits watched time or a stored position.
        PlaybackHistoryTracker tracker(0.0);
        run(tracker, timeline.steps);
    }
}

// Looks at the counters directly, where the timelines see only their effect once 1000 ms are
// reached.
TEST(PlaybackHistoryTracker, CountedStepsAndFlags)
{
    struct Case {
        const char* name;
        std::int64_t from;
        std::int64_t to;
        bool wantsPlay;
        bool rendered;
        // Expected in both counters: with no seek in between, the time since the last settle
        // equals the whole time watched.
        std::int64_t counted;
    };
    const Case cases[] = {
        {"zero", 1000, 1000, true, true, 0},      {"one", 1000, 1001, true, true, 1},
        {"3000", 1000, 4000, true, true, 3000},   {"3001", 1000, 4001, true, true, 0},
        {"backwards", 4000, 1000, true, true, 0}, {"no frame", 1000, 1500, true, false, 0},
        {"not wanting play", 1000, 1500, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackHistoryTracker tracker(0.0);
        // The first snapshot only sets the starting point; there is no earlier position to measure
        // from.
        tracker.observe(snap(S::playing, c.from), 0.0);
        // Half a second passes in each case, even the one that counts 3000 ms, so the limit is on
        // the distance between positions and not on the clock.
        tracker.observe(snap(S::playing, c.to, kDuration, c.wantsPlay, c.rendered), 0.5);
        EXPECT_EQ(tracker.watchedMs, c.counted);
        EXPECT_EQ(tracker.progressSinceSettle, c.counted);
        // The position follows the snapshot even where the step counted nothing, for instance back
        // from 4000 to 1000.
        EXPECT_EQ(tracker.settledPosition, c.to);
    }
}

TEST(PlaybackHistoryTracker, RestartLeavesViewingFlags)
{
    PlaybackHistoryTracker tracker(0.0);
    run(tracker, firstProgress());
    // The returned action is left aside here; the restart row of the timelines checks it.
    tracker.restart(2.0);
    EXPECT_TRUE(tracker.hasPlayed);
    // The second already watched is kept, so playback after a restart needs no new first progress.
    EXPECT_EQ(tracker.watchedMs, 1000);
    EXPECT_EQ(tracker.settledPosition, 0);
    EXPECT_EQ(tracker.submittedPosition, 0);
    EXPECT_EQ(tracker.duration, kDuration);
    // With no previous snapshot, the first one after the restart is a new starting point and not a
    // step from the old position.
    EXPECT_FALSE(tracker.previous.has_value());
    // The restart counts as a checkpoint for the periodic timer: after 2.0 the next tick is due at
    // 6.0.
    EXPECT_EQ(tracker.lastCheckpointAt, 2.0);
}

} // namespace
