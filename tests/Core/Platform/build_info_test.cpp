// Build information: the validation table, the dictionary reading rules, and
// the Info.json this build generated and embedded.

#include "Core/Platform/BuildInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Forty lowercase hex digits, the form of a full SHA-1 commit name. The tables derive their bad
// revisions from it by changing case, length or suffix.
const QString kRevision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// The inputs are not equally strict: a malformed version or build number means no BuildInfo at
// all, while a missing or malformed revision only turns into "unknown".
TEST(BuildInfo, ValidationTable)
{
    struct Case {
        const char* version;
        const char* build;
        std::optional<QString> revision;
        bool exists;
        QString expectedRevision;
    };
    // A version is three dot-separated numbers without leading zeros. A build runs from 1 to
    // 999999999: 1000000000 is refused although it would fit in 32 bits, so the limit is not one
    // of overflow. The row ending in a newline matters because `$` in a regular expression also
    // matches just before a final newline. Revisions of 39 or 41 digits, in upper case, or with a
    // suffix other than "-dirty" become "unknown".
    const Case cases[] = {
        {"1.4.0", "57", kRevision, true, kRevision},
        {"0.0.0", "1", kRevision + "-dirty", true, kRevision + "-dirty"},
        {"10.20.300", "999999999", std::nullopt, true, "unknown"},
        {"1.4", "1", kRevision, false, {}},
        {"1.4.0.1", "1", kRevision, false, {}},
        {"01.4.0", "1", kRevision, false, {}},
        {"1.04.0", "1", kRevision, false, {}},
        {"1.4.0-beta", "1", kRevision, false, {}},
        {"", "1", kRevision, false, {}},
        {"1.4.0\n", "1", kRevision, false, {}},
        {"1.4.0", "0", kRevision, false, {}},
        {"1.4.0", "007", kRevision, false, {}},
        {"1.4.0", "1000000000", kRevision, false, {}},
        {"1.4.0", "12a", kRevision, false, {}},
        {"1.4.0", "", kRevision, false, {}},
        {"1.4.0", "+1", kRevision, false, {}},
        {"1.4.0", "1", kRevision.toUpper(), true, "unknown"},
        {"1.4.0", "1", kRevision.left(39), true, "unknown"},
        {"1.4.0", "1", kRevision + "0", true, "unknown"},
        {"1.4.0", "1", kRevision + "-modified", true, "unknown"},
        {"1.4.0", "1", QString(), true, "unknown"},
    };
    for (const Case& c : cases) {
        // Rows have no name, so version and build together identify the failing one.
        SCOPED_TRACE(std::string(c.version) + " / " + c.build);
        const auto info = BuildInfo::make(QString::fromUtf8(c.version), QString::fromUtf8(c.build), c.revision);
        // Presence is settled first; `expectedRevision` has no meaning in rows where `exists` is
        // false.
        ASSERT_EQ(info.has_value(), c.exists);
        if (info) {
            EXPECT_EQ(info->marketingVersion, QString::fromUtf8(c.version));
            EXPECT_EQ(info->build, QString::fromUtf8(c.build).toLongLong());
            EXPECT_EQ(info->gitRevision, c.expectedRevision);
        }
    }
}

TEST(BuildInfo, DictionaryTable)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<BuildInfo> expected;
    };
    // The build must be a JSON string: "57" is read, the number 57 is refused. A revision of the
    // wrong type is treated like a missing one and costs only the revision.
    const Case cases[] = {
        {"all three", R"({"CFBundleShortVersionString": "2.1.0", "CFBundleVersion": "57", "KestrinGitRevision": "0123456789abcdef0123456789abcdef01234567"})",
         BuildInfo{"2.1.0", 57, kRevision}},
        {"no revision", R"({"CFBundleShortVersionString": "2.1.0", "CFBundleVersion": "57"})",
         BuildInfo{"2.1.0", 57, "unknown"}},
        {"revision not a string", R"({"CFBundleShortVersionString": "2.1.0", "CFBundleVersion": "57", "KestrinGitRevision": 5})",
         BuildInfo{"2.1.0", 57, "unknown"}},
        {"build as a number", R"({"CFBundleShortVersionString": "2.1.0", "CFBundleVersion": 57})", std::nullopt},
        {"version missing", R"({"CFBundleVersion": "57"})", std::nullopt},
        {"empty dictionary", "{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole optionals covers both outcomes at once: a refused dictionary equals
        // nullopt, and an accepted one must match in its fields.
        EXPECT_EQ(BuildInfo::fromInfo(QJsonDocument::fromJson(c.json).object()), c.expected);
    }
}

TEST(BuildInfo, DisplayVersionInEnglish)
{
    EXPECT_EQ(BuildInfo::make("2.1.0", "57", std::nullopt)->displayVersion(), QStringLiteral("Version 2.1.0 (57)"));
}

// Ties three views of the same data together: the generated file on disk, the copy embedded in the
// binary that mainInfo() returns, and the BuildInfo parsed from it.
TEST(BuildInfo, GeneratedInfoIsEmbeddedAndValid)
{
    QFile file(QStringLiteral(KESTRIN_INFO_JSON));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error {};
    const QJsonDocument generated = QJsonDocument::fromJson(file.readAll(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(generated.isObject());
    // Compares parsed objects, so formatting and key order in the file make no difference.
    EXPECT_EQ(mainInfo(), generated.object());
    EXPECT_EQ(generated["CFBundleIdentifier"].toString(), QStringLiteral("com.tarrow.Kestrin"));
    // A number here would make fromInfo() refuse the dictionary, as the table above shows.
    EXPECT_TRUE(generated["CFBundleVersion"].isString());

    const std::optional<BuildInfo>& current = BuildInfo::current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current, BuildInfo::fromInfo(generated.object()));

    QProcess git;
    // -C makes git look at the source tree whatever folder the test is started from.
    git.start(QStringLiteral("git"), {QStringLiteral("-C"), QStringLiteral(KESTRIN_SOURCE_DIR), QStringLiteral("rev-parse"),
                                      QStringLiteral("HEAD")});
    // waitForFinished also returns false when git could not be started, so a machine without git
    // takes the other branch.
    if (git.waitForFinished(30000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0) {
        // The revision of the tree this binary was built from: HEAD then
        // (the test runs right after the build).
        const QString head = QString::fromLatin1(git.readAllStandardOutput()).trimmed();
        // The suffix is accepted because the build may have been made with uncommitted changes,
        // which HEAD alone does not show.
        EXPECT_TRUE(current->gitRevision == head || current->gitRevision == head + QStringLiteral("-dirty"))
                << current->gitRevision.toStdString() << " vs " << head.toStdString();
    } else {
        // Without a revision the key has to be absent, not empty or a placeholder; fromInfo() then
        // reports "unknown".
        EXPECT_FALSE(generated.object().contains(QStringLiteral("KestrinGitRevision")));
    }
}

} // namespace
