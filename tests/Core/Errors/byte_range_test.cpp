/*
 * Checks how a pair of inclusive byte positions becomes a half-open range, and which failure is
 * reported when it cannot. One table feeds both the static check and the constructor, so the two
 * cannot drift apart unnoticed. A last test fixes the failure names.
 */
#include "Streaming/Values/ByteRange.h"
#include "Streaming/Values/KestrinError.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct RangeCase {
    const char* name;
    std::int64_t firstByte;
    std::int64_t lastByte;
    // Also selects the branch in the test: with a failure set, start and end are not looked at.
    std::optional<ByteRangeFailure> failure; // nothing: accepted
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The end is lastByte + 1, so 100..199 gives 100 and 200, and 5..4 gives the empty range 5..5.
// Where several rules are broken, overflow wins over a negative offset, and that over
// endBeforeStart: -5..-10 reports negativeOffset.
const RangeCase kRangeCases[] = {
    {"one byte at zero", 0, 0, std::nullopt, 0, 1},
    {"empty span where last is first minus one", 5, 4, std::nullopt, 5, 5},
    {"empty span at zero", 0, -1, std::nullopt, 0, 0},
    {"ordinary span", 100, 199, std::nullopt, 100, 200},
    {"last byte one below the largest value", 0, kMax - 1, std::nullopt, 0, kMax},
    {"end before start", 5, 3, ByteRangeFailure::endBeforeStart},
    {"last byte far below", 10, kMin, ByteRangeFailure::endBeforeStart},
    {"negative first byte", -1, 10, ByteRangeFailure::negativeOffset},
    {"negative first byte, negative last", -5, -10, ByteRangeFailure::negativeOffset},
    {"smallest first byte", kMin, 0, ByteRangeFailure::negativeOffset},
    {"overflow of last byte + 1", 0, kMax, ByteRangeFailure::overflow},
    {"overflow is tested before the offset", -1, kMax, ByteRangeFailure::overflow},
};

TEST(ByteRange, InclusiveBoundsTable)
{
    for (const auto& c : kRangeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ByteRange::failure(c.firstByte, c.lastByte), c.failure);
        if (c.failure) {
            try {
                ByteRange range(c.firstByte, c.lastByte);
                // Reached only if the constructor did not throw; without it a wrongly accepted
                // pair would pass silently.
                ADD_FAILURE() << "accepted " << range.start << ".." << range.end;
            } catch (const KestrinError& error) {
                EXPECT_EQ(error, KestrinError::invalidRange(*c.failure));
                EXPECT_EQ(error.rangeFailure(), c.failure);
            }
        } else {
            const ByteRange range(c.firstByte, c.lastByte);
            EXPECT_EQ(range.start, c.start);
            EXPECT_EQ(range.end, c.end);
            EXPECT_EQ(range.length(), c.end - c.start);
            EXPECT_EQ(range.isEmpty(), c.start == c.end);
        }
    }
}

TEST(ByteRange, FailureNamesAreTheCaseNames)
{
    EXPECT_EQ(to_string(ByteRangeFailure::negativeOffset), "negativeOffset");
    EXPECT_EQ(to_string(ByteRangeFailure::negativeLength), "negativeLength");
    EXPECT_EQ(to_string(ByteRangeFailure::endBeforeStart), "endBeforeStart");
    EXPECT_EQ(to_string(ByteRangeFailure::overflow), "overflow");
    EXPECT_EQ(to_string(ByteRangeFailure::outsideFile), "outsideFile");
}

} // namespace
