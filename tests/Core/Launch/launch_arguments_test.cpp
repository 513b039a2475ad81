/*
 * Checks how an option's value is found in an argument list, and how the process's own arguments
 * are joined with a list handed over to it. The lookup table gives value() lists of its own, so
 * its results do not depend on how the test was started. The other test goes through arguments(),
 * which puts the static handoff list after the process's arguments, and then looks up an option in
 * the result. That list is shared across the process, so the test empties it before and after use.
 */
#include "Core/LaunchArguments.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(LaunchArguments, ValueOfTable)
{
    const QString peers = QStringLiteral("--swarm-loopback-peers");
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<QString> expected;
    };
    // An element equal to the name wins if another element follows it, wherever an equals form
    // stands; only without such a pair does the first equals form count. So a name in last place
    // falls back to "--swarm-loopback-peers=1" and yields "1". An option that is present but empty
    // gives an empty string, an absent one gives nullopt.
    const Case cases[] = {
        {"separate value", {"kestrin", "--swarm-loopback-peers", "6881"}, QString("6881")},
        {"equals form", {"kestrin", "--swarm-loopback-peers=6881,6882"}, QString("6881,6882")},
        {"equals form with empty value", {"kestrin", "--swarm-loopback-peers="}, QString("")},
        {"absent", {"kestrin", "--other", "1"}, std::nullopt},
        {"no arguments", {}, std::nullopt},
        {"name is the last element", {"kestrin", "--swarm-loopback-peers"}, std::nullopt},
        {"name last, equals form earlier", {"--swarm-loopback-peers=1", "--swarm-loopback-peers"}, QString("1")},
        {"next element taken whatever it holds", {"--swarm-loopback-peers", "--swarm-loopback-dht"},
         QString("--swarm-loopback-dht")},
        {"separate form wins over an earlier equals form", {"--swarm-loopback-peers=1", "--swarm-loopback-peers", "2"},
         QString("2")},
        {"first equal element counts", {"--swarm-loopback-peers", "1", "--swarm-loopback-peers", "2"}, QString("1")},
        {"first equals form counts", {"--swarm-loopback-peers=1", "--swarm-loopback-peers=2"}, QString("1")},
        {"value may contain =", {"--swarm-loopback-peers=a=b"}, QString("a=b")},
        {"a longer option is not the name", {"--swarm-loopback-peers-extra", "1"}, std::nullopt},
        {"a longer option with = is not the name", {"--swarm-loopback-peersX=1"}, std::nullopt},
        {"case matters", {"--SWARM-LOOPBACK-PEERS", "1"}, std::nullopt},
        {"a value equal to the name", {"x", "--swarm-loopback-peers", "--swarm-loopback-peers"},
         QString("--swarm-loopback-peers")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaunchArguments::value(peers, c.arguments), c.expected);
    }
}

} // namespace

namespace {

TEST(LaunchArguments, ArgumentsAreTheProcessOnesThenTheHandoff)
{
    // With nothing handed over, arguments() returns the process's part alone, the baseline for the
    // comparison below.
    LaunchArguments::handoff.clear();
    const QStringList process = LaunchArguments::arguments();
    ASSERT_FALSE(process.isEmpty());
    // Only the end is compared, as the path before it depends on the build directory. Renaming the
    // test executable breaks this line.
    EXPECT_TRUE(process.first().endsWith(QStringLiteral("core_launch_arguments_test")));

    LaunchArguments::handoff = {QStringLiteral("--cleanup-delay"), QStringLiteral("3")};
    const QStringList combined = LaunchArguments::arguments();
    // The order matters as well as the content: value() takes the first match, so a process
    // argument comes ahead of a handed-over one of the same form.
    EXPECT_EQ(combined, process + LaunchArguments::handoff);
    EXPECT_EQ(LaunchArguments::value(QStringLiteral("--cleanup-delay"), combined), QStringLiteral("3"));

    // The option last among the process arguments takes the handoff's first element.
    EXPECT_EQ(LaunchArguments::value(QStringLiteral("--cleanup-delay"),
                                     QStringList{QStringLiteral("kestrin"), QStringLiteral("--cleanup-delay")}
                                             + QStringList{QStringLiteral("3")}),
              QStringLiteral("3"));
    // The list is static and would otherwise carry "--cleanup-delay" into tests that run later in
    // this process.
    LaunchArguments::handoff.clear();
}

} // namespace
