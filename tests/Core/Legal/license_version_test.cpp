// Dotted agreement versions: what parses and how versions order.
#include "Core/Legal/LicenseVersion.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Parts = std::vector<std::int64_t>;

// The text is split at the dots and each part must be a whole signed 64-bit number: at most one
// sign, then ASCII digits. One bad, empty or overflowing part rejects the entire version. Leading
// zeros and a plus sign vanish, so "007" gives 7 and "+1.+2" gives 1 and 2.
TEST(LicenseVersion, Parse) {
    const struct {
        const char* text;
        std::optional<Parts> parts;
    } cases[] = {
        {"1", Parts{1}},
        {"1.0", Parts{1, 0}},
        {"1.10.3", Parts{1, 10, 3}},
        {"1.-2", Parts{1, -2}},
        {"+1.+2", Parts{1, 2}},
        {"007", Parts{7}},
        {"-0", Parts{0}},
        {"9223372036854775807", Parts{std::numeric_limits<std::int64_t>::max()}},
        {"-9223372036854775808", Parts{std::numeric_limits<std::int64_t>::min()}},
        {"9223372036854775808", std::nullopt},
        {"1.99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1..2", std::nullopt},
        {"1. 2", std::nullopt},
        {" 1", std::nullopt},
        {"1a", std::nullopt},
        {"v1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1.2-", std::nullopt},
        {"١", std::nullopt},  // a digit of another script
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LicenseVersion::parse(QString::fromUtf8(c.text)), c.parts) << c.text;
    }
}

// Parts are compared as numbers from the left, and a part one side lacks counts as zero. So "1.2"
// and "1.2.0" are the same age, "1.2" is older than "1.10", and "1.-1" is older than "1" because
// -1 is below 0. If either side does not parse the answer is true, even for two equal texts such
// as "" and "".
TEST(LicenseVersion, IsOlder) {
    const struct {
        const char* a;
        const char* b;
        bool older;
    } cases[] = {
        {"1.2", "1.10", true},
        {"1.10", "1.2", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.1", true},
        {"2", "1.9.9", false},
        {"1.0", "1.1", true},
        {"1.1", "1.1.0", false},
        {"2.0", "1.5", false},
        {"1.9", "1.10", true},
        {"1.-1", "1", true},
        {"x", "1", true},   // either side unparsable: older
        {"1", "x", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LicenseVersion::isOlder(c.a, c.b), c.older) << c.a << " < " << c.b;
    }
}

} // namespace
