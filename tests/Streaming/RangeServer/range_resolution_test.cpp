/*
 * Checks how a Range header and a resource length resolve to one of five outcomes: full, partial,
 * unsatisfiable, ignored or malformed. A single table drives one test, which compares the outcome
 * and, for a partial answer, the exact span. Other outcomes must carry no span.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Streaming/RangeServer/RangeResolution.h"

namespace {

using Case = RangeResolution::Case;

struct ResolveCase {
    // An absent header and an empty one differ: nullopt resolves to full, "" to malformed.
    std::optional<std::string> header;
    std::int64_t length;
    Case kind;
    // Left at -1 in rows that are not partial, where the test does not read them.
    std::int64_t first = -1;  // inclusive span of a partial answer
    std::int64_t last = -1;
};

// With length 1000, "bytes=-500" means the last 500 bytes, so 500 to 999. A number too large for
// 64 bits is clipped to 999 as an end but is unsatisfiable as a start. Syntax is judged first:
// "bytes=5-3" is malformed even at length 0, and "bytes=0-1,5-3" is malformed, not ignored.
const ResolveCase kCases[] = {
    // absent header
    {std::nullopt, 1000, Case::full},
    {std::nullopt, 0, Case::full},
    // plain, open end, suffix, saturation
    {"bytes=0-99", 1000, Case::partial, 0, 99},
    {"bytes=500-", 1000, Case::partial, 500, 999},
    {"bytes=999-5000", 1000, Case::partial, 999, 999},
    {"bytes=-500", 1000, Case::partial, 500, 999},
    {"bytes=-5000", 1000, Case::partial, 0, 999},
    {"bytes=0-99999999999999999999", 1000, Case::partial, 0, 999},
    {"bytes=0-0", 1, Case::partial, 0, 0},
    {"  bytes=0-9\t", 1000, Case::partial, 0, 9},
    {"Bytes=0-9", 1000, Case::partial, 0, 9},
    {"bytes=0-99,", 1000, Case::partial, 0, 99},
    {"bytes= 0-99", 1000, Case::partial, 0, 99},
    {"bytes=,0-99,,", 1000, Case::partial, 0, 99},
    // unsatisfiable
    {"bytes=1000-", 1000, Case::unsatisfiable},
    {"bytes=1000-1200", 1000, Case::unsatisfiable},
    {"bytes=-0", 1000, Case::unsatisfiable},
    {"bytes=99999999999999999999-", 1000, Case::unsatisfiable},
    {"bytes=0-9", 0, Case::unsatisfiable},
    {"bytes=-5", 0, Case::unsatisfiable},
    {"bytes=0-", 0, Case::unsatisfiable},
    // several spans and other units
    {"bytes=0-1,5-9", 1000, Case::ignored},
    {"bytes=0-1,2000-", 1000, Case::ignored},
    {"items=0-9", 1000, Case::ignored},
    {"bytes =0-9", 1000, Case::ignored},
    {"=0-9", 1000, Case::ignored},
    // malformed
    {"bytes=5-3", 1000, Case::malformed},
    {"bytes=abc", 1000, Case::malformed},
    {"bytes=-", 1000, Case::malformed},
    {"bytes=", 1000, Case::malformed},
    {"bytes=,,", 1000, Case::malformed},
    {"bytes 0-9", 1000, Case::malformed},
    {"", 1000, Case::malformed},
    {"bytes=0 -9", 1000, Case::malformed},
    {"bytes=1-2-3", 1000, Case::malformed},
    {"bytes=+1-2", 1000, Case::malformed},
    {"bytes=--5", 1000, Case::malformed},
    {"bytes=0-1,x", 1000, Case::malformed},
    {"bytes=0-1,5-3", 1000, Case::malformed},
    {"bytes=5-3", 0, Case::malformed},
};

TEST(RangeResolution, ResolvesEveryForm) {
    for (const auto& c : kCases) {
        const auto label = c.header.value_or("<none>") + " / " + std::to_string(c.length);
        const auto result = RangeResolution::resolve(c.header, c.length);
        EXPECT_EQ(result.kind(), c.kind) << label;
        if (c.kind == Case::partial) {
            ASSERT_TRUE(result.span().has_value()) << label;
            EXPECT_EQ(result.span()->start, c.first) << label;
            // The table's last byte is inclusive while the span's end is exclusive: "bytes=0-99"
            // gives start 0 and end 100.
            EXPECT_EQ(result.span()->end, c.last + 1) << label;
        } else {
            EXPECT_FALSE(result.span().has_value()) << label;
        }
    }
}

}  // namespace
