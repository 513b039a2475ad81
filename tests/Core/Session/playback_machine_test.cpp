// PlaybackMachine: traces of operations and player events with their times,
// and the expected commands, derived state, buffering indicator and counters
// after every step.

#include "Streaming/Values/KestrinError.h"
#include "Core/Session/PlaybackMachine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Cmd = PlaybackCommand;
using Ev = PlaybackEngineEvent;
using S = SessionState;

// Drives PlaybackMachine with scripted calls whose times, in seconds, are passed in, so no test
// has to wait. In the trace test each Op becomes one machine call through apply, and the returned
// commands, derived state and counters are compared with the row's Expect. One machine lives
// through a whole trace, so a step depends on those before it. The later tests either write the
// machine's fields directly to reach a time boundary or make the calls by hand to follow the
// rebuffer detector and a very short clip.
struct Op {
    enum class Kind { play, pause, toggle, seek, event, settle, fail, stop, setGeneration };
    Kind kind;
    std::int64_t ms = 0;
    // Filler for operations that carry no event; apply reads it only when the kind is event.
    Ev event = Ev::opening();
    Generation generation = {};
};

Op Play() { return {Op::Kind::play}; }
Op Pause() { return {Op::Kind::pause}; }
Op Toggle() { return {Op::Kind::toggle}; }
Op Seek(std::int64_t ms) { return {Op::Kind::seek, ms}; }
Op On(Ev event) { return {Op::Kind::event, 0, event}; }
Op Settle() { return {Op::Kind::settle}; }
Op Fail() { return {Op::Kind::fail}; }
Op Stop() { return {Op::Kind::stop}; }
// Aggregate initialisation is positional, so the unused time and event must be filled in to reach
// the generation.
Op SetGeneration(Generation generation) { return {Op::Kind::setGeneration, 0, Ev::opening(), generation}; }

Cmd SeekCmd(std::int64_t ms, std::uint64_t generation) { return Cmd::seek(ms, Generation(generation)); }

// Expected values after a step; absent counters are not checked.
struct Expect {
    // Rows fill these fields by position, with {} to skip one, so reordering them changes what the
    // rows mean. For example {{}, S::playing, false, 5000, 1, 1, {}, true, false} expects position
    // 5000, generation 1, one stale report, an unchecked superseded count, playback started and no
    // first frame yet.
    std::vector<Cmd> commands = {};
    S state = S::idle;
    bool buffering = false;
    std::optional<std::int64_t> position = {};
    std::optional<std::uint64_t> generation = {};
    std::optional<std::int64_t> stale = {};
    std::optional<std::int64_t> superseded = {};
    std::optional<bool> started = {};
    std::optional<bool> firstFrame = {};
    std::optional<PlaybackMachine::Engine> engine = {};
    // When set, the step must throw generationExhausted. The commands then stay empty, so the row
    // has to expect none.
    bool throwsExhausted = false;
};

struct Step {
    // Used both for the operation and for reading the state afterwards, so the spacing of the
    // steps decides when the buffering indicator is due.
    double at;
    Op op;
    Expect expect;
};

struct Trace {
    const char* name;
    std::vector<Step> steps;
};

using E = PlaybackMachine::Engine;

// Commands are compared as text, so a mismatch prints both lists in readable form. The opening
// bracket makes the length 1, which is why the comma starts with the second command.
std::string describe(const std::vector<Cmd>& commands)
{
    std::string text = "[";
    for (const Cmd& command : commands)
        text += (text.size() > 1 ? ", " : "") + to_string(command);
    return text + "]";
}

// Operations that return nothing from the machine yield an empty list here, so every step can be
// compared the same way.
std::vector<Cmd> apply(PlaybackMachine& machine, const Op& op, double now)
{
    switch (op.kind) {
    case Op::Kind::play: return machine.play(now);
    case Op::Kind::pause: return machine.pause(now);
    case Op::Kind::toggle: return machine.togglePlayPause(now);
    case Op::Kind::seek: return machine.seek(op.ms, now);
    case Op::Kind::event: return machine.handle(op.event, now);
    case Op::Kind::settle: machine.settle(now); return {};
    case Op::Kind::fail: machine.recordFailure(PlaybackFailure::unsupported(), now); return {};
    case Op::Kind::stop: machine.beginStopping(now); return {};
    // Writes the field directly, which reaches the largest generation without making that many
    // seeks.
    case Op::Kind::setGeneration: machine.generation = op.generation; return {};
    }
    // Every enumerator returns above; this covers a value outside the enum and gives each path a
    // result.
    return {};
}

// Positions are in milliseconds and step times in seconds. With a duration of 60000, a seek to
// 10'000'000 is capped at 59999 and one to -5 becomes 0. The end margin is 1500 ms: a pause at
// 58500 while the user wants play counts as the end, and one at 58499 does not. Each accepted seek
// takes the next generation, while reopening the media with play keeps the current one.
std::vector<Trace> traces()
{
    // A pending seek remembers positions it should not mistake for its target. Moving from 30000
    // to 90000, a report of 60000 is equally far from both and is stale, while 60001 is nearer the
    // target and settles the seek. A seek replaced before it was sent leaves its target as a
    // further anchor: after seeks to 30000 and then 90000, reports near 0 and near 30000 are both
    // stale. The second seek does not restart the indicator delay, so seeking since 0.1 shows
    // buffering at 0.4.
    return {
        {"seek clamping, with and without a known duration",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, On(Ev::playing()), {{}, S::preparing}},
             {0.2, Seek(-5), {{SeekCmd(0, 1)}, S::seeking, false, 0, 1}},
             {0.3, Seek(10'000'000), {{SeekCmd(59999, 2)}, S::seeking, false, 59999, 2, {}, 0}},
             {0.6, Settle(), {{}, S::seeking, true}},
         }},
        {"duration unknown: the target is not capped",
         {
             {0.0, On(Ev::playing()), {{}, S::preparing}},
             {0.1, Seek(10'000'000), {{SeekCmd(10'000'000, 1)}, S::seeking, false, 10'000'000}},
         }},
        {"a seek before the player can seek is sent once, with the first playing report",
         {
             {0.1, Seek(5000), {{}, S::seeking, false, 5000, 1}},
             {0.2, On(Ev::time(0)), {{}, S::seeking, false, 5000, {}, 1}},
             {0.3, On(Ev::opening()), {{}, S::seeking}},
             {0.4, On(Ev::buffering()), {{}, S::seeking, true}},
             {0.5, On(Ev::playing()), {{SeekCmd(5000, 1)}, S::seeking, true}},
             {0.6, On(Ev::buffering()), {{}, S::seeking, true}},
             {0.7, On(Ev::playing()), {{}, S::seeking, true}},
             {0.9, On(Ev::time(5000)), {{}, S::playing, false, 5000, 1, 1, {}, true, false}},
             {1.15, On(Ev::time(5250)), {{}, S::playing, false, 5250, {}, {}, {}, true, true}},
         }},
        {"superseded seeks leave their targets as stale anchors",
         {
             {0.1, Seek(30000), {{}, S::seeking, false, 30000, 1, {}, 0}},
             {0.2, Seek(90000), {{}, S::seeking, false, 90000, 2, {}, 1}},
             {0.3, On(Ev::playing()), {{SeekCmd(90000, 2)}, S::seeking, false}},
             {0.4, On(Ev::time(30400)), {{}, S::seeking, true, 90000, {}, 1}},
             {0.5, On(Ev::time(200)), {{}, S::seeking, true, 90000, {}, 2}},
             {0.6, On(Ev::time(89800)), {{}, S::playing, false, 89800, 2, 2, 1, true, false}},
             {0.7, Seek(95000), {{SeekCmd(95000, 3)}, S::seeking, false, 95000, 3, 2, 1}},
         }},
        {"stale and settling reports around one anchor",
         {
             {0.0, On(Ev::playing()), {{}, S::preparing}},
             {0.1, On(Ev::time(30000)), {{}, S::playing, false, 30000, {}, {}, {}, true, false}},
             {0.2, Seek(90000), {{SeekCmd(90000, 1)}, S::seeking, false, 90000}},
             {0.3, On(Ev::time(30400)), {{}, S::seeking, false, 90000, {}, 1}},
             // As far from the anchor as from the target: still stale.
             {0.4, On(Ev::time(60000)), {{}, S::seeking, false, 90000, {}, 2}},
             {0.5, On(Ev::time(60001)), {{}, S::playing, false, 60001, {}, 2}},
             // A seek to the current position has no anchor: any report settles it.
             {0.6, Seek(60001), {{SeekCmd(60001, 2)}, S::seeking, false, 60001, 2}},
             {0.7, On(Ev::time(10)), {{}, S::playing, false, 10, {}, 2}},
             // Without a pending seek a report is taken as it comes.
             {0.8, On(Ev::time(260)), {{}, S::playing, false, 260, {}, 2, {}, true, true}},
         }},
        {"the end is recognised from a pause near the end; a seek restarts",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, On(Ev::playing()), {{}, S::preparing}},
             {0.2, On(Ev::time(58000)), {{}, S::playing}},
             {0.45, On(Ev::time(58250)), {{}, S::playing, false, 58250, {}, {}, {}, true, true}},
             {0.7, On(Ev::time(58500)), {{}, S::playing}},
             {0.8, On(Ev::paused()), {{}, S::ended, false, 58500, {}, {}, {}, {}, {}, E::ended}},
             {1.0, Seek(10000), {{SeekCmd(10000, 1), Cmd::play()}, S::seeking, false, 10000, 1, {}, {}, {}, {}, E::paused}},
             {1.1, On(Ev::playing()), {{}, S::seeking}},
             {1.2, On(Ev::time(58500)), {{}, S::seeking, false, 10000, {}, 1}},
             {1.3, On(Ev::time(10000)), {{}, S::playing, false, 10000, {}, 1}},
         }},
        {"the end from a pause near the end; play restarts from the beginning",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, On(Ev::playing()), {{}, S::preparing}},
             {0.2, On(Ev::time(58700)), {{}, S::playing}},
             // Within 1.5 s of the end only while the user wants play.
             {0.3, On(Ev::paused()), {{}, S::ended, false, {}, {}, {}, {}, {}, {}, E::ended}},
             {0.4, Toggle(), {{SeekCmd(0, 1), Cmd::play()}, S::seeking, false, 0, 1, {}, {}, {}, {}, E::paused}},
             {0.5, On(Ev::time(58700)), {{}, S::seeking, false, 0, {}, 1}},
             {0.6, On(Ev::playing()), {{}, S::seeking, false}},
             {0.7, On(Ev::time(20)), {{}, S::playing, false, 20}},
         }},
        {"a pause far from the end is a pause",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, On(Ev::playing()), {{}, S::preparing}},
             {0.2, On(Ev::time(58499)), {{}, S::playing}},
             {0.3, On(Ev::paused()), {{}, S::buffering, false, {}, {}, {}, {}, true, {}, E::paused}},
             {0.4, Pause(), {{Cmd::pause()}, S::paused}},
             {0.5, On(Ev::paused()), {{}, S::paused, false, {}, {}, {}, {}, {}, {}, E::paused}},
         }},
        {"an unsent seek near the end does not count as the end",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, Seek(59900), {{}, S::seeking, false, 59900}},
             {0.2, On(Ev::paused()), {{}, S::seeking, false, 59900, {}, {}, {}, {}, {}, E::paused}},
         }},
        {"an ended report, then play reopens the media",
         {
             {0.0, On(Ev::playing()), {{}, S::preparing}},
             {0.1, On(Ev::time(1000)), {{}, S::playing}},
             {0.2, Seek(4000), {{SeekCmd(4000, 1)}, S::seeking}},
             {0.3, On(Ev::ended()), {{}, S::ended, false, 4000, 1, {}, {}, {}, {}, E::ended}},
             {0.4, Settle(), {{}, S::ended, false}},
             {0.5, Play(), {{Cmd::play()}, S::preparing, false, 0, 1, {}, {}, false, {}, E::opening}},
             {0.6, On(Ev::playing()), {{}, S::preparing}},
             {0.7, On(Ev::time(0)), {{}, S::playing, false, 0, {}, {}, {}, true}},
         }},
        {"a stopped report, then a seek reopens and sends the seek when playing",
         {
             {0.0, On(Ev::playing()), {{}, S::preparing}},
             {0.1, On(Ev::time(1000)), {{}, S::playing}},
             {0.2, Pause(), {{Cmd::pause()}, S::paused}},
             {0.3, On(Ev::stopped()), {{}, S::ended, false, {}, {}, {}, {}, {}, {}, E::ended}},
             {0.4, Seek(7000), {{Cmd::play()}, S::seeking, false, 7000, 1, {}, {}, false, {}, E::opening}},
             {0.5, On(Ev::playing()), {{SeekCmd(7000, 1)}, S::seeking, false}},
             {0.6, On(Ev::time(7000)), {{}, S::playing, false, 7000}},
         }},
        {"a pause while opening; playing is then paused",
         {
             {0.0, On(Ev::opening()), {{}, S::preparing}},
             {0.1, Pause(), {{}, S::preparing, false}},
             {0.2, Pause(), {{}, S::preparing, false}},
             {0.3, On(Ev::playing()), {{Cmd::pause()}, S::preparing, false}},
             {0.4, On(Ev::paused()), {{}, S::paused, false, {}, {}, {}, {}, true}},
             {0.5, Play(), {{Cmd::play()}, S::buffering, false}},
             {0.6, On(Ev::playing()), {{}, S::playing}},
         }},
        {"a buffering report keeps a paused player paused",
         {
             {0.0, On(Ev::paused()), {{}, S::buffering, false, {}, {}, {}, {}, true, {}, E::paused}},
             {0.1, On(Ev::buffering()), {{}, S::buffering, false, {}, {}, {}, {}, {}, {}, E::paused}},
             {0.2, On(Ev::error()), {{}, S::buffering, false, {}, {}, {}, {}, {}, {}, E::failed}},
         }},
        {"every operation after a failure does nothing",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, On(Ev::playing()), {{}, S::preparing}},
             {0.2, Seek(3000), {{SeekCmd(3000, 1)}, S::seeking}},
             {0.3, Fail(), {{}, S::failed, false, 3000, 1}},
             {0.4, Play(), {{}, S::failed}},
             {0.5, Pause(), {{}, S::failed}},
             {0.6, Toggle(), {{}, S::failed}},
             {0.7, Seek(9000), {{}, S::failed, false, 3000, 1}},
             {0.8, On(Ev::time(3000)), {{}, S::failed, false, 3000, 1, 0}},
             {0.9, On(Ev::playing()), {{}, S::failed}},
             {1.0, On(Ev::ended()), {{}, S::failed, false, {}, {}, {}, {}, {}, {}, E::playing}},
             {1.1, Stop(), {{}, S::stopping}},
         }},
        {"every operation while stopping does nothing, even at the last generation",
         {
             {0.0, On(Ev::playing()), {{}, S::preparing}},
             {0.1, On(Ev::time(1000)), {{}, S::playing}},
             {0.2, SetGeneration(Generation::max()), {{}, S::playing}},
             {0.3, Stop(), {{}, S::stopping, false}},
             {0.4, Seek(5000), {{}, S::stopping, false, 1000}},
             {0.5, Play(), {{}, S::stopping}},
             {0.6, Pause(), {{}, S::stopping}},
             {0.7, Toggle(), {{}, S::stopping}},
             {0.8, On(Ev::paused()), {{}, S::stopping, false, {}, {}, {}, {}, {}, {}, E::playing}},
             {0.9, On(Ev::time(1250)), {{}, S::stopping, false, 1000}},
         }},
        {"the largest generation: a seek fails and changes nothing, play at the end reopens",
         {
             {0.0, On(Ev::duration(60000)), {{}, S::preparing}},
             {0.1, On(Ev::playing()), {{}, S::preparing}},
             {0.2, On(Ev::time(59000)), {{}, S::playing}},
             {0.3, SetGeneration(Generation::max()), {{}, S::playing}},
             {0.4, Seek(100), {{}, S::playing, false, 59000, UINT64_MAX, {}, {}, {}, {}, E::playing, true}},
             {0.5, On(Ev::paused()), {{}, S::ended, false, {}, {}, {}, {}, {}, {}, E::ended}},
             {0.6, Play(), {{Cmd::play()}, S::preparing, false, 0, UINT64_MAX, {}, {}, false, {}, E::opening}},
         }},
    };
}

TEST(PlaybackMachine, Traces)
{
    for (const Trace& trace : traces()) {
        // A fresh machine for each trace keeps generations and counters from leaking between them,
        // so each trace counts from zero.
        PlaybackMachine machine(0);
        for (std::size_t i = 0; i < trace.steps.size(); ++i) {
            const Step& step = trace.steps[i];
            const Expect& want = step.expect;
            SCOPED_TRACE(std::string(trace.name) + ", step " + std::to_string(i + 1));
            std::vector<Cmd> commands;
            if (want.throwsExhausted) {
                // The copy is taken before the call, because a seek that throws must leave the
                // machine as it was.
                const PlaybackMachine before = machine;
                try {
                    apply(machine, step.op, step.at);
                    // Reached only when the call returns normally, which would mean the exhausted
                    // generation went unnoticed.
                    ADD_FAILURE() << "no generationExhausted";
                } catch (const KestrinError& error) {
                    EXPECT_EQ(error.kind(), KestrinError::Kind::generationExhausted);
                }
                // These fields have no column in Expect, so they are compared with the copy. The
                // position and generation are checked further down from the row, as 59000 and
                // UINT64_MAX.
                EXPECT_EQ(machine.pendingSeek, before.pendingSeek);
                EXPECT_EQ(machine.lastProgressAt, before.lastProgressAt);
                EXPECT_EQ(machine.rebuffer, before.rebuffer);
            } else {
                commands = apply(machine, step.op, step.at);
            }
            EXPECT_EQ(describe(commands), describe(want.commands));
            // State and indicator are both read at the step's own time. They are derived from that
            // time, so a later reading could give another answer for the same fields.
            EXPECT_EQ(rawValue(machine.state(step.at)), rawValue(want.state));
            EXPECT_EQ(machine.showsBuffering(step.at), want.buffering);
            // While a seek is pending, the position is the target and not the last report: a stale
            // 30400 during a seek to 90000 leaves 90000 here.
            if (want.position) {
                EXPECT_EQ(machine.position, *want.position);
            }
            // A refused seek must not use up a generation. After a failure, a seek to 9000 leaves
            // both position 3000 and generation 1 in place.
            if (want.generation) {
                EXPECT_EQ(machine.generation.rawValue(), *want.generation);
            }
            // The count runs over the whole trace. A report that arrives before an unsent seek
            // goes out is counted as stale too, but one that arrives after a failure is not.
            if (want.stale) {
                EXPECT_EQ(machine.staleTimeReports, *want.stale);
            }
            // Counts only seeks replaced before they were sent. Replacing the sent seek to 0
            // leaves this at 0, while replacing the unsent one to 30000 raises it to 1.
            if (want.superseded) {
                EXPECT_EQ(machine.supersededSeeks, *want.superseded);
            }
            // Set by the first accepted time report or by a paused report, and cleared when play
            // or a seek reopens ended media.
            if (want.started) {
                EXPECT_EQ(machine.hasStarted, *want.started);
            }
            // One position is not enough for this. After a report of 5000 it is still false, and
            // the advance to 5250 makes it true.
            if (want.firstFrame) {
                EXPECT_EQ(machine.hasRenderedFirstFrame, *want.firstFrame);
            }
            // The player's own status is kept apart from the derived state. A paused player reads
            // as buffering while the user wants play, and an error report sets the engine to
            // failed without making the state failed.
            if (want.engine) {
                EXPECT_EQ(to_string(machine.engine), to_string(*want.engine));
            }
        }
    }
}

// The derived state and the indicator at their time boundaries, read
// without settling.
TEST(PlaybackMachine, DerivedStateBoundaries)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the setups below must stay free of captures; a capturing
        // lambda does not convert to it.
        void (*setup)(PlaybackMachine&);
        double at;
        S state;
        bool buffering;
    };
    const auto preparing = [](PlaybackMachine&) {};
    // Progress and state entry are both placed at 0, so the read time equals the seconds since
    // each. The first-frame flag stays false, because once it is set the indicator no longer
    // shows.
    const auto running = [](PlaybackMachine& m) {
        m.hasStarted = true;
        m.engineCanSeek = true;
        m.engine = E::playing;
        m.lastProgressAt = 0;
        m.stateEnteredAt = 0;
    };
    const auto seeking = [](PlaybackMachine& m) {
        m.hasStarted = true;
        m.engine = E::playing;
        m.pendingSeek = PlaybackMachine::PendingSeek{5000, Generation(1), {0}, true};
        // Later than both read times, so missing progress cannot switch the indicator on. Only the
        // time since the state was entered at 0 can.
        m.lastProgressAt = 5;
        m.stateEnteredAt = 0;
    };
    // The player's buffering status alone does not make the state buffering: with progress 0.74 s
    // ago it still reads as playing.
    const auto engineBuffering = [](PlaybackMachine& m) {
        m.hasStarted = true;
        m.engine = E::buffering;
        m.lastProgressAt = 0;
    };
    // Here recent progress does not help. A player that is paused against the user's wish reads as
    // buffering after only 0.1 s.
    const auto enginePaused = [](PlaybackMachine& m) {
        m.hasStarted = true;
        m.engine = E::paused;
        m.lastProgressAt = 0;
    };
    // With no progress for 5 s the state is buffering, yet the indicator stays off, since it
    // belongs to the time before the first frame.
    const auto renderedFirstFrame = [](PlaybackMachine& m) {
        m.hasStarted = true;
        m.engine = E::playing;
        m.hasRenderedFirstFrame = true;
        m.lastProgressAt = 0;
    };
    // Each limit is tested just below and exactly on it, and the limit itself belongs to the later
    // side. Playing turns to buffering 0.75 s after the last progress, and the indicator follows
    // 0.3 s later, at 1.05 s. Preparing and seeking show it 0.3 s after they were entered.
    const std::vector<Case> cases = {
        {"preparing, just entered", preparing, 0.29, S::preparing, false},
        {"preparing for 0.3 s", preparing, 0.3, S::preparing, true},
        {"progress 0.74 s ago", running, 0.74, S::playing, false},
        {"progress 0.75 s ago", running, 0.75, S::buffering, false},
        {"progress 1.04 s ago", running, 1.04, S::buffering, false},
        {"progress 1.05 s ago", running, 1.05, S::buffering, true},
        {"seeking, just entered", seeking, 0.29, S::seeking, false},
        {"seeking for 0.3 s", seeking, 0.3, S::seeking, true},
        {"player buffering with progress 0.74 s ago", engineBuffering, 0.74, S::playing, false},
        {"player paused while the user wants play", enginePaused, 0.1, S::buffering, false},
        {"after the first frame the indicator is off", renderedFirstFrame, 5, S::buffering, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackMachine machine(0);
        // The setup runs after construction and overwrites fields directly, so each case tests the
        // derivation alone, with no event history behind it.
        c.setup(machine);
        EXPECT_EQ(rawValue(machine.state(c.at)), rawValue(c.state));
        EXPECT_EQ(machine.showsBuffering(c.at), c.buffering);
    }
}

// A seek confirmed by a report restarts the rebuffer detector's stall clock;
// settling feeds it the waiting flag.
TEST(PlaybackMachine, FeedsTheRebufferDetector)
{
    PlaybackMachine machine(0);
    machine.handle(Ev::playing(), 0);
    machine.handle(Ev::time(0), 0);
    // The second, higher position marks the first frame as rendered, which the assertion below
    // requires before the stall is examined.
    machine.handle(Ev::time(250), 0.25);
    ASSERT_TRUE(machine.hasRenderedFirstFrame);
    machine.settle(0.5);
    EXPECT_TRUE(machine.rebuffer.isWaiting);
    // No report has arrived since 0.25. The machine learns of passing time only through its calls,
    // so this settle is what lets the detector recognise the stall.
    machine.settle(1.5);
    EXPECT_TRUE(machine.rebuffer.isRebuffering);
    EXPECT_EQ(machine.rebuffer.episodes, 1);

    machine.seek(30000, 2.0);
    // The seek itself restarts the clock at 2.0 and drops the last report, so the old position 250
    // is not left to be compared with 30000.
    EXPECT_EQ(machine.rebuffer.stalledSince, 2.0);
    EXPECT_FALSE(machine.rebuffer.lastReport);
    machine.handle(Ev::time(30000), 2.5);
    // The confirming report moves the clock again, from the seek's 2.0 to its own 2.5, so time
    // spent seeking is not counted into a later stall.
    EXPECT_EQ(machine.rebuffer.stalledSince, 2.5);
    ASSERT_TRUE(machine.rebuffer.lastReport);
    EXPECT_EQ(machine.rebuffer.lastReport->position, 30000);

    machine.pause(3.0);
    // Pausing clears both flags, while the episode count is a running total: neither the seek nor
    // the pause adds to it or resets it.
    EXPECT_FALSE(machine.rebuffer.isRebuffering);
    EXPECT_FALSE(machine.rebuffer.isWaiting);
    EXPECT_EQ(machine.rebuffer.episodes, 1);
}

// A clip shorter than the end margin ends at position 0; play restarts it
// with a seek that the first report settles.
TEST(PlaybackMachine, RestartOfAClipEndingAtZeroSettles)
{
    PlaybackMachine machine(0);
    // At 1000 ms the whole clip lies inside the 1500 ms end margin, so a pause at position 0
    // already counts as the end, without a single time report.
    machine.handle(Ev::duration(1000), 0);
    machine.handle(Ev::playing(), 0.1);
    machine.handle(Ev::paused(), 0.2);
    ASSERT_EQ(machine.state(0.2), S::ended);
    EXPECT_EQ(describe(machine.play(0.3)), describe({SeekCmd(0, 1), Cmd::play()}));
    ASSERT_TRUE(machine.pendingSeek);
    // The seek starts and ends at 0. Were 0 kept as an anchor, a report of 0 would be as near to
    // it as to the target, count as stale, and leave the seek pending.
    EXPECT_TRUE(machine.pendingSeek->staleAnchors.empty());
    machine.handle(Ev::playing(), 0.4);
    machine.handle(Ev::time(0), 0.5);
    EXPECT_FALSE(machine.pendingSeek);
    EXPECT_EQ(machine.staleTimeReports, 0);
}

} // namespace
