// The gate run's options: required values, first occurrences, switches,
// plan lists and the refused number notations.

#include "Harness/GateConfiguration.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The three required options come first and the test's own arguments are appended, so a test
// states just what it varies. An extra that repeated one of the three would be a second
// occurrence, not a replacement.
QStringList with(QStringList extra)
{
    QStringList arguments{QStringLiteral("kestrin"), QStringLiteral("--gate-torrent"), QStringLiteral("t.torrent"),
                          QStringLiteral("--gate-data"), QStringLiteral("clip.mp4"), QStringLiteral("--gate-work"),
                          QStringLiteral("/tmp/w")};
    return arguments + extra;
}

// EXPECT is used here because ASSERT cannot leave a function that returns a value. If parsing
// gives nothing, the empty result is reported and a default configuration is returned, so the
// caller's comparisons still run instead of reading an empty optional.
GateConfiguration parsed(QStringList extra)
{
    const auto configuration = GateConfiguration::fromArguments(with(std::move(extra)));
    EXPECT_TRUE(configuration.has_value());
    return configuration.value_or(GateConfiguration{});
}

TEST(GateOptions, RequiredOptions)
{
    // The refused lists differ from the accepted one in a single respect: the option is missing,
    // its value is missing after the name, or name and value are joined with "=", which does not
    // count as the option.
    const struct {
        QStringList arguments;
        bool present;
    } cases[] = {
        {{"--gate-torrent", "t", "--gate-data", "d"}, false},
        {{"--gate-torrent", "t", "--gate-data", "d", "--gate-work"}, false},
        {{"--gate-torrent", "t", "--gate-data", "d", "--gate-work", "w"}, true},
        {{"--gate-torrent=t", "--gate-data", "d", "--gate-work", "w"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GateConfiguration::fromArguments(c.arguments).has_value(), c.present) << c.arguments.join(' ').toStdString();
}

TEST(GateOptions, Defaults)
{
    const GateConfiguration c = parsed({});
    EXPECT_EQ(c.torrent, "t.torrent");
    EXPECT_EQ(c.data, "clip.mp4");
    EXPECT_EQ(c.work, "/tmp/w");
    EXPECT_EQ(c.seedPort, 46980);
    // The default budget is 512 × 1024 × 1024 bytes.
    EXPECT_EQ(c.budget, 536870912);
    EXPECT_FALSE(c.report);
    EXPECT_TRUE(c.seeks.empty());
    EXPECT_FALSE(c.follower);
    // For the text options EXPECT_FALSE asks whether a value was given at all, not whether the
    // text is empty.
    EXPECT_FALSE(c.sha256);
    EXPECT_FALSE(c.stopAt);
    EXPECT_TRUE(c.httpVerify);
    EXPECT_TRUE(c.pauses.empty());
    EXPECT_TRUE(c.pins.empty());
    EXPECT_FALSE(c.slowConsumer);
    EXPECT_EQ(c.minSeeks, 0);
    EXPECT_TRUE(c.jumps.empty());
    EXPECT_FALSE(c.durationMs);
    EXPECT_FALSE(c.vlcLog);
    EXPECT_TRUE(c.indexCheck);
    EXPECT_FALSE(c.expectDamagedIndex);
}

TEST(GateOptions, ScalarValues)
{
    // The first occurrence wins, so 100 stays and 200 is ignored.
    EXPECT_EQ(parsed({"--gate-budget", "100", "--gate-budget", "200"}).budget, 100);
    // A number must fill the whole argument: "7x" is not read as 7 but leaves the default port in
    // place.
    EXPECT_EQ(parsed({"--gate-seed-port", "7x"}).seedPort, 46980);
    // Ranges are not checked while parsing. A port above 65535 and a negative budget come through
    // unchanged.
    EXPECT_EQ(parsed({"--gate-seed-port", "70000"}).seedPort, 70000);
    EXPECT_EQ(parsed({"--gate-budget", "-5"}).budget, -5);
    EXPECT_EQ(parsed({"--gate-budget", "+5"}).budget, 5);
    // The last number is 2^63, one more than a signed 64-bit integer holds. Refused text leaves
    // the default budget standing; it neither becomes 0 nor makes the whole parse fail.
    for (const char* refused : {"0x10", " 5", "5 ", "1.0", "1e3", "9223372036854775808", ""})
        EXPECT_EQ(parsed({"--gate-budget", refused}).budget, 536870912) << refused;
    EXPECT_EQ(parsed({"--gate-duration-ms", "61000"}).durationMs, 61000);
    // An option without a default stays unset when its value cannot be read.
    EXPECT_FALSE(parsed({"--gate-duration-ms", "x"}).durationMs);
    EXPECT_EQ(parsed({"--gate-min-seeks", "3"}).minSeeks, 3);

    // A value is taken as it stands, even if it looks like an option. The same argument is still
    // found as an option in its own right, so the "1" after it switches the follower on.
    const GateConfiguration report = parsed({"--gate-report", "--gate-follower", "1"});
    EXPECT_EQ(report.report, "--gate-follower");
    EXPECT_TRUE(report.follower);
    EXPECT_EQ(parsed({"--gate-sha256", ""}).sha256, "");
    EXPECT_EQ(parsed({"--gate-vlc-log", "/x/log"}).vlcLog, "/x/log");

    EXPECT_EQ(parsed({"--gate-stop-at", "0.5"}).stopAt, 0.5);
    // A sign, a missing leading digit and an exponent are all accepted: -.5 × 10^-1 is -0.05.
    EXPECT_EQ(parsed({"--gate-stop-at", "-.5e-1"}).stopAt, -0.05);
    // 1e400 lies beyond the largest double, about 1.8e308, and is refused rather than turned into
    // infinity.
    for (const char* refused : {"0.5x", "0x1p-1", "inf", "nan", " 0.5", "0.5 ", "1e400", ""})
        EXPECT_FALSE(parsed({"--gate-stop-at", refused}).stopAt) << refused;
}

TEST(GateOptions, Switches)
{
    // Only "0" turns off a switch that is on by default, and only "1" turns on one that is off.
    // Words such as "false" or "true" leave the default, so the first row still expects true.
    const struct {
        const char* option;
        const char* value;
        bool GateConfiguration::*field;
        bool expected;
    } cases[] = {
        {"--gate-http", "false", &GateConfiguration::httpVerify, true},
        {"--gate-http", "0", &GateConfiguration::httpVerify, false},
        {"--gate-index-check", "off", &GateConfiguration::indexCheck, true},
        {"--gate-index-check", "0", &GateConfiguration::indexCheck, false},
        {"--gate-follower", "true", &GateConfiguration::follower, false},
        {"--gate-follower", "1", &GateConfiguration::follower, true},
        {"--gate-expect-damaged-index", "yes", &GateConfiguration::expectDamagedIndex, false},
        {"--gate-expect-damaged-index", "1", &GateConfiguration::expectDamagedIndex, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed({c.option, c.value}).*c.field, c.expected) << c.option << " " << c.value;
}

TEST(GateOptions, PlanLists)
{
    // Empty items between commas are skipped, and so is an unreadable field inside an item:
    // 0.8:x:20 is read as 0.8:20.
    EXPECT_EQ(parsed({"--gate-pauses", "0.5:30,,0.8:x:20"}).pauses,
              (std::vector<GatePausePlan>{{0.5, 30}, {0.8, 20}}));
    // The count of numbers must fit the plan. Three are too many for a pause, and two are too few
    // for a seek.
    EXPECT_TRUE(parsed({"--gate-pauses", "0.5:10:3"}).pauses.empty());
    EXPECT_TRUE(parsed({"--gate-seeks", "0.6:0.2"}).seeks.empty());
    // The list keeps the command-line order here, 0.8 before 0.3.
    EXPECT_EQ(parsed({"--gate-seeks", "0.8:0.2:5,0.3::0.1:2"}).seeks,
              (std::vector<GateSeekPlan>{{0.8, 0.2, 5}, {0.3, 0.1, 2}}));
    // A piece count may be written as a decimal and is cut toward zero: 3.7 gives 3 and -1.5 gives
    // -1.
    EXPECT_EQ(parsed({"--gate-pins", "0.4:3.7:15"}).pins, (std::vector<GatePinPlan>{{0.4, 3, 15}}));
    EXPECT_EQ(parsed({"--gate-pins", "0.4:-1.5:15"}).pins, (std::vector<GatePinPlan>{{0.4, -1, 15}}));
    // Counts beyond 64 bits drop the item; the largest that fits is kept.
    EXPECT_TRUE(parsed({"--gate-pins", "0.4:1e19:15,0.4:-9.3e18:1"}).pins.empty());
    EXPECT_EQ(parsed({"--gate-pins", "0.4:9.2e18:1"}).pins.at(0).pieces, 9200000000000000000LL);
    // Infinity and hexadecimal are no numbers here either, which leaves both items without a
    // usable piece count.
    EXPECT_TRUE(parsed({"--gate-pins", "0.4:inf:15,0.4:0x10:15"}).pins.empty());
    // Only a lower-case "e" as third field sets the flag. The items 0.9 and x:5 lack a hold or a
    // fraction and are dropped.
    EXPECT_EQ(parsed({"--gate-jumps", "0.3:5:e,0.7:5:E,0.9,x:5"}).jumps,
              (std::vector<GateJumpPlan>{{0.3, 5, true}, {0.7, 5, false}}));
    // Fields after the third are ignored, and any other letter than "e" simply leaves the flag
    // false.
    EXPECT_EQ(parsed({"--gate-jumps", "0.2:1:e:junk,0.4:2:f"}).jumps,
              (std::vector<GateJumpPlan>{{0.2, 1, true}, {0.4, 2, false}}));
    // The slow consumer is a single plan and not a list, so a value with a comma gives none. An
    // unreadable field in the middle is skipped as in the lists.
    EXPECT_FALSE(parsed({"--gate-slow-consumer", "256:0.25,1"}).slowConsumer);
    EXPECT_EQ(parsed({"--gate-slow-consumer", "256:x:0.25"}).slowConsumer, (GateSlowConsumerPlan{256, 0.25}));
    // Pins with one fraction stay in command-line order (sorting is stable).
    EXPECT_EQ(parsed({"--gate-pins", "0.5:2:1,0.5:3:1"}).pins, (std::vector<GatePinPlan>{{0.5, 2, 1}, {0.5, 3, 1}}));
}

} // namespace
