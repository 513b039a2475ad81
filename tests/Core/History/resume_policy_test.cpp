// ResumePolicy::plan and ::reconcile with their thresholds and the truncated 2 % tolerance.

#include "Core/History/ResumePolicy.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <optional>
#include <vector>

namespace {

// Times are in milliseconds. saved and recorded come from the earlier playback, actual is the
// duration of the medium now opened, and an empty expected means there is no position to resume.
struct ReconcileCase {
    std::int64_t saved;
    std::optional<std::int64_t> recorded;
    std::int64_t actual;
    std::optional<std::int64_t> expected;
};

TEST(ResumePolicy, Reconcile)
{
    const std::optional<std::int64_t> none;
    // A recorded duration within tolerance of the actual one lets a late position be pulled back
    // to actual - 3001, the last millisecond before the final 3 s: 97000 of 100000 becomes 96999.
    // With no recorded duration the same position is dropped. The tolerance is inclusive on both
    // sides: 2 % of 600000 is 12000, so 588000 and 612000 pass while 587999 and 612001 do not.
    // Plain subtraction of INT64_MIN from INT64_MAX would overflow, which is undefined for signed
    // integers.
    const std::vector<ReconcileCase> cases = {
        // Nothing to resume or no real duration.
        {0, none, 100000, none},
        {-1, none, 100000, none},
        {5000, none, 0, none},
        {5000, 100000, -1, none},
        // Too short: 3000 ms or less, whatever the position.
        {1, none, 3000, none},
        {1, 3000, 3000, none},
        {1, none, 3001, none}, // the last 3 s of a 3001 ms medium
        {1, none, 3002, 1},
        // Tolerance max(10000, 2 % of the recorded duration).
        {5000, 600000, 611000, 5000},
        {5000, 600000, 612000, 5000},
        {5000, 600000, 612001, none},
        {5000, 600000, 613000, none},
        {5000, 600000, 588000, 5000},
        {5000, 600000, 587999, none},
        {5000, 100000, 109999, 5000},
        {5000, 100000, 110000, 5000},
        {5000, 100000, 110001, none},
        // 2 % of 600049 is 12000.98, truncated to 12000.
        {5000, 600049, 612049, 5000},
        {5000, 600049, 612050, none},
        // A recorded duration that is 0 or negative: the 10 s floor.
        {5000, 0, 10000, 5000},
        {5000, -1, 9999, 5000},
        {5000, -1, 10000, none},
        // Far apart, even at the ends of the range: no overflow.
        {5000, INT64_MIN, INT64_MAX, none},
        {5000, INT64_MAX, 10000, none},
        // The last 3 s of the media.
        {96999, 100000, 100000, 96999},
        {97000, 100000, 100000, 96999},
        {99000, 100000, 100000, 96999},
        {250000, 100000, 100000, 96999},
        {96999, none, 100000, 96999},
        {97000, none, 100000, none},
        {99000, none, 100000, none},
    };
    for (const ReconcileCase& c : cases) {
        // The rows have no names, so the three inputs identify a failing one; an absent recorded
        // duration is printed as "none".
        SCOPED_TRACE(testing::Message() << "saved " << c.saved << ", recorded "
                                        << (c.recorded ? std::to_string(*c.recorded) : "none") << ", actual "
                                        << c.actual);
        EXPECT_EQ(ResumePolicy::reconcile(c.saved, c.recorded, c.actual), c.expected);
    }
}

// resumes tells which of the two plans is expected; a resuming plan must carry this row's position
// and duration unchanged.
struct PlanCase {
    const char* name;
    bool hasPlayed;
    bool isCompleted;
    std::int64_t position;
    std::optional<std::int64_t> duration;
    bool resumes;
};

TEST(ResumePolicy, Plan)
{
    // A file without any record takes the same path as one that cannot be resumed.
    EXPECT_EQ(ResumePolicy::plan(std::nullopt), ResumePlan::fromBeginning());

    const std::optional<std::int64_t> none;
    // The 90 % limit and the 3 s limit apply separately: 7'000 of 10'000 is just 70 % but already
    // in the last 3 s, while 90'000 of 100'000 has 10 s left and is refused by its share. Without
    // a duration neither applies, and the position only has to lie between 1 and 31'622'400'000.
    const std::vector<PlanCase> cases = {
        {"not played", false, false, 5000, 100000, false},
        {"completed", true, true, 5000, 100000, false},
        {"position 0", true, false, 0, none, false},
        {"negative position", true, false, -1, none, false},
        {"position 1, no duration", true, false, 1, none, true},
        {"largest position", true, false, 31'622'400'000, none, true},
        {"beyond the largest position", true, false, 31'622'400'001, none, false},
        {"below 90 %", true, false, 89'999, 100'000, true},
        {"at 90 %", true, false, 90'000, 100'000, false},
        {"before the last 3 s", true, false, 6'999, 10'000, true},
        {"within the last 3 s", true, false, 7'000, 10'000, false},
        {"past the end", true, false, 20'000, 10'000, false},
        {"zero duration", true, false, 1'000, 0, false},
        {"negative duration", true, false, 1'000, -5, false},
        {"smallest duration", true, false, 1, 1, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fields are filled by position, and hasPlayed comes before isCompleted; swapping the
        // two bools would still compile.
        PlaybackRecord record{FileIdentity::make(QStringLiteral("Show/clip.mkv"), 100), c.position, c.duration,
                              QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), c.hasPlayed, c.isCompleted, {}};
        const ResumePlan plan = ResumePolicy::plan(record);
        EXPECT_EQ(plan, c.resumes ? ResumePlan::resume(c.position, c.duration) : ResumePlan::fromBeginning());
    }
}

} // namespace
