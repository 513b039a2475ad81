/*
 * Pins the exact text that the Format functions return for playing times, speeds and byte counts,
 * mostly through tables of an input and its expected string. Most calls are handed one of two
 * fixed locales, so the results do not depend on the machine. The clock takes no locale and is
 * instead run under a changed default, which is process-wide state and has to be put back. The
 * rows sit mainly on rounding steps, unit changes, zero and negative input.
 */
#include "Core/Format/Format.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

TEST(FormatClock, Table)
{
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // Milliseconds are cut off, not rounded, so 59'999 stays "0:59", and negative times show as
    // zero. Hours appear from 3'600'000 on and never turn into days: 31'622'400'000 ms are 8784
    // hours.
    const Case cases[] = {
        {-5000, "0:00"},        {-1000, "0:00"},      {-999, "0:00"},       {0, "0:00"},
        {999, "0:00"},          {1000, "0:01"},       {59'999, "0:59"},     {61'000, "1:01"},
        {3'599'999, "59:59"},   {3'600'000, "1:00:00"}, {3'723'000, "1:02:03"}, {43'389'000, "12:03:09"},
        {360'000'000, "100:00:00"}, {31'622'400'000, "8784:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format::clock(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

TEST(FormatClock, PlainDigitsInEveryLocale)
{
    // A default-constructed QLocale copies the current default. The check below is an EXPECT, so
    // the restoring line runs even when it fails.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(Format::clock(3'723'000), QStringLiteral("1:02:03"));
    QLocale::setDefault(before);
}

TEST(FormatSpokenClock, EnglishTable)
{
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // Parts that are zero are left out, as the minutes in 3'603'000, unless nothing would remain:
    // then "0 seconds" is spoken.
    const Case cases[] = {
        {3'723'000, "1 hour, 2 minutes, 3 seconds"},
        {3'600'000, "1 hour"},
        {3'603'000, "1 hour, 3 seconds"},
        {61'000, "1 minute, 1 second"},
        {45'999, "45 seconds"},
        {0, "0 seconds"},
        {999, "0 seconds"},
        {-5000, "0 seconds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format::spokenClock(c.ms, english), QString::fromUtf8(c.text)) << c.ms;
}

TEST(FormatSpokenClock, FollowsTheLocale)
{
    EXPECT_EQ(Format::spokenClock(7'260'000, german), QStringLiteral("2 Stunden, 1 Minute"));
}

TEST(FormatSpeed, Table)
{
    struct Case {
        std::int64_t rate;
        std::optional<SpeedUnit> unit;
        // A reference, bound to the file-level constants, which outlive the table.
        const QLocale& locale;
        const char* text;
    };
    // Without a unit the rounded value picks it: 999'499 gives 999 KB/s, but 999'500 would round
    // to 1000 and so becomes 1.0 MB/s. A fixed unit is kept whatever the size, without digit
    // grouping. Kilobytes are whole numbers, larger units have one decimal, and negative rates
    // show as 0.
    const Case cases[] = {
        {850'000, std::nullopt, english, "850 KB/s"},
        {999'499, std::nullopt, english, "999 KB/s"},
        {999'500, std::nullopt, english, "1.0 MB/s"},
        {2'400'000, std::nullopt, english, "2.4 MB/s"},
        {1'500'000'000, std::nullopt, english, "1.5 GB/s"},
        {1'500'000, SpeedUnit::kilobytes, english, "1500 KB/s"},
        {1'500'000, SpeedUnit::kilobytes, german, "1500 KB/s"},
        {-20'000, SpeedUnit::kilobytes, english, "0 KB/s"},
        {499, SpeedUnit::kilobytes, english, "0 KB/s"},
        {500, SpeedUnit::kilobytes, english, "1 KB/s"},
        {0, SpeedUnit::megabytes, english, "0.0 MB/s"},
        {2'400'000, SpeedUnit::megabytes, german, "2,4 MB/s"},
        {1'234'000'000'000, SpeedUnit::megabytes, english, "1234000.0 MB/s"},
        {2'000'000, SpeedUnit::gigabytes, english, "0.0 GB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format::speed(c.rate, c.unit, c.locale), QString::fromLatin1(c.text)) << c.rate;
}

TEST(FormatByteCount, Table)
{
    using S = Format::ByteCountStyle;
    using Z = Format::ZeroByteCount;
    struct Case {
        std::int64_t bytes;
        S style;
        Z zero;
        const char* text;
    };
    // The file style counts in thousands, the memory style in 1024s: 536'870'912 / 1'048'576 = 512
    // MB. Trailing zeros are dropped, so 2 GB stands beside 1.23 GB. Unlike speeds, negative
    // counts keep their sign.
    const Case cases[] = {
        {0, S::file, Z::words, "Zero KB"},
        {0, S::memory, Z::digits, "0 bytes"},
        {1, S::file, Z::words, "1 byte"},
        {999, S::file, Z::words, "999 bytes"},
        {1000, S::file, Z::words, "1 KB"},
        {1000, S::memory, Z::words, "1,000 bytes"},
        {1024, S::memory, Z::words, "1 KB"},
        {999'499, S::file, Z::words, "999 KB"},
        {999'500, S::file, Z::words, "1 MB"},
        {1'500'000, S::file, Z::words, "1.5 MB"},
        {1'500'000'000, S::file, Z::words, "1.5 GB"},
        {1'234'000'000, S::file, Z::words, "1.23 GB"},
        {2'000'000'000, S::file, Z::words, "2 GB"},
        {536'870'912, S::memory, Z::words, "512 MB"},
        {3'221'225'472, S::memory, Z::words, "3 GB"},
        {-1'500'000, S::file, Z::words, "-1.5 MB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format::byteCount(c.bytes, c.style, c.zero, english), QString::fromLatin1(c.text)) << c.bytes;
    EXPECT_EQ(Format::byteCount(1'500'000, S::file, Z::words, german), QStringLiteral("1,5 MB"));
}

} // namespace
