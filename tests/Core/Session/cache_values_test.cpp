// The cache budget and upload choices, their labels, the cache-limit notice
// and the cleanup steps.

#include "Bridge/KNStreamBridge.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/CacheLimitNotice.h"
#include "Core/Session/CleanupStep.h"
#include "Core/Session/UploadRateLimit.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pins down the exact byte values and label texts of the cache budgets and upload limits, then
// follows a pressure report into a cache-limit notice and on to its message. Raw byte counts tie
// the parts together: the same numbers go through the conversions, the labels and the notice text.
// The tests that compare formatted text run on this fixture, which fixes the locale before each of
// them. The last test compares cleanup step values and needs no locale.
class CacheValues : public testing::Test {
protected:
    // The default locale is process-wide and is not put back, so tests that run later in the same
    // process inherit US English.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

TEST_F(CacheValues, BudgetCasesAndLabels)
{
    EXPECT_EQ(rawValue(CacheBudget::mebibytes512), 536870912);
    EXPECT_EQ(rawValue(CacheBudget::gibibytes1), 1073741824);
    EXPECT_EQ(rawValue(CacheBudget::gibibytes2), 2147483648);
    EXPECT_EQ(cacheBudget(2147483648), CacheBudget::gibibytes2);
    // Only an exact raw value converts. One byte under 512 MiB and a round 3 GiB both give no case
    // instead of the nearest one.
    for (std::int64_t other : {0LL, 123LL, 536870911LL, -536870912LL, 3221225472LL})
        EXPECT_EQ(cacheBudget(other), std::nullopt) << other;

    EXPECT_EQ(larger(CacheBudget::mebibytes512), CacheBudget::gibibytes1);
    EXPECT_EQ(larger(CacheBudget::gibibytes1), CacheBudget::gibibytes2);
    // The steps upward end at 2 GiB. The message test relies on this, since advice to raise the
    // limit needs a larger case.
    EXPECT_EQ(larger(CacheBudget::gibibytes2), std::nullopt);

    EXPECT_EQ(label(CacheBudget::mebibytes512), "512 MB");
    EXPECT_EQ(cacheBudgetLabel(1073741824), "1 GB");
    EXPECT_EQ(cacheBudgetLabel(2147483648), "2 GB");
    // Other counts come from the locale's formatter, in binary units.
    EXPECT_EQ(cacheBudgetLabel(3221225472), QLocale().formattedDataSize(3221225472, 0, QLocale::DataSizeTraditionalFormat));
    EXPECT_EQ(cacheBudgetLabel(3221225472), "3 GB");
    // 1610612736 is 1.5 times 1073741824, so the fraction has to survive here while a whole 3 GB
    // shows no decimals.
    EXPECT_EQ(cacheBudgetLabel(1610612736), "1.5 GB");
}

TEST_F(CacheValues, UploadCasesAndLabels)
{
    struct Case {
        UploadRateLimit limit;
        std::int64_t raw;
        const char* label;
    };
    const std::vector<Case> cases = {
        {UploadRateLimit::kibibytes256, 262144, "256 KB/s"}, {UploadRateLimit::kibibytes512, 524288, "512 KB/s"},
        {UploadRateLimit::mebibytes1, 1048576, "1 MB/s"},    {UploadRateLimit::mebibytes2, 2097152, "2 MB/s"},
        {UploadRateLimit::mebibytes5, 5242880, "5 MB/s"},    {UploadRateLimit::mebibytes10, 10485760, "10 MB/s"},
        {UploadRateLimit::unlimited, 0, "Unlimited"},
    };
    // The loop indexes both lists with the same counter, so a length mismatch must end the test
    // before it reads past the shorter one.
    ASSERT_EQ(allUploadRateLimits.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(allUploadRateLimits[i], cases[i].limit);
        EXPECT_EQ(rawValue(cases[i].limit), cases[i].raw);
        // Raw 0 must come back as unlimited, not as an unrecognised value; that is reserved for
        // numbers such as -1 or 3000000.
        EXPECT_EQ(uploadRateLimit(cases[i].raw), cases[i].limit);
        EXPECT_EQ(label(cases[i].limit), cases[i].label);
    }
    EXPECT_EQ(uploadRateLimit(3000000), std::nullopt);
    EXPECT_EQ(uploadRateLimit(-1), std::nullopt);
}

KNCachePressure pressure(std::int64_t state, std::int64_t shortfall)
{
    KNCachePressure report;
    report.state = state;
    report.shortfall = shortfall;
    report.budgetBytes = 1073741824;
    report.neededBytes = 1300000000;
    report.level = 9;
    return report;
}

TEST_F(CacheValues, NoticeFromPressure)
{
    // Shortfall 2 is a recognised reason, so the missing notice can only be due to the state.
    // State 3 is the one that yields a notice below.
    for (std::int64_t state : {0, 1, 2, 4, -1})
        EXPECT_EQ(CacheLimitNotice::fromPressure(pressure(state, 2)), std::nullopt) << state;
    // An unrecognised reason code does not suppress the notice: 0 and 4 still produce one, with
    // the reason unknown.
    const std::vector<std::pair<std::int64_t, CacheShortfallReason>> codes = {
        {0, CacheShortfallReason::unknown},
        {1, CacheShortfallReason::pieceLargerThanBudget},
        {2, CacheShortfallReason::workingSetExceedsBudget},
        {3, CacheShortfallReason::allDataPinned},
        {4, CacheShortfallReason::unknown},
    };
    for (const auto& [code, reason] : codes) {
        SCOPED_TRACE(code);
        const std::optional<CacheLimitNotice> notice = CacheLimitNotice::fromPressure(pressure(3, code));
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->shortfall, (CacheShortfall{reason, 1073741824, 1300000000}));
    }
}

TEST_F(CacheValues, NoticeMessages)
{
    // The needed amount is one byte over the budget, and the expected texts name only the budget.
    const auto message = [](std::int64_t budget) {
        return CacheLimitNotice{CacheShortfall{CacheShortfallReason::workingSetExceedsBudget, budget, budget + 1}}
            .message();
    };
    EXPECT_EQ(message(536870912), "This file needs more data at once than the 512 MB limit allows. Increase the "
                                  "cache size in Settings and open the file again.");
    EXPECT_EQ(message(1073741824), "This file needs more data at once than the 1 GB limit allows. Increase the "
                                   "cache size in Settings and open the file again.");
    EXPECT_EQ(message(2147483648),
              "This file needs more data at once than the 2 GB limit allows, and no larger cache size is available.");
    // 3 GiB is not one of the budget cases, so it has no larger case to offer, but its label still
    // comes from the formatter.
    EXPECT_EQ(message(3221225472),
              "This file needs more data at once than the 3 GB limit allows, and no larger cache size is available.");
}

TEST(CleanupStep, Equality)
{
    EXPECT_EQ(CleanupStep::removingData(std::nullopt), CleanupStep::removingData(std::nullopt));
    EXPECT_EQ(CleanupStep::removingData(10), CleanupStep::removingData(10));
    EXPECT_NE(CleanupStep::removingData(10), CleanupStep::removingData(11));
    // An unknown amount equals another unknown amount but never a known one, so going from no
    // figure to 10 counts as a change.
    EXPECT_NE(CleanupStep::removingData(10), CleanupStep::removingData(std::nullopt));
    EXPECT_EQ(CleanupStep::savingPosition(), CleanupStep::savingPosition());
    EXPECT_NE(CleanupStep::savingPosition(), CleanupStep::stoppingTransfers());
    EXPECT_NE(CleanupStep::removingData(std::nullopt), CleanupStep::stoppingTransfers());
}

} // namespace
