// The update-resume handoff: freshness at launch with a fixed now, bad
// files, FIFOs, replacement and discarding.

#include "Core/Models/task_harness.h"
#include "Core/Updates/UpdateResumeHandoff.h"
#include "Core/History/ResumeLastArgument.h"
#include "Core/Relaunch/RelaunchHandoff.h"
#include "Core/Updates/UpdateHandoffs.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

namespace Handoff = UpdateResumeHandoff;

// One fixed instant in whole milliseconds and UTC. Ages are computed from it, so the edge cases do
// not depend on the clock, and it can be compared exactly after a trip through the file.
const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, Qt::UTC);

// Puts arbitrary bytes where the handoff is looked for, so that files which write would not
// produce can be tried. WriteOnly truncates an older file, and the data is flushed when the QFile
// is destroyed on return, before the caller reads it. A failed ASSERT leaves this helper, not the
// calling test.
void place(const QString& directory, const QByteArray& data)
{
    QDir().mkpath(directory);
    QFile file(directory + "/" + Handoff::fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The directory is taken by value so that the coroutine frame owns it across the suspension. The
// result is given after the discard has ended, so a finished task means that the removal is over.
QCoro::Task<bool> discardAll(QString directory)
{
    co_await Handoff::discard(directory);
    co_return true;
}

// QFileInfo::exists follows symbolic links and is false for one whose target is gone; isSymLink
// catches that leftover as well.
bool present(const QString& directory)
{
    return QFileInfo::exists(directory + "/" + Handoff::fileName) || QFileInfo(directory + "/" + Handoff::fileName).isSymLink();
}

TEST(UpdateResumeHandoff, FreshnessAtLaunch)
{
    // Quotes, braces and slashes are included because the arguments have to come back exactly as
    // they were stored.
    const QStringList arguments = {"--resume-last", "{\"a\":1}", "--resume-torrent", "/tmp/x.torrent"};
    struct Case {
        const char* name;
        qint64 createdOffsetMs; // created = now + offset
        bool taken;
    };
    // The window runs from 600 000 ms before now, included, to 60 000 ms after it, excluded. An
    // age of 600 000 ms is taken and 600 001 is not; 59 999 ms ahead is taken and 60 000 is not.
    const Case cases[] = {
        {"9 minutes before", -540'000, true},
        {"exactly 600 s before", -600'000, true},
        {"600.001 s before", -600'001, false},
        {"10 minutes and 1 s before", -601'000, false},
        {"59 s ahead", 59'000, true},
        {"59.999 s ahead", 59'999, true},
        {"60 s ahead", 60'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        place(dir.path(), Handoff::encode({arguments, now.addMSecs(c.createdOffsetMs)}));
        EXPECT_EQ(Handoff::takeNow(now, dir.path()), c.taken ? arguments : QStringList());
        // Checked for refused files too: a stale handoff is removed by the attempt to take it, so
        // it cannot turn up at a later launch.
        EXPECT_FALSE(present(dir.path()));
    }
}

TEST(UpdateResumeHandoff, BadFilesYieldNothingAndGo)
{
    // These maps are valid CBOR with the expected keys, and each of the first two is wrong in a
    // single value: integers in place of texts, then a text in place of a date. The third is right
    // apart from a key too many.
    QCborMap notStrings;
    notStrings.insert(QStringLiteral("arguments"), QCborArray{1, 2});
    notStrings.insert(QStringLiteral("created"), QCborValue(now));
    QCborMap noDate;
    noDate.insert(QStringLiteral("arguments"), QCborArray{QStringLiteral("a")});
    noDate.insert(QStringLiteral("created"), QStringLiteral("yesterday"));
    QCborMap extra;
    extra.insert(QStringLiteral("arguments"), QCborArray{QStringLiteral("a")});
    extra.insert(QStringLiteral("created"), QCborValue(now));
    extra.insert(QStringLiteral("more"), 5);
    struct Case {
        const char* name;
        QByteArray data;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"not CBOR", "<?xml version=\"1.0\"?><plist/>", {}},
        {"arguments not texts", QCborValue(notStrings).toCbor(), {}},
        {"created not a date", QCborValue(noDate).toCbor(), {}},
        {"empty", QByteArray(), {}},
        {"too large", QByteArray(Handoff::maxFileBytes + 1, 'a'), {}},
        {"extra keys ignored", QCborValue(extra).toCbor(), {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        place(dir.path(), c.data);
        // Where the date is readable it equals now, an age of 0, so freshness cannot be the cause
        // of an empty result.
        EXPECT_EQ(Handoff::takeNow(now, dir.path()), c.expected);
        EXPECT_FALSE(present(dir.path()));
    }
}

TEST(UpdateResumeHandoff, NoFileOrAFifo)
{
    QTemporaryDir dir;
    EXPECT_TRUE(Handoff::takeNow(now, dir.path() + "/missing").isEmpty());
    const QString fifo = dir.path() + "/" + Handoff::fileName;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // takeNow that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(Handoff::takeNow(now, dir.path()).isEmpty()); // returns at once
    EXPECT_FALSE(present(dir.path()));
}

TEST(UpdateResumeHandoff, WriteReplacesAndDiscardRemovesAll)
{
    QTemporaryDir scratch;
    // Neither Caches nor Relaunch exists yet, so the first write has to create both levels.
    const QString dir = scratch.path() + "/Caches/Relaunch";
    // The first payload is longer than the second, so remains of it after the second write would
    // show up in the decoded comparison below.
    auto first = task_harness::start(Handoff::write({"--one", "--two", "--three"}, now, dir));
    ASSERT_TRUE(task_harness::finish(first));
    EXPECT_EQ(first->value, true);
    auto second = task_harness::start(Handoff::write({"--four"}, now, dir));
    ASSERT_TRUE(task_harness::finish(second));
    // The stored arguments tell what was being played, so group and others get no read permission
    // on the directory.
    EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    QFile file(dir + "/" + Handoff::fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Handoff::decode(file.readAll()), (Handoff::Payload{{"--four"}, now}));
    file.close();

    // An unreadable handoff and a second file are left in place, to show that discard removes the
    // directory with its contents and does not depend on decoding them.
    place(dir, "x");
    QFile other(dir + "/handoff.torrent");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    auto discarded = task_harness::start(discardAll(dir));
    ASSERT_TRUE(task_harness::finish(discarded));
    EXPECT_FALSE(QFileInfo::exists(dir));

    // A missing directory: nothing happens.
    auto again = task_harness::start(discardAll(dir));
    EXPECT_TRUE(task_harness::finish(again));
}

TEST(UpdateResumeHandoff, ArgumentsAfterTheProcessOwn)
{
    QTemporaryDir dir;
    // Written as if 5 s old, well inside the 600 s window.
    auto written = task_harness::start(Handoff::write({"--resume-last", "key"}, now.addSecs(-5), dir.path()));
    ASSERT_TRUE(task_harness::finish(written));
    QStringList launch = {"kestrin", "--loopback-peers"};
    launch += Handoff::takeNow(now, dir.path());
    EXPECT_EQ(launch, (QStringList{"kestrin", "--loopback-peers", "--resume-last", "key"}));
}

// Runs prepare to its end with a process line of its own: the program name, one option that is to
// be carried over and one that is not. Key and directory come by value because the coroutine
// outlives the call expression.
QCoro::Task<bool> prepared(HistoryKey key, QString directory)
{
    const QStringList process{QStringLiteral("kestrin"), QStringLiteral("--silent"), QStringLiteral("--other")};
    StoredTorrent torrent{QByteArray("torrent bytes"), std::nullopt};
    QCoro::Task<void> job = UpdateHandoffs::prepare(std::move(key), std::move(torrent), process, now, directory);
    co_await std::move(job);
    co_return true;
}

QCoro::Task<bool> discardBoth(QString directory)
{
    co_await UpdateHandoffs::discard(directory);
    co_return true;
}

TEST(UpdateHandoffs, PrepareLeavesTheTorrentAndTheArgumentsThatResumeIt)
{
    QTemporaryDir scratch;
    const QString dir = scratch.path() + "/Relaunch";
    const HistoryKey key{TorrentIdentity::make(QStringLiteral("v1:") + QString(40, QLatin1Char('b')), {}),
                         FileIdentity::make(QStringLiteral("Show/ep 1.mkv"), 1000)};
    auto job = task_harness::start(prepared(key, dir));
    ASSERT_TRUE(task_harness::finish(job));
    // Taken 30 s after now, inside the window. Three arguments remain: the key, --silent and the
    // torrent, so the program name and --other were dropped.
    const QStringList arguments = Handoff::takeNow(now.addSecs(30), dir);
    ASSERT_EQ(arguments.size(), 3) << arguments.join(' ').toStdString();
    EXPECT_EQ(arguments[0], ResumeLastArgument::argument(key));
    EXPECT_EQ(arguments[1], QStringLiteral("--silent"));
    // Fatal, because the next step cuts off a prefix of this length and would otherwise yield a
    // meaningless path.
    ASSERT_TRUE(arguments[2].startsWith("--resume-torrent="));
    const QString file = arguments[2].mid(QStringLiteral("--resume-torrent=").size());
    EXPECT_EQ(RelaunchHandoff::takeNow(file, dir)->data, QByteArray("torrent bytes"));

    // takeNow has consumed the first handoff, so the directory is filled again to give discard
    // something to remove.
    auto again = task_harness::start(prepared(key, dir));
    ASSERT_TRUE(task_harness::finish(again));
    auto discarded = task_harness::start(discardBoth(dir));
    ASSERT_TRUE(task_harness::finish(discarded));
    EXPECT_FALSE(QFileInfo::exists(dir));
}

} // namespace
