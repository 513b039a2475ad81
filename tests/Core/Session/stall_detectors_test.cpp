// RebufferDetector fed report streams at given rates, and
// DemandStallTracker fed demand samples; times are seconds given as numbers.

#include "Core/Session/DemandStallTracker.h"
#include "Core/Session/RebufferDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// ---- RebufferDetector

struct DetectorStep {
    // The kind selects the call: report goes to noteReport(), waiting to update(true), and idle to
    // update(false).
    enum class Kind { report, waiting, idle } kind;
    double at;
    // Read for report steps only; the helpers for the other kinds pass 0 as a filler.
    std::int64_t position = 0;
    // Expected after the step; absent fields are not checked.
    std::optional<bool> rebuffering = {};
    std::optional<std::int64_t> episodes = {};
    // Compared with enterDelay() asked at the step's own time, as the answer changes when old gaps
    // expire.
    std::optional<double> delay = {};
};

// Carries no expectations; the effect of a report is checked by the Wait or Idle step after it.
DetectorStep Report(double at, std::int64_t position) { return {DetectorStep::Kind::report, at, position}; }
DetectorStep Wait(double at, std::optional<bool> rebuffering, std::optional<std::int64_t> episodes = {},
                  std::optional<double> delay = {})
{
    return {DetectorStep::Kind::waiting, at, 0, rebuffering, episodes, delay};
}
DetectorStep Idle(double at, bool rebuffering, std::int64_t episodes)
{
    return {DetectorStep::Kind::idle, at, 0, rebuffering, episodes};
}

// Reports every `every` seconds from `from` to `to`, advancing `rate` ms per
// second, each followed by a settle while waiting.
void stream(std::vector<DetectorStep>& steps, double from, double to, double every, double rate,
            std::int64_t startPosition)
{
    // Times are computed from the index and not summed up, so rounding errors do not build up, and
    // the small tolerance keeps the last step when from + i * every lands just above `to`.
    for (int i = 0; from + i * every <= to + 1e-9; ++i) {
        const double at = from + i * every;
        // The rate is in milliseconds of position per second, so 1000 is normal speed: with
        // reports every 0.25 s each one adds 250.
        steps.push_back(Report(at, startPosition + static_cast<std::int64_t>(i * every * rate)));
        // Settles the detector without checking anything; the rows add their own checked steps
        // afterwards.
        steps.push_back(Wait(at, std::nullopt));
    }
}

struct DetectorRow {
    const char* name;
    std::vector<DetectorStep> steps;
};

// Each row is a sequence in time order. The expected times follow from the last good progress plus
// the delay in force, and reaching the delay exactly is already enough to start an episode.
std::vector<DetectorRow> detectorRows()
{
    std::vector<DetectorRow> rows;
    {
        // Quarter-second reports: the delay is 1 s (0.25 + 0.25, raised).
        DetectorRow row{"fine reports", {Wait(0, false)}};
        // The last report comes at 2.0 s, so with a delay of 1 s the detector is still quiet at
        // 2.9 s and starts the episode at 3.0 s.
        stream(row.steps, 0, 2, 0.25, 1000, 0);
        row.steps.push_back(Wait(2.9, false, 0, 1.0));
        row.steps.push_back(Wait(3.0, true, 1, 1.0));
        rows.push_back(row);
    }
    // The delay is the longest recent gap plus 0.25 s. After the report at 4 s the stall begins at
    // 4 + 2.25 = 6.25 s, so a wait of 2 s, usual for this stream, does not count as one.
    rows.push_back({"coarse reports: a 2 s gap lengthens the delay to 2.25 s",
                    {Wait(0, false), Report(0, 0), Report(2, 2000), Wait(2, false, 0, 2.25), Wait(4, false, 0),
                     Report(4, 4000), Wait(6, false, 0), Wait(6.25, true, 1)}});
    // A single report forms no gap, so the shortest delay applies, counted from the start at 0.
    rows.push_back({"before the first gap is recorded the delay is 1 s",
                    {Wait(0, false, 0, 1.0), Report(0, 0), Wait(0.99, false), Wait(1.0, true, 1)}});
    {
        // 3 s gaps, then more than 10 s of quarter-second reports.
        DetectorRow row{"gaps older than 10 s no longer count",
                        {Wait(0, false), Report(0, 0), Report(3, 3000), Report(6, 6000), Wait(6, false, 0, 3.0)}};
        // Continues at normal speed from the report at 6 s and position 6000, so the added gaps
        // are short and the 3 s gap alone holds the delay up until it expires.
        stream(row.steps, 6.25, 16.0, 0.25, 1000, 6250);
        row.steps.push_back(Wait(16.0, false, 0, 3.0)); // the gap recorded at 6 s is 10 s old
        row.steps.push_back(Report(16.25, 16250));
        row.steps.push_back(Wait(16.25, false, 0, 1.0)); // and now older than 10 s
        rows.push_back(row);
    }
    // The gap of 5 s would give 5.25 s; the cap makes it 3 s, so the episode starts at 5 + 3 = 8
    // s.
    rows.push_back({"a delay never exceeds 3 s",
                    {Wait(0, false), Report(0, 0), Report(5, 5000), Wait(5, false, 0, 3.0), Wait(7.99, false),
                     Wait(8.0, true, 1)}});
    {
        // Half speed is not good progress: the stall clock does not move.
        DetectorRow row{"half speed", {Wait(0, false)}};
        // 500 ms per second. The last report comes at 0.75 s, yet the episode starts at 1.0 s,
        // because the stall clock still stands at 0.
        stream(row.steps, 0, 0.75, 0.25, 500, 0);
        row.steps.push_back(Wait(1.0, true, 1, 1.0));
        rows.push_back(row);
    }
    {
        // Episode at 1 s; good reports from 1.25 s: the run has lasted 1.5 s
        // at 2.75 s but the episode has been shown only 1.75 s.
        DetectorRow row{"an episode is shown at least 2 s",
                        {Wait(0, false), Report(0, 0), Wait(1.0, true, 1)}};
        // Position 250 after 1.25 s is too slow to count from the report at 0, so the good run
        // begins with the first report of this stream.
        stream(row.steps, 1.25, 2.75, 0.25, 1000, 250);
        row.steps.push_back(Wait(2.75, true, 1));
        // Continues the stream: 250 + 1.75 s * 1000 = 2000. At 3.0 s the episode has been shown
        // for exactly 2 s, so the next step may end it.
        row.steps.push_back(Report(3.0, 2000));
        row.steps.push_back(Wait(3.0, false, 1));
        rows.push_back(row);
    }
    {
        // Episode at 1 s; reports come back at 2.5 s: shown long enough at
        // 3.75 s, but the good run (from 2.5 s) is only 1.25 s long.
        DetectorRow row{"an episode ends only after 1.5 s of good progress",
                        {Wait(0, false), Report(0, 0), Wait(1.0, true, 1), Report(2.5, 250)}};
        // Follows the report at 2.5 s and position 250 at normal speed, which makes 2.5 s the
        // start of the good run.
        stream(row.steps, 2.75, 3.75, 0.25, 1000, 500);
        row.steps.push_back(Wait(3.75, true, 1));
        // At 4.0 s the run has lasted 4.0 - 2.5 = 1.5 s, which meets the last condition.
        row.steps.push_back(Report(4.0, 1750));
        row.steps.push_back(Wait(4.0, false, 1));
        rows.push_back(row);
    }
    {
        // Both durations are met, but the last report is older than the delay.
        DetectorRow row{"an episode goes on while reports do not arrive",
                        {Wait(0, false), Report(0, 0), Wait(1.0, true, 1)}};
        stream(row.steps, 1.25, 3.0, 0.25, 1000, 250);
        // That settle would find the episode shown for 2 s and the run 1.75 s long with a fresh
        // report, and would end the episode before the case of interest.
        row.steps.pop_back(); // no settle right after the report at 3 s
        row.steps.push_back(Wait(4.0, true, 1));
        rows.push_back(row);
    }
    // Idle clears the episode at once, without the 2 s minimum, and leaves the count at 1. Waiting
    // again starts a new stall period, so 1 s after 1.2 s a second episode is counted.
    rows.push_back({"not waiting ends an episode without counting one",
                    {Wait(0, false), Report(0, 0), Wait(1.0, true, 1), Idle(1.1, false, 1), Wait(1.2, false, 1),
                     Wait(2.2, true, 2)}});
    return rows;
}

TEST(RebufferDetector, ReportStreams)
{
    for (const DetectorRow& row : detectorRows()) {
        // A new detector for each row, starting at time 0, which is why the rows begin their steps
        // there.
        RebufferDetector detector(0);
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const DetectorStep& step = row.steps[i];
            SCOPED_TRACE(std::string(row.name) + ", step " + std::to_string(i + 1) + " at "
                         + std::to_string(step.at));
            // The step is applied first and the expectations are checked after it, so they
            // describe the state the step leaves behind.
            switch (step.kind) {
            case DetectorStep::Kind::report: detector.noteReport(step.position, step.at); break;
            case DetectorStep::Kind::waiting: detector.update(true, step.at); break;
            case DetectorStep::Kind::idle: detector.update(false, step.at); break;
            }
            if (step.rebuffering) {
                EXPECT_EQ(detector.isRebuffering, *step.rebuffering);
            }
            if (step.episodes) {
                EXPECT_EQ(detector.episodes, *step.episodes);
            }
            if (step.delay) {
                // The delays are sums of quarter seconds, compared with googletest's small
                // tolerance for doubles.
                EXPECT_DOUBLE_EQ(detector.enterDelay(step.at), *step.delay);
            }
        }
    }
}

TEST(RebufferDetector, ReportBookkeeping)
{
    RebufferDetector detector(7);
    // The stall clock starts at the construction time, before any report has come.
    EXPECT_EQ(detector.stalledSince, 7);
    detector.noteReport(1000, 8);
    detector.noteReport(5000, 8); // same time: only becomes the last report
    EXPECT_TRUE(detector.playingGaps.empty());
    EXPECT_EQ(detector.lastReport, (RebufferDetector::Report{5000, 8}));
    // Measured from the replaced report: 500 ms in 0.5 s is normal speed. The run starts at the
    // earlier report of the pair, at 8, while the stall clock moves to the later one, at 8.5.
    detector.noteReport(5500, 8.5);
    EXPECT_EQ(detector.runStart, 8);
    EXPECT_EQ(detector.stalledSince, 8.5);
    ASSERT_EQ(detector.playingGaps.size(), 1u);
    // A gap keeps its length and the time it was recorded; the latter is what lets it expire.
    EXPECT_EQ(detector.playingGaps[0], (RebufferDetector::Gap{0.5, 8.5}));
    // 100 ms in 0.5 s is a fifth of normal speed, so the stall clock stays at 8.5 while the run
    // start is cleared.
    detector.noteReport(5600, 9); // too slow: the run breaks
    EXPECT_FALSE(detector.runStart);
    EXPECT_EQ(detector.stalledSince, 8.5);
    // Positions far apart must not overflow.
    detector.noteReport(INT64_MIN, 10);
    // The difference of these two positions does not fit a signed 64-bit integer, and signed
    // overflow is undefined in C++. The jump must still count as forward progress, so the stall
    // clock moves to 11.
    detector.noteReport(INT64_MAX, 11);
    EXPECT_EQ(detector.stalledSince, 11);
}

// ---- DemandStallTracker

struct Sample {
    // Absent when there is no demand to look at, which the tracker treats as a reset.
    std::optional<DemandSample> sample;
    bool wanted;
    double at;
    // Checked for every sample, against both the result of note() and the isStalled field.
    bool stalled;
    // True when the window was restarted, for whatever reason; the first sample already sets it.
    std::optional<bool> madeProgress = {};
    // Narrower than madeProgress: true only when the progress number grew past the last one seen.
    std::optional<bool> advanced = {};
    // Start of the current window; a stall is reported once the interval has passed since then.
    std::optional<double> since = {};
};

DemandSample Demand(std::int64_t required, std::uint64_t progress, std::uint64_t epoch)
{
    return {required, progress, epoch};
}

struct TrackerRow {
    const char* name;
    std::vector<Sample> samples;
};

TEST(DemandStallTracker, Samples)
{
    // The top bit alone, which would be negative in a signed type.
    constexpr std::uint64_t kHigh = std::uint64_t(1) << 63;
    // A window begun at 0 is no stall at 29 but is one at 30. A new epoch at 31 moves the stall to
    // 61 even with the same progress number. Samples with nothing required, not wanted or absent
    // keep moving the window on, so time spent in them never adds up. The last progress outlives
    // such resets: 200 seen while not wanted makes 201 an advance, not 200 itself. In the last row
    // a fall to 0 restarts the window without counting as an advance.
    const std::vector<TrackerRow> rows = {
        {"no progress for the interval, then progress",
         {{Demand(5, 100, 1), true, 0, false, true, false, 0.0},
          {Demand(5, 100, 1), true, 29, false, false, false, 0.0},
          {Demand(5, 100, 1), true, 30, true, false, false},
          {Demand(5, 100, 1), true, 31, true},
          {Demand(5, 101, 1), true, 32, false, true, true, 32.0},
          {Demand(5, 101, 1), true, 33, false, false, false}}},
        {"a new epoch restarts the window with unchanged progress",
         {{Demand(5, 100, 1), true, 0, false},
          {Demand(5, 100, 1), true, 30, true},
          {Demand(5, 100, 2), true, 31, false, true, false, 31.0},
          {Demand(5, 100, 2), true, 60, false},
          {Demand(5, 100, 2), true, 61, true}}},
        {"nothing required is never a stall",
         {{Demand(0, 100, 1), true, 0, false, true, false, 0.0},
          {Demand(0, 100, 1), true, 45, false, true, false, 45.0},
          {Demand(-1, 100, 1), true, 90, false}}},
        {"data not wanted resets; the progress seen still counts",
         {{Demand(5, 100, 1), true, 0, false},
          {Demand(5, 100, 1), true, 30, true},
          {Demand(5, 200, 1), false, 31, false, true, false, 31.0},
          {Demand(5, 201, 1), true, 32, false, true, true, 32.0}}},
        {"no sample resets",
         {{Demand(5, 100, 1), true, 0, false},
          {Demand(5, 100, 1), true, 30, true},
          {std::nullopt, true, 31, false, true, false, 31.0},
          {Demand(5, 101, 1), true, 32, false, true, true, 32.0}}},
        {"progress is compared unsigned",
         {{Demand(5, 1, 1), true, 0, false},
          {Demand(5, kHigh, 1), true, 1, false, true, true},
          {Demand(5, kHigh + 1, 1), true, 2, false, true, true},
          {Demand(5, 0, 1), true, 3, false, true, false}}},
    };
    for (const TrackerRow& row : rows) {
        // An interval of 30 s beginning at time 0, new for each row so no progress number carries
        // over.
        DemandStallTracker tracker(30, 0);
        for (std::size_t i = 0; i < row.samples.size(); ++i) {
            const Sample& s = row.samples[i];
            SCOPED_TRACE(std::string(row.name) + ", sample " + std::to_string(i + 1));
            // note() must run before the field checks below, since it updates the fields they
            // read.
            EXPECT_EQ(tracker.note(s.sample, s.wanted, s.at), s.stalled);
            EXPECT_EQ(tracker.isStalled, s.stalled);
            if (s.madeProgress) {
                EXPECT_EQ(tracker.madeProgress, *s.madeProgress);
            }
            if (s.advanced) {
                EXPECT_EQ(tracker.advanced, *s.advanced);
            }
            if (s.since) {
                EXPECT_EQ(tracker.since, *s.since);
            }
        }
    }
}

TEST(DemandStallTracker, ResetKeepsTheLastProgress)
{
    DemandStallTracker tracker(30, 5);
    EXPECT_EQ(tracker.interval(), 30);
    EXPECT_EQ(tracker.since, 5);
    EXPECT_FALSE(tracker.madeProgress);
    // Gives the tracker a sample and a progress number, so the reset has something to clear and
    // something to keep.
    tracker.note(Demand(3, 40, 1), true, 6);
    tracker.reset(9);
    // The sample is forgotten, but lastProgress keeps 40, so the next sample can still be judged
    // as an advance over what was seen before the reset.
    EXPECT_FALSE(tracker.last);
    EXPECT_EQ(tracker.since, 9);
    EXPECT_FALSE(tracker.isStalled);
    // Differs from a newly built tracker, where it is false.
    EXPECT_TRUE(tracker.madeProgress);
    EXPECT_FALSE(tracker.advanced);
    EXPECT_EQ(tracker.lastProgress, 40u);
}

} // namespace
