// The preferences store on real files: typed round trips across a reopen,
// strict kinds, registered defaults, bad files moved aside, undecodable
// entries kept, and crash safety with a writer killed at random points.

#include "Core/Platform/Logging.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"
#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Exercises the preferences store against real files in a temporary folder. Most tests set values
// through one store object, then open a second one on the same path or parse the JSON directly, so
// they see what reached the disk and not what was in memory. Others plant bad contents first and
// check what loading does with them, often through captured log lines. The last test spawns a
// separate writer program, kills it in the middle of its work and checks that the file still holds
// a complete state.
extern char** environ;

namespace {

using kestrin::test::LogCapture;

// A file that can't be opened reads as empty, the same as an empty file, so a check for emptiness
// does not prove that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// With exceptions off, bad JSON comes back as a discarded value, for which is_object() is false.
// The length is passed along, so NUL bytes do not cut the text.
nlohmann::json parseFile(const QString& path)
{
    const QByteArray bytes = readFile(path);
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

// Folders are listed too, because a folder standing at the preferences path is also moved aside.
QStringList asideFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("preferences.json.unreadable-*")}, QDir::Files | QDir::Dirs | QDir::System);
}

class UserDefaultsTest : public ::testing::Test {
protected:
    // Two levels below the temporary root, and neither exists at first, so a first write has to
    // create both.
    QString folder() const { return m_root.path() + QStringLiteral("/config/com.tarrow.Kestrin"); }
    QString file() const { return folder() + QStringLiteral("/preferences.json"); }

    QTemporaryDir m_root;
};

TEST_F(UserDefaultsTest, TypedRoundTripAcrossAReopen)
{
    // The milliseconds are there so that a format which drops them fails the comparison.
    const QDateTime date = QDateTime::fromString(QStringLiteral("2026-12-13T12:13:14.567Z"), Qt::ISODateWithMs);
    // Puts a date and raw bytes inside containers, where their encoding has to work at depth as
    // well. The explicit length 2 keeps the leading NUL.
    const PreferenceValue::Dictionary nested{
        {QStringLiteral("version"), QStringLiteral("1.0")},
        {QStringLiteral("date"), date},
        {QStringLiteral("list"), PreferenceValue::Array{date, QByteArray("\0x", 2), 1.5}},
    };
    struct Case {
        const char* key;
        PreferenceValue value;
    };
    // Values that a careless JSON mapping would change. 2^53+1 is 9007199254740993, which a double
    // rounds to 9007199254740992; 2.0 must not turn into an integer; and a dictionary that happens
    // to use "$date" or "$data" as its key must not come back as a date or as bytes.
    const Case cases[] = {
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"int64 max", std::numeric_limits<std::int64_t>::max()},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"2^53+1", (std::int64_t(1) << 53) + 1},
        {"0.1", 0.1},
        {"whole double", 2.0},
        {"tiny double", 5e-324},
        {"string", QStringLiteral("Українська ✓")},
        {"string with NUL", QString::fromUtf8("a\0b", 3)},
        {"empty string", QString()},
        {"data with NUL", QByteArray("\0\1\2\xff", 4)},
        {"empty data", QByteArray()},
        {"date", date},
        {"one-string list", QStringList{QStringLiteral("ru")}},
        {"empty array", PreferenceValue::Array{}},
        {"empty dictionary", PreferenceValue::Dictionary{}},
        {"nested date", nested},
        {"dictionary using the date tag", PreferenceValue::Dictionary{{QStringLiteral("$date"), QStringLiteral("2026-12-13T12:13:14.567Z")}}},
        {"dictionary using the data tag", PreferenceValue::Dictionary{{QStringLiteral("$data"), QStringLiteral("AAEC")}}},
        {"dictionary with dollar keys", PreferenceValue::Dictionary{{QStringLiteral("$$x"), 1}, {QStringLiteral("$"), 2}, {QStringLiteral("plain"), 3}}},
    };
    {
        // The inner block destroys the writing store before the second one opens, so the reads
        // below can come only from the file.
        UserDefaults defaults(file());
        for (const Case& c : cases)
            ASSERT_TRUE(defaults.set(QString::fromUtf8(c.key), c.value)) << c.key;
    }
    UserDefaults reopened(file());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::optional<PreferenceValue> read = reopened.object(QString::fromUtf8(c.key));
        ASSERT_TRUE(read.has_value());
        // Checked apart from the value, so a 2.0 that came back as the integer 2 fails here even
        // if the two compare equal.
        EXPECT_EQ(int(read->kind()), int(c.value.kind()));
        EXPECT_TRUE(*read == c.value);
    }
    EXPECT_EQ(reopened.int64Value(QStringLiteral("2^53+1")), (std::int64_t(1) << 53) + 1);
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("0.1")), 0.1);
    // Cutting the string at its NUL would give 1.
    EXPECT_EQ(reopened.stringValue(QStringLiteral("string with NUL"))->size(), 3);
    EXPECT_EQ(reopened.dateValue(QStringLiteral("date")), date);
    const auto tagLookalike = reopened.dictionaryValue(QStringLiteral("dictionary using the date tag"));
    ASSERT_TRUE(tagLookalike.has_value());
    EXPECT_EQ(tagLookalike->at(QStringLiteral("$date")).toString(), QStringLiteral("2026-12-13T12:13:14.567Z"));
}

TEST_F(UserDefaultsTest, TypedReadsAnswerOnlyTheirOwnKind)
{
    UserDefaults defaults(file());
    defaults.set(QStringLiteral("bool"), true);
    // Conversion goes one way: the integer 1 also reads as the double 1.0, but the double 1.0 does
    // not read as an integer, and neither a bool nor a number stands in for the other.
    defaults.set(QStringLiteral("one"), 1);
    defaults.set(QStringLiteral("real"), 1.0);
    defaults.set(QStringLiteral("text"), QStringLiteral("true"));
    // One element that is not a string makes the whole list unreadable as a string list; it is not
    // filtered out.
    defaults.set(QStringLiteral("mixed list"), PreferenceValue::Array{QStringLiteral("ru"), 1});

    EXPECT_EQ(defaults.boolValue(QStringLiteral("bool")), true);
    EXPECT_EQ(defaults.int64Value(QStringLiteral("bool")), std::nullopt);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("bool")), std::nullopt);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("one")), std::nullopt);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("one")), 1.0);
    EXPECT_EQ(defaults.int64Value(QStringLiteral("real")), std::nullopt);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(defaults.stringListValue(QStringLiteral("mixed list")), std::nullopt);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("missing")), std::nullopt);

    // Declared preferences answer their default for a value of another kind.
    defaults.set(QStringLiteral("showCPULoad"), QStringLiteral("yes"));
    defaults.set(QStringLiteral("showTransferStatistics"), 0);
    defaults.set(QStringLiteral("cacheBudget"), true);
    // A bare string is not taken as a list with one element.
    defaults.set(QStringLiteral("AppleLanguages"), QStringLiteral("ru"));
    EXPECT_FALSE(defaults.value(Preferences::showCPULoad));
    // The stored 0 is not read as false, so the default, true, holds.
    EXPECT_TRUE(defaults.value(Preferences::showTransferStatistics));
    EXPECT_EQ(defaults.value(Preferences::cacheBudget), 1073741824);
    // Unlike value(), storedValue() does not fall back to a default, so a value of the wrong kind
    // looks the same as none.
    EXPECT_EQ(defaults.storedValue(Preferences::appleLanguages), std::nullopt);
    ASSERT_TRUE(defaults.set(Preferences::appleLanguages, QStringList{QStringLiteral("ru")}));
    EXPECT_EQ(defaults.storedValue(Preferences::appleLanguages), QStringList{QStringLiteral("ru")});

    // JSON has no form for NaN or infinity, and an invalid date has no text. Each such set is
    // refused with one warning, which makes three.
    LogCapture log;
    EXPECT_FALSE(defaults.set(QStringLiteral("nan"), std::nan("")));
    EXPECT_FALSE(defaults.set(QStringLiteral("inf"), std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(defaults.set(QStringLiteral("invalid date"), QDateTime()));
    // A refused value is not kept in memory either, whereas a valid value whose write fails is.
    EXPECT_EQ(defaults.object(QStringLiteral("nan")), std::nullopt);
    EXPECT_EQ(log.records(QStringLiteral("com.tarrow.Kestrin.platform"), QtWarningMsg).size(), 3u);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsStayInMemory)
{
    UserDefaults defaults(file());
    QStringList changes;
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { changes.append(key); });
    defaults.set(QStringLiteral("stored"), 1);
    // One key is new and one already has a stored value. Only the first changes what a reader
    // sees, so only the first is signalled.
    defaults.registerDefaults({{QStringLiteral("ApplePersistenceIgnoreState"), true}, {QStringLiteral("stored"), 2}});
    EXPECT_EQ(changes, (QStringList{QStringLiteral("stored"), QStringLiteral("ApplePersistenceIgnoreState")}));

    EXPECT_TRUE(defaults.value(Preferences::applePersistenceIgnoreState));
    EXPECT_EQ(defaults.storedValue(Preferences::applePersistenceIgnoreState), std::nullopt);
    EXPECT_EQ(defaults.int64Value(QStringLiteral("stored")), 1);
    // Removing the stored 1 uncovers the registered 2.
    defaults.remove(QStringLiteral("stored"));
    EXPECT_EQ(defaults.int64Value(QStringLiteral("stored")), 2);
    // Forces a write after the registration, so defaults that leaked into the file would show up
    // in the comparison below.
    defaults.set(QStringLiteral("other"), 3);

    const nlohmann::json onDisk = parseFile(file());
    ASSERT_TRUE(onDisk.is_object());
    EXPECT_EQ(onDisk, nlohmann::json({{"other", 3}}));
    UserDefaults reopened(file());
    EXPECT_EQ(reopened.object(QStringLiteral("ApplePersistenceIgnoreState")), std::nullopt);
}

TEST_F(UserDefaultsTest, FileAndCreatedFolderArePrivate)
{
    UserDefaults defaults(file());
    ASSERT_TRUE(defaults.set(QStringLiteral("k"), 1));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &status), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // The parent had to be created as well, and it must be just as private as the folder inside
    // it.
    ASSERT_EQ(::stat(QFile::encodeName(m_root.path() + QStringLiteral("/config")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Hidden entries are included so that a temporary file left behind by the write would be seen.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("preferences.json")});
}

TEST_F(UserDefaultsTest, BadFilesAreMovedAsideNeverOverwritten)
{
    // Well-formed JSON, 200,000 arrays deep: code that recurses once per level could run out of
    // stack on it.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    struct Case {
        const char* name;
        QByteArray contents; // empty name with isFolder: a folder stands there
        bool isFolder = false;
    };
    // Valid JSON is not enough: an array or a string at the top level counts as bad, and so does
    // an empty file.
    const Case cases[] = {
        {"garbage", QByteArray("\x01\x02not json")},
        {"empty file", QByteArray()},
        {"truncated", QByteArray("{\"appearance\": \"da")},
        {"top-level array", QByteArray("[1, 2]")},
        {"top-level string", QByteArray("\"dark\"")},
        {"invalid UTF-8", QByteArray("{\"a\": \"\xff\xfe\"}")},
        {"deep nesting", QByteArray::fromStdString(deep)},
        {"a folder", QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so the single aside file counted below is its
        // own.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        if (c.isFolder)
            ASSERT_TRUE(QDir().mkpath(file()));
        else
            writeFile(file(), c.contents);

        // Must exist before the store, because loading and moving aside happen in the store's
        // constructor.
        LogCapture log;
        UserDefaults defaults(file());
        EXPECT_TRUE(defaults.storedKeys().isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("com.tarrow.Kestrin.platform"), QStringLiteral("moved to")));
        const QStringList aside = asideFiles(folder());
        ASSERT_EQ(aside.size(), 1);
        // The suffix is a date and time down to the second, in the shape 20260102T030405Z.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^preferences\\.json\\.unreadable-\\d{8}T\\d{6}Z$")).match(aside[0]).hasMatch())
                << aside[0].toStdString();
        // The bytes must survive the move unchanged. A folder has none to compare.
        if (!c.isFolder) {
            EXPECT_EQ(readFile(folder() + QLatin1Char('/') + aside[0]), c.contents);
        }

        // The move freed the path, so saving works again at once, and it must not set a second
        // file aside.
        ASSERT_TRUE(defaults.set(QStringLiteral("appearance"), QStringLiteral("dark")));
        EXPECT_EQ(parseFile(file()), nlohmann::json({{"appearance", "dark"}}));
        EXPECT_EQ(asideFiles(folder()).size(), 1);
    }
}

TEST_F(UserDefaultsTest, ABadFileThatCannotBeMovedAsideIsLeftAlone)
{
    // Not JSON, and the kernel refuses to rename it.
    LogCapture log;
    UserDefaults defaults(QStringLiteral("/proc/self/status"));
    EXPECT_TRUE(log.contains(QStringLiteral("com.tarrow.Kestrin.platform"), QStringLiteral("nor moved aside")));
    // With the bad file still in place, set() reports failure and writes nothing over it, yet the
    // value can be read for the life of this object.
    EXPECT_FALSE(defaults.set(QStringLiteral("k"), 1));
    EXPECT_EQ(defaults.int64Value(QStringLiteral("k")), 1);
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueInMemory)
{
    // A regular file stands where the store needs a folder, so creating anything below it fails
    // whatever the user's rights, even for root.
    const QString blocker = m_root.path() + QStringLiteral("/blocker");
    writeFile(blocker, "x");
    LogCapture log;
    UserDefaults defaults(blocker + QStringLiteral("/preferences.json"));
    EXPECT_FALSE(defaults.set(QStringLiteral("k"), 1));
    EXPECT_EQ(defaults.int64Value(QStringLiteral("k")), 1);
    EXPECT_EQ(readFile(blocker), QByteArray("x"));
    EXPECT_TRUE(log.contains(QStringLiteral("com.tarrow.Kestrin.platform"), QStringLiteral("not saved")));
}

TEST_F(UserDefaultsTest, UndecodableEntriesReadAsAbsentAndAreKept)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The outer object is fine, but its value is nested 100 arrays deep, more than decoding
    // accepts.
    std::string deepValue = "{\"deep\": " + std::string(100, '[') + std::string(100, ']') + "}";
    // The file as a whole is valid, so it is not moved aside; only single entries fail. In "bad
    // element" one undecodable item makes the whole array read as absent.
    const nlohmann::json original = nlohmann::json::parse(R"({
        "null": null,
        "unknown tag": {"$colour": "red"},
        "date not a date": {"$date": "yesterday"},
        "date not a string": {"$date": 5},
        "bad base64": {"$data": "!!!"},
        "bad element": [1, {"$date": "nonsense"}],
        "huge": 18446744073709551615,
        "kept": "yes"
    })");
    writeFile(file(), QByteArray::fromStdString(original.dump()));
    UserDefaults defaults(file());
    for (const char* key : {"null", "unknown tag", "date not a date", "date not a string", "bad base64", "bad element"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(defaults.object(QString::fromUtf8(key)), std::nullopt);
    }
    // Larger than any int64: a double, never a wrapped integer.
    EXPECT_EQ(defaults.int64Value(QStringLiteral("huge")), std::nullopt);
    // 2^64-1 has no exact double, so both sides here are the nearest one, 18446744073709551616.
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("huge")), 18446744073709551615.0);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("kept")), QStringLiteral("yes"));

    ASSERT_TRUE(defaults.set(QStringLiteral("new"), 1));
    // Saving one new key rewrites the file, and the entries that could not be decoded must come
    // through it as they were.
    nlohmann::json expected = original;
    expected["new"] = 1;
    EXPECT_EQ(parseFile(file()), expected);

    writeFile(file(), QByteArray::fromStdString(deepValue));
    UserDefaults deep(file());
    EXPECT_EQ(deep.object(QStringLiteral("deep")), std::nullopt);
}

// Spawns the writer; answers its pid once it has written its first value.
pid_t startWriter(const QString& file, std::int64_t first, bool killBeforeReplace)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The writer's standard output becomes the pipe, over which it reports its first successful
    // write.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Named strings, because argv points into them and they have to live until the spawn call
    // returns.
    const std::string path = file.toStdString();
    const std::string firstText = std::to_string(first);
    std::vector<char*> argv{const_cast<char*>(PREFERENCES_WRITER), const_cast<char*>(path.c_str()),
                            const_cast<char*>(firstText.c_str())};
    if (killBeforeReplace)
        argv.push_back(const_cast<char*>("kill-before-replace"));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The current environment is passed on, so the writer runs with the same settings as the test.
    const int rc = posix_spawn(&pid, PREFERENCES_WRITER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    pollfd ready{out[0], POLLIN, 0};
    char line[16] = {};
    // Waits up to 10 s for "ready". The parent has closed its own write end, so a writer that
    // exits early gives end of file, read returns 0, and the writer is killed and reaped here.
    if (::poll(&ready, 1, 10000) != 1 || ::read(out[0], line, sizeof line) <= 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ::close(out[0]);
    // The pipe can be closed by now because the writer prints nothing after that line; a later
    // print would hit a broken pipe. On success the caller has to reap the process.
    return pid;
}

TEST_F(UserDefaultsTest, AWriterKilledAtRandomPointsLeavesAParsableFile)
{
    {
        // A large neighbour makes each write take long enough to be cut.
        UserDefaults defaults(file());
        ASSERT_TRUE(defaults.set(QStringLiteral("blob"), QByteArray(256 * 1024, 'k')));
    }
    // A fixed seed repeats the same pauses in each run, though where a kill lands still depends on
    // timing.
    std::mt19937 random(20261213);
    // Microseconds, so a pause is at most 20 ms.
    std::uniform_int_distribution<int> pause(0, 20000);
    std::int64_t last = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Each writer starts one above the value last found. That first value is on disk before
        // startWriter returns, so the counter must have grown: if 57 was found, the next round
        // starts at 58 and can't read less.
        const pid_t writer = startWriter(file(), last + 1, false);
        ASSERT_GT(writer, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // A writer that gave up after a failed set would have exited normally, and this would
        // catch it.
        ASSERT_TRUE(WIFSIGNALED(status));

        const nlohmann::json parsed = parseFile(file());
        ASSERT_TRUE(parsed.is_object());
        ASSERT_TRUE(parsed.contains("counter") && parsed["counter"].is_number_integer());
        const std::int64_t counter = parsed["counter"].get<std::int64_t>();
        EXPECT_GT(counter, last);
        last = counter;
        UserDefaults reopened(file());
        // The writer loaded the large value and wrote it back with every update, so its full size
        // shows that no partial file took the place of a whole one.
        EXPECT_EQ(reopened.dataValue(QStringLiteral("blob"))->size(), 256 * 1024);
    }

    // Killed between writing the new contents and replacing the file: the old value.
    const pid_t writer = startWriter(file(), last + 1, true);
    ASSERT_GT(writer, 0);
    int status = 0;
    // No kill is sent from here: the writer ends itself during its second write, and this waits
    // for that.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    UserDefaults reopened(file());
    // The first write stored last + 1 before the hook was set. The second, last + 2, died before
    // the replacement, so it must not be visible.
    EXPECT_EQ(reopened.int64Value(QStringLiteral("counter")), last + 1);
}

} // namespace
