// PictureCarriedTime fed libVLC time reports and picture clock readings.
#include "Playback/Player/PictureCarriedTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// What the player did just before a report: nothing, a reset, or a seek.
struct Before {
    // The default lets a step without a preceding action leave this out.
    enum Kind { nothing, reset, seek } kind = nothing;
    // Read for a seek only; a reset leaves it at 0 without effect.
    std::int64_t target = 0;
};
const Before resets{Before::reset};
Before seekTo(std::int64_t target) { return {Before::seek, target}; }

// One call of update: the time libVLC reports, the picture clock, the duration and the time that
// must come back, in milliseconds. A duration of 0 stands for unknown.
struct Step {
    std::int64_t reported;
    std::int64_t shown;
    std::int64_t duration;
    std::int64_t expected;
    // Applied before this step's update, so a seek and the first report after it share one step.
    Before before = {};
};

// While a report stands still, the picture clock's advance is added to it: 15250 first seen at
// clock 350 gives 16250 at clock 1350. The result also does not step back on its own. After 1000
// was carried to 1400, a report of 1250 at clock 400 still gives 1400, and at clock 600 it gives
// 1250 + 200 = 1450.
TEST(PictureCarriedTime, ReportStreams)
{
    // The seek rows fix when a lower time is allowed. With 11000 carried and a seek to 3000, a
    // stale 9000 still gives 11000, and the report of 3000 is then taken as the landing. If the
    // target 5000 was reported at once, a following 40300 is held at 5000, even when repeated. A
    // later 5400 confirms the seek, while a further rise to 40550 shows that the old position is
    // going on, and the result returns to it.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        // Ordinary playback, with and without the demuxer's time stuck.
        {"moving reports pass through",
         {{0, 0, 20000, 0}, {250, 240, 20000, 250}, {500, 480, 20000, 500}, {1000, 1000, 20000, 1000}}},
        {"a report that stays put is carried by the pictures shown since",
         {{15000, 100, 20000, 15000}, {15250, 350, 20000, 15250}, {15250, 1350, 20000, 16250},
          {15250, 4350, 20000, 19250}}},
        {"no pictures, no progress: a real stall stays put",
         {{8000, 500, 20000, 8000}, {8000, 540, 20000, 8040}, {8000, 540, 20000, 8040}, {8000, 540, 20000, 8040}}},
        {"carried no further than the duration",
         {{19000, 0, 20000, 19000}, {19000, 3000, 20000, 20000}}},
        {"an unknown duration bounds nothing",
         {{19000, 0, 0, 19000}, {19000, 3000, 0, 22000}}},
        {"a late report below the carried time does not step back",
         {{1000, 0, 20000, 1000}, {1000, 400, 20000, 1400}, {1250, 400, 20000, 1400}, {1250, 600, 20000, 1450}}},
        {"after a reset (new media, a stop) the report may go back",
         {{9000, 0, 20000, 9000}, {9000, 2000, 20000, 11000}, {3000, 2000, 20000, 3000, resets},
          {3000, 2500, 20000, 3500}}},

        // libVLC applies a seek later: reports from before are no floor.
        {"libVLC gives the target at once, then the old position, then the new one",
         {{40000, 0, 60000, 40000}, {40250, 250, 60000, 40250}, {5000, 250, 60000, 5000, seekTo(5000)},
          {40300, 300, 60000, 5000}, {40300, 320, 60000, 5000}, {5400, 350, 60000, 5400},
          {5650, 600, 60000, 5650}, {5600, 600, 60000, 5650}}},
        {"a seek libVLC does not carry out: the old position goes on after the target",
         {{40000, 0, 60000, 40000}, {40250, 250, 60000, 40250}, {5000, 250, 60000, 5000, seekTo(5000)},
          {40300, 300, 60000, 5000}, {40550, 550, 60000, 40550}, {40800, 800, 60000, 40800}}},
        {"seek back: a stale report, then the new smaller position",
         {{9000, 0, 20000, 9000}, {9000, 2000, 20000, 11000}, {9000, 2000, 20000, 11000, seekTo(3000)},
          {3000, 2000, 20000, 3000}, {4000, 3000, 20000, 4000}, {4000, 3200, 20000, 4200}}},
        {"seek forward: a stale report keeps the old position, then the new one",
         {{9000, 0, 20000, 9000}, {9000, 2000, 20000, 11000}, {9000, 2000, 20000, 11000, seekTo(15000)},
          {15300, 2100, 20000, 15300}, {15550, 2350, 20000, 15550}}},
        {"short seek back, the new position read only after it moved on",
         {{9000, 0, 20000, 9000}, {9250, 250, 20000, 9250}, {9250, 300, 20000, 9300, seekTo(8500)},
          {8900, 700, 20000, 8900}, {9150, 950, 20000, 9150}}},
        {"the demuxer running ahead while a seek back is in flight is no landing",
         {{40000, 0, 60000, 40000}, {40250, 250, 60000, 40250}, {41500, 300, 60000, 41500, seekTo(5000)},
          {5200, 350, 60000, 5200}, {5450, 600, 60000, 5450}}},
        {"two seeks in flight: the earlier one's landing is not the newer one's",
         {{30000, 0, 60000, 30000}, {30000, 50, 60000, 30050, seekTo(20000)},
          {20400, 100, 60000, 20400, seekTo(10000)}, {10000, 200, 60000, 10000}, {10250, 450, 60000, 10250}}},
        {"a seek asked after libVLC gave the target of another goes by the old position",
         {{30000, 0, 60000, 30000}, {10000, 50, 60000, 10000, seekTo(10000)}, {20400, 100, 60000, 20400, seekTo(20000)},
          {20650, 350, 60000, 20650}, {20600, 350, 60000, 20650}}},
        {"seek back from the stuck end of a clip: the stuck report is no floor",
         {{45000, 0, 60000, 45000}, {45000, 7000, 60000, 52000}, {45000, 7100, 60000, 52100, seekTo(30000)},
          {30200, 7150, 60000, 30200}, {30450, 7400, 60000, 30450}}},
        {"seek forward from the stuck end of a clip",
         {{45000, 0, 60000, 45000}, {45000, 7000, 60000, 52000}, {45000, 7100, 60000, 52100, seekTo(57000)},
          {57300, 7150, 60000, 57300}, {57300, 7400, 60000, 57550}}},
        {"a seek before any report: the first report is the position",
         {{5000, 0, 20000, 5000, seekTo(5000)}, {5250, 250, 20000, 5250}}},
        {"after the seek landed, the time again never goes back",
         {{9000, 0, 20000, 9000}, {3400, 0, 20000, 3400, seekTo(3000)}, {3400, 400, 20000, 3800},
          {3650, 400, 20000, 3800}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        // Each case needs a fresh object, because the carried time, the last report and a pending
        // seek all live on from one update to the next.
        PictureCarriedTime time;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The action must come before update: called afterwards, a seek or reset would only
            // affect the next step's report, and the old time would still act as a floor here.
            if (steps[i].before.kind == Before::reset)
                time.reset();
            else if (steps[i].before.kind == Before::seek)
                time.seek(steps[i].before.target);
            // Update changes the state, so it is called exactly once per step. The test goes on
            // after a mismatch, so later failures in the same case may merely follow from the
            // first one.
            EXPECT_EQ(time.update(steps[i].reported, steps[i].shown, steps[i].duration), steps[i].expected)
                << "step " << i;
        }
    }
}

} // namespace
