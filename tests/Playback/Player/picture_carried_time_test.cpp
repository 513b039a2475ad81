// PictureCarriedTime fed libVLC time reports and picture clock readings.
#include "Playback/Player/PictureCarriedTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Step {
    std::int64_t reported;
    std::int64_t shown;
    std::int64_t duration;
    std::int64_t expected;
    bool resetBefore = false;
};

TEST(PictureCarriedTime, ReportStreams)
{
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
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
        {"after a reset (a seek) the report may go back",
         {{9000, 0, 20000, 9000}, {9000, 2000, 20000, 11000}, {3000, 2000, 20000, 3000, true},
          {3000, 2500, 20000, 3500}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        PictureCarriedTime time;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].resetBefore)
                time.reset();
            EXPECT_EQ(time.update(steps[i].reported, steps[i].shown, steps[i].duration), steps[i].expected)
                << "step " << i;
        }
    }
}

} // namespace
