// FeasibilityHarness::configurationFromArguments and the number forms it
// accepts.

#include "Harness/FeasibilityHarness.h"
#include "Harness/HarnessArguments.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <limits>

namespace {

using Configuration = FeasibilityHarness::Configuration;

// Puts the program name first, as in a real argument list, so args({}) gives one element, not
// none.
QStringList args(std::initializer_list<const char*> list)
{
    QStringList result{QStringLiteral("kestrin")};
    for (const char* item : list)
        result.append(QString::fromUtf8(item));
    return result;
}

// Relative paths are resolved against the current directory, which is what the parser is expected
// to do as well: clip.mp4 becomes a file URL below it. Absolute paths pass unchanged.
QUrl fileURL(const char* path) { return QUrl::fromLocalFile(QDir::current().absoluteFilePath(QString::fromUtf8(path))); }

TEST(FeasibilityOptions, Table)
{
    // Sets the two fields under test and leaves the others at their defaults, so the full
    // comparison below also catches an option that was set by mistake.
    const auto base = [](const char* file, bool serve) {
        Configuration c;
        c.file = fileURL(file);
        c.serve = serve;
        return c;
    };
    struct Row {
        const char* name;
        QStringList arguments;
        Configuration expected;
    };
    std::vector<Row> rows;
    rows.push_back({"play only", args({"--harness-play", "/a.mkv"}), base("/a.mkv", false)});
    rows.push_back({"serve only", args({"--harness-serve", "/a.mkv"}), base("/a.mkv", true)});
    // The file comes from --harness-play whatever the order, while serve depends on
    // --harness-serve being there.
    rows.push_back({"play wins, still served", args({"--harness-serve", "/b.mkv", "--harness-play", "/a.mkv"}),
                    base("/a.mkv", true)});
    rows.push_back({"relative path", args({"--harness-play", "clip.mp4"}), base("clip.mp4", false)});
    {
        // The middle argument is read twice: as the file that follows --harness-play, and as the
        // option whose value is 7.5. A parser that consumed arguments in pairs would lose the
        // seconds.
        Configuration c = base("--harness-seconds", false);
        c.seconds = 7.5;
        rows.push_back({"value that looks like an option",
                        args({"--harness-play", "--harness-seconds", "7.5"}), c});
    }
    {
        // The port is written with a leading plus, which is accepted, and Dark keeps its capital
        // because the text is stored as typed.
        Configuration c = base("/a.mkv", false);
        c.seconds = 2.5;
        c.seekFraction = 0.6f;
        c.reportPath = QStringLiteral("/r.json");
        c.screenshotPath = QStringLiteral("/s.png");
        c.appearance = QStringLiteral("Dark");
        c.torrent = QStringLiteral("/t.torrent");
        c.seedPort = 6881;
        c.budget = 8388608;
        rows.push_back({"every option",
                        args({"--harness-play", "/a.mkv", "--harness-seconds", "2.5", "--harness-seek", "0.6",
                              "--harness-report", "/r.json", "--harness-screenshot", "/s.png",
                              "--harness-appearance", "Dark", "--harness-torrent", "/t.torrent",
                              "--harness-seed-port", "+6881", "--harness-budget", "8388608"}),
                        c});
    }
    {
        // The value is 3, not 9: a repeated option does not override the earlier one.
        Configuration c = base("/a.mkv", false);
        c.seconds = 3;
        rows.push_back({"first occurrence counts",
                        args({"--harness-play", "/a.mkv", "--harness-seconds", "3", "--harness-seconds", "9"}), c});
    }
    {
        // Parsing checks the form of a number, not its range, so a port of -5 and -0.001 seconds
        // are kept.
        Configuration c = base("/a.mkv", false);
        c.seedPort = -5;
        c.seconds = -1e-3;
        rows.push_back({"negative numbers, exponent",
                        args({"--harness-play", "/a.mkv", "--harness-seed-port", "-5", "--harness-seconds", "-1e-3"}),
                        c});
    }
    {
        // 1e30 fits a float but no 32-bit integer. It is kept here unclamped; the saturating
        // conversion tested below handles such sizes.
        Configuration c = base("/a.mkv", false);
        c.seekFraction = 1e30f;
        rows.push_back({"huge seek stays a number", args({"--harness-play", "/a.mkv", "--harness-seek", "1e30"}), c});
    }
    // An option with no value after it counts as not given, without spoiling the rest.
    rows.push_back({"seek as last argument", args({"--harness-play", "/a.mkv", "--harness-seek"}), base("/a.mkv", false)});
    // One bad text goes to four options at once, and all four must keep their defaults while the
    // file is still accepted. 1e999 overflows a double, and a lone plus has no digits.
    for (const char* bad : {"", " 1", "1 ", "0x10", "inf", "-inf", "nan", "NaN", "1e999", "1,5", "abc", "1.2.3", "e5", "+"}) {
        rows.push_back({"refused seconds/seek/budget/port form",
                        args({"--harness-play", "/a.mkv", "--harness-seconds", bad, "--harness-seek", bad,
                              "--harness-budget", bad, "--harness-seed-port", bad}),
                        base("/a.mkv", false)});
    }
    // 1.0 and 1e6 would do as decimals but not as a budget, which takes plain digits. The twenty
    // nines exceed 64 bits.
    for (const char* bad : {"0x100000", "1.0", "1e6", "99999999999999999999"})
        rows.push_back({"refused integer form", args({"--harness-play", "/a.mkv", "--harness-budget", bad}),
                        base("/a.mkv", false)});
    for (const Row& row : rows) {
        const auto parsed = FeasibilityHarness::configurationFromArguments(row.arguments);
        // Fatal, because the next line dereferences the result.
        ASSERT_TRUE(parsed) << row.name;
        EXPECT_EQ(*parsed, row.expected) << row.name << ": " << row.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(FeasibilityOptions, NoConfiguration)
{
    // Without a file from --harness-play or --harness-serve there is no configuration, even if
    // other options are valid. The form with an equals sign is not recognised.
    for (const QStringList& arguments :
         {args({}), args({"--harness-play"}), args({"--harness-serve"}), args({"--harness-play=/a.mkv"}),
          args({"--harness-seek", "0.5", "--harness-torrent", "/t.torrent"}), args({"--gate-torrent", "/t"})})
        EXPECT_FALSE(FeasibilityHarness::configurationFromArguments(arguments))
            << arguments.join(QLatin1Char(' ')).toStdString();
}

TEST(FeasibilityOptions, SaturatingConversion)
{
    using HarnessArguments::saturatingInt32;
    // A plain cast of a double outside the integer's range is undefined in C++, so the conversion
    // clamps to the nearest limit and turns NaN into 0. Fractions are cut towards zero: -12.9
    // gives -12, where rounding down would give -13.
    EXPECT_EQ(saturatingInt32(1e30), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturatingInt32(-1e30), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturatingInt32(std::nan("")), 0);
    EXPECT_EQ(saturatingInt32(12.9), 12);
    EXPECT_EQ(saturatingInt32(-12.9), -12);
}

} // namespace
