// Relaunch: the request's arguments and carried options, the handoff files
// and their containment, the coordinator over fakes, and the helper program
// with real processes.

#include "Core/Relaunch/RelaunchCoordinator.h"
#include "Core/Relaunch/RelaunchHandoff.h"
#include "Core/Relaunch/RelaunchHelper.h"
#include "Core/Relaunch/RelaunchRequest.h"

#include "Core/History/ResumeLastArgument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks how the program starts itself again, from the request's command line to the separate
// helper process. Request and handoff tests use plain values and temporary folders. The
// coordinator tests run on CoordinatorRig, whose fakes record each write, discard, termination and
// launch, and the test gives the termination verdict itself. The helper tests fork real processes:
// a probe spawns the helper and ends, and a recorder script started by the helper reports what it
// was given. Those tests steer the helper through environment variables, which child processes
// inherit and which have to be cleared afterwards.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "relaunch_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Each pass may resume a coroutine that queues more events, so several passes are made before a
// test looks at results.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Equal parameters give equal keys, so a test can build the expected key afresh instead of keeping
// the first one.
HistoryKey key(std::vector<QString> aliases = {}, std::int64_t length = 1000)
{
    return HistoryKey{TorrentIdentity::make(QStringLiteral("v1:") + QString(40, QLatin1Char('b')), aliases),
                      FileIdentity::make(QStringLiteral("Show/ep 1.mkv"), length)};
}

// The key argument comes first, the kept ones next and the handoff path last. Without a key the
// path is left out too, even if one is set.
TEST(RelaunchRequestTest, Arguments)
{
    const QStringList kept{QStringLiteral("--silent")};
    EXPECT_EQ((RelaunchRequest{std::nullopt, QStringLiteral("/x/y.plist"), kept}.arguments()), kept)
        << "no key: the kept arguments only";
    EXPECT_EQ((RelaunchRequest{key(), std::nullopt, kept}.arguments()),
              (QStringList{ResumeLastArgument::argument(key()), QStringLiteral("--silent")}));
    EXPECT_EQ((RelaunchRequest{key(), QStringLiteral("/c/Relaunch/A.plist"), kept}.arguments()),
              (QStringList{ResumeLastArgument::argument(key()), QStringLiteral("--silent"),
                           QStringLiteral("--resume-torrent=/c/Relaunch/A.plist")}));
    // Round trip of the key, with an empty alias list and a length of 0.
    for (const HistoryKey& sample : {key({}, 0), key({QStringLiteral("v2:") + QString(64, QLatin1Char('c'))}, 7)}) {
        // The key is set in both samples, so its argument is the front one. The option name is cut
        // off before reading, because read() takes only the value.
        const QString argument = RelaunchRequest{sample, std::nullopt, {}}.arguments().front();
        EXPECT_EQ(ResumeLastArgument::read(argument.mid(QStringLiteral("--resume-last=").size())), sample);
    }
}

TEST(RelaunchRequestTest, CarriedOptions)
{
    struct Case {
        QStringList arguments;
        QHash<QString, QString> environment;
        QStringList kept;
    };
    const QString p = QStringLiteral("kestrin");
    // The leading program name is not carried over. A flag on the command line holds even if the
    // environment says 0, and the environment value 1 adds it while "yes" does not. A value given
    // as a separate word comes back joined: "--cleanup-delay", "2" becomes "--cleanup-delay=2".
    // The result has its own order, with --silent first although it was given last. Resume and
    // harness options are dropped together with their values.
    const Case cases[] = {
        {{p}, {}, {}},
        {{p, "--silent"}, {{"KESTRIN_SILENT", "0"}}, {"--silent"}},
        {{p}, {{"KESTRIN_SILENT", "1"}}, {"--silent"}},
        {{p}, {{"KESTRIN_SILENT", "yes"}}, {}},
        {{p, "--cleanup-delay", "2", "--swarm-loopback-dht", "--swarm-loopback-peers=6881", "--silent"},
         {},
         {"--silent", "--swarm-loopback-peers=6881", "--cleanup-delay=2", "--swarm-loopback-dht"}},
        {{p, "--resume-last=abc", "--resume-torrent", "/x", "--harness-play", "/y"}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelaunchRequest::verificationArguments(c.arguments, c.environment), c.kept) << c.arguments.join(' ').toStdString();
}

TEST(RelaunchHandoffTest, WriteAndTakeBack)
{
    app();
    QTemporaryDir folder;
    // The test never creates this folder, so writeNow has to do it, with the mode checked below.
    const QString directory = folder.filePath(QStringLiteral("Relaunch"));
    // One torrent is given by its bytes and one by a magnet link, so both forms go through the
    // file.
    for (const StoredTorrent& torrent : {StoredTorrent{QByteArray("d4:infod4:name1:aee"), std::nullopt},
                                         StoredTorrent{QByteArray(), QStringLiteral("magnet:?xt=urn:btih:1")}}) {
        const std::optional<QString> file = RelaunchHandoff::writeNow(torrent, directory);
        ASSERT_TRUE(file);
        EXPECT_TRUE(QFileInfo(*file).fileName().endsWith(QStringLiteral(".plist")));
        // The name is 36 characters followed by the six of ".plist".
        EXPECT_EQ(QFileInfo(*file).fileName().size(), 36 + 6);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(*file).constData(), &status), 0);
        // The mask drops the file type bits of st_mode. Only the owner may read or write the file,
        // and only the owner may enter the folder.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        // Taking reads the file and removes it along with its folder, so the second pass starts
        // again from nothing.
        EXPECT_EQ(RelaunchHandoff::takeNow(*file, directory), torrent);
        EXPECT_FALSE(QFileInfo::exists(directory)) << "the directory is gone after a take";
    }
    // A field that is not set leaves no key in the encoded bytes at all.
    EXPECT_FALSE(RelaunchHandoff::encode({QByteArray("x"), std::nullopt}).contains("magnetURI"));
}

TEST(RelaunchHandoffTest, TakeContainment)
{
    app();
    QTemporaryDir folder;
    const QString directory = folder.filePath(QStringLiteral("Relaunch"));
    const StoredTorrent torrent{QByteArray("bytes"), std::nullopt};
    struct Case {
        const char* name;
        // Called inside the loop, not while the table is built, so each case prepares its files
        // just before they are taken.
        std::function<QString()> prepare; // answers the file to take
        bool expectTorrent;
    };
    // The order matters: the dot-dot case names the file that the outside case left behind. Since
    // each take has to remove the folder, the missing case runs with neither file nor folder
    // there.
    const Case cases[] = {
        {"inside", [&] { return *RelaunchHandoff::writeNow(torrent, directory); }, true},
        {"outside", [&] {
             const QString outside = folder.filePath(QStringLiteral("outside.plist"));
             QFile file(outside);
             file.open(QIODevice::WriteOnly);
             // The content is valid, so only the location can be the reason for a refusal. The
             // QFile closes when the lambda returns, which puts the bytes in the file before it is
             // taken.
             file.write(RelaunchHandoff::encode(torrent));
             return outside;
         }, false},
        {"sub-folder", [&] {
             // Also valid content, but one level too deep: a handoff has to lie directly in the
             // folder. The clean-up must cope with the sub-folder too.
             QDir().mkpath(directory + QStringLiteral("/sub"));
             const QString inner = directory + QStringLiteral("/sub/A.plist");
             QFile file(inner);
             file.open(QIODevice::WriteOnly);
             file.write(RelaunchHandoff::encode(torrent));
             return inner;
         }, false},
        {"dot-dot", [&] {
             *RelaunchHandoff::writeNow(torrent, directory);
             // The text of this path begins with the folder, yet it leads out to a real file with
             // valid content. Comparing prefixes alone would let it through.
             return directory + QStringLiteral("/../outside.plist");
         }, false},
        {"link", [&] {
             // The link lies in the right place and points to a genuine handoff, so following it
             // would succeed. It has to be refused because it is a link.
             const QString target = *RelaunchHandoff::writeNow(torrent, folder.filePath(QStringLiteral("elsewhere")));
             QDir().mkpath(directory);
             QFile::link(target, directory + QStringLiteral("/L.plist"));
             return directory + QStringLiteral("/L.plist");
         }, false},
        {"fifo", [&] {
             // Opening a pipe for reading normally blocks until a writer appears, so a take that
             // simply opened it would hang this test.
             QDir().mkpath(directory);
             ::mkfifo(QFile::encodeName(directory + QStringLiteral("/F.plist")).constData(), 0600);
             return directory + QStringLiteral("/F.plist");
         }, false},
        {"missing", [&] { return directory + QStringLiteral("/missing.plist"); }, false},
        {"garbage", [&] {
             // The right place and a regular file, but bytes that cannot be decoded: the take has
             // to answer with nothing.
             QDir().mkpath(directory);
             QFile file(directory + QStringLiteral("/G.plist"));
             file.open(QIODevice::WriteOnly);
             file.write("not cbor at all");
             return file.fileName();
         }, false},
    };
    for (const Case& c : cases) {
        const QString file = c.prepare();
        EXPECT_EQ(RelaunchHandoff::takeNow(file, directory).has_value(), c.expectTorrent) << c.name;
        // Holds for refused files as well as for the accepted one: a take clears the folder
        // whatever it finds.
        EXPECT_FALSE(QFileInfo::exists(directory)) << c.name;
    }
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("outside.plist")))) << "a file outside is left alone";
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("elsewhere"))).entryList(QDir::Files).size(), 1)
        << "a link's target is left alone";
}

// Finishes without suspending and always answers with the given path, so the tests see only
// successful writes. `written` has to outlive the call.
QCoro::Task<std::optional<QString>> fakeWrite(std::vector<StoredTorrent>* written, QString path, StoredTorrent torrent)
{
    written->push_back(torrent);
    co_return path;
}

QCoro::Task<void> fakeDiscard(std::vector<QString>* discarded, QString file)
{
    discarded->push_back(file);
    co_return;
}

struct CoordinatorRig {
    // Empty stands for nothing playing. The callback reads it on each call, so a test may change
    // it between relaunches.
    std::optional<RelaunchCoordinator::Source> source;
    std::vector<StoredTorrent> written;
    std::vector<QString> discarded;
    std::vector<RelaunchRequest> launched;
    // Keeps the callback of each termination request. The test plays the application: calling it
    // with true accepts the quit, with false refuses it.
    std::vector<std::function<void(bool)>> terminations;
    std::unique_ptr<RelaunchCoordinator> coordinator;

    CoordinatorRig()
    {
        app();
        RelaunchCoordinator::Actions actions;
        actions.activeSource = [this] { return source; };
        actions.writeHandoff = [this](StoredTorrent torrent) {
            return fakeWrite(&written, QStringLiteral("/c/Relaunch/A.plist"), std::move(torrent));
        };
        actions.discardHandoff = [this](QString file) { return fakeDiscard(&discarded, std::move(file)); };
        actions.terminate = [this](std::function<void(bool)> outcome) { terminations.push_back(std::move(outcome)); };
        actions.launch = [this](const RelaunchRequest& request) { launched.push_back(request); };
        actions.keptArguments = [] { return QStringList{QStringLiteral("--silent")}; };
        coordinator = std::make_unique<RelaunchCoordinator>(std::move(actions));
    }
};

TEST(RelaunchCoordinatorTest, AcceptedLaunchesOnce)
{
    CoordinatorRig rig;
    rig.source = RelaunchCoordinator::Source{key(), StoredTorrent{QByteArray("t"), std::nullopt}};
    rig.coordinator->relaunch();
    // Called before any event is processed, so the first call must already have marked the
    // relaunch as under way.
    rig.coordinator->relaunch(); // repeats do nothing
    settle();
    ASSERT_EQ(rig.terminations.size(), 1u);
    ASSERT_EQ(rig.written.size(), 1u);
    // The request stands ready before the verdict arrives; the launch itself waits for
    // applicationWillTerminate.
    ASSERT_TRUE(rig.coordinator->pending());
    rig.terminations[0](true);
    rig.coordinator->applicationWillTerminate();
    // The second notice must not launch another copy.
    rig.coordinator->applicationWillTerminate();
    ASSERT_EQ(rig.launched.size(), 1u);
    EXPECT_EQ(rig.launched[0], (RelaunchRequest{key(), QStringLiteral("/c/Relaunch/A.plist"), {QStringLiteral("--silent")}}));
}

TEST(RelaunchCoordinatorTest, RefusedClearsPendingAndDeletesTheFile)
{
    CoordinatorRig rig;
    rig.source = RelaunchCoordinator::Source{key(), StoredTorrent{QByteArray("t"), std::nullopt}};
    rig.coordinator->relaunch();
    settle();
    ASSERT_EQ(rig.terminations.size(), 1u);
    rig.terminations[0](false);
    // The discard is a coroutine, so the loop is turned before its record is checked.
    settle();
    EXPECT_FALSE(rig.coordinator->pending());
    EXPECT_EQ(rig.discarded, std::vector<QString>{QStringLiteral("/c/Relaunch/A.plist")});
    // After a refusal the program may still end later for another reason; that must not bring it
    // back.
    rig.coordinator->applicationWillTerminate();
    EXPECT_TRUE(rig.launched.empty());

    // Nothing playing: no file, only the carried options.
    rig.source.reset();
    // Works again because the refusal cleared the earlier request. The count of written files
    // stays at 1, which shows that no handoff was made this time.
    rig.coordinator->relaunch();
    settle();
    ASSERT_EQ(rig.terminations.size(), 2u);
    EXPECT_EQ(rig.written.size(), 1u);
    EXPECT_EQ(rig.coordinator->pending()->arguments(), QStringList{QStringLiteral("--silent")});
}

// Runs `body` in a forked probe that spawns the helper and exits; answers
// the probe's pid.
pid_t probe(const QStringList& helperArguments, bool exitAtOnce)
{
    const pid_t child = ::fork();
    if (child == 0) {
        QStringList arguments = helperArguments;
        // Filled in after the fork, because only the child can ask for its own pid here. The
        // helper is thus told to wait for the process that spawned it.
        arguments.replaceInStrings(QStringLiteral("@PID@"), QString::number(::getpid()));
        RelaunchHelper::spawn(QStringLiteral(KESTRIN_RELAUNCH_HELPER), QStringLiteral("kestrin-relaunch"), arguments);
        // Keeps the probe alive for a second so that the caller can see that nothing starts early.
        // It then leaves through _exit, which skips the exit handlers and static destructors
        // copied from the test process.
        if (!exitAtOnce)
            ::sleep(1);
        ::_exit(0);
    }
    return child;
}

// Polls every 50 ms and answers with an empty string once the limit has passed.
QString waitForFile(const QString& path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            // The end marker shows that the report is whole; without it the file is read again on
            // the next turn.
            if (text.endsWith("END\n"))
                return QString::fromUtf8(text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

TEST(RelaunchHelperTest, StartsTheProgramAfterTheProbeEndsWithArgumentsByteForByte)
{
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("report.txt"));
    // The recorder: a tiny shell script standing in for the program.
    const QString recorder = folder.filePath(QStringLiteral("recorder"));
    {
        // The inner scope closes the script before it is run, since Linux refuses to execute a
        // file that is still open for writing.
        QFile script(recorder);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The report holds the arguments, one line of open descriptors, the targets of descriptors
        // 0 to 2, the session id and END. It is written under another name and then renamed, so it
        // appears in one piece.
        script.write("#!/usr/bin/python3\n"
                     "import os, sys\n"
                     "out = os.environ['KESTRIN_TEST_REPORT']\n"
                     "fds = sorted(int(x) for x in os.listdir('/proc/self/fd'))\n"
                     "links = [os.readlink('/proc/self/fd/%d' % i) for i in (0, 1, 2)]\n"
                     "lines = ['ARG[%s]' % a for a in sys.argv[1:]]\n"
                     "lines.append(' '.join(str(f) for f in fds))\n"
                     "lines += links\n"
                     "lines.append(str(os.getsid(0)))\n"
                     "lines.append('END')\n"
                     "with open(out + '.tmp', 'w') as f: f.write('\\n'.join(lines) + '\\n')\n"
                     "os.rename(out + '.tmp', out)\n");
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A shell would split, expand or run several of these. The third last would leave a file
    // behind, which is looked for at the end of each pass.
    const QStringList hostile{QStringLiteral("plain"), QStringLiteral("two words"), QStringLiteral("quote\"'s"),
                              QStringLiteral("$(touch /tmp/kestrin-relaunch-pwned)"), QStringLiteral("a;b"),
                              QStringLiteral("line\nbreak")};
    for (const char* noPidfd : {"0", "1"}) {
        // Otherwise the second pass would find the first one's report and think the program had
        // started early.
        QFile::remove(report);
        // The probe, the helper and the recorder inherit the environment in turn, so it has to be
        // set before the fork.
        qputenv("KESTRIN_TEST_REPORT", report.toUtf8());
        qputenv("KESTRIN_RELAUNCH_NO_PIDFD", noPidfd);
        const pid_t child = probe(QStringList{QStringLiteral("@PID@"), recorder} + hostile, false);
        ASSERT_GT(child, 0);
        // The probe is still alive (and not yet reaped) for a second: nothing
        // may start before it ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(QFileInfo::exists(report)) << "started before the probe ended (no pidfd: " << noPidfd << ")";
        int status = 0;
        // In the first pass waitpid blocks until the probe ends and reaps it. In the second the
        // sleeps add up to 1300 ms, past the probe's one second, and the dead probe stays a zombie
        // whose pid still exists.
        if (std::string(noPidfd) == "0")
            ::waitpid(child, &status, 0); // reaped
        else {
            std::this_thread::sleep_for(std::chrono::milliseconds(900)); // left a zombie until later
        }
        // The second pass reaps the probe only after this wait, so the helper has to treat a
        // zombie as ended. In the first pass the later waitpid finds no child left and its result
        // is ignored.
        const QString text = waitForFile(report, std::chrono::seconds(10));
        ::waitpid(child, &status, 0);
        ASSERT_FALSE(text.isEmpty()) << "no pidfd: " << noPidfd;
        QStringList expected;
        for (const QString& argument : hostile)
            expected.append(QStringLiteral("ARG[") + argument + QLatin1Char(']'));
        EXPECT_TRUE(text.startsWith(expected.join(QLatin1Char('\n')))) << text.toStdString();
        const QStringList lines = text.split(QLatin1Char('\n'));
        const int fdLine = int(expected.join(QLatin1Char('\n')).count(QLatin1Char('\n'))) + 1;
        const QStringList fds = lines.value(fdLine).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Listing the folder opens one descriptor (3) of the recorder's own.
        for (const QString& fd : fds)
            EXPECT_LE(fd.toInt(), 3) << "inherited descriptor " << fd.toStdString();
        EXPECT_EQ(lines.value(fdLine + 1), QStringLiteral("/dev/null"));
        EXPECT_EQ(lines.value(fdLine + 2), QStringLiteral("/dev/null"));
        EXPECT_EQ(lines.value(fdLine + 3), QStringLiteral("/dev/null"));
        // A session of its own keeps the new program apart from the session of the one that ended.
        EXPECT_NE(lines.value(fdLine + 4).trimmed().toLongLong(), qint64(::getsid(0))) << "its own session";
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kestrin-relaunch-pwned")));
    }
    // Cleared so that later tests in this process do not inherit the setting.
    qunsetenv("KESTRIN_RELAUNCH_NO_PIDFD");
}

TEST(RelaunchHelperTest, GivesUpWithStatusOneAfterTheLimit)
{
    for (const char* noPidfd : {"0", "1"}) {
        qputenv("KESTRIN_RELAUNCH_LIMIT_MS", "300");
        qputenv("KESTRIN_RELAUNCH_NO_PIDFD", noPidfd);
        // Wait for this (living) test process.
        const pid_t helper = RelaunchHelper::spawn(QStringLiteral(KESTRIN_RELAUNCH_HELPER), QStringLiteral("kestrin-relaunch"),
                                                   {QString::number(::getpid()), QStringLiteral("/bin/true")});
        ASSERT_GT(helper, 0);
        int status = 0;
        // Works because the helper is a direct child of the test here, with no probe in between.
        ASSERT_EQ(::waitpid(helper, &status, 0), helper);
        // Rules out death by a signal, for which the exit status below would mean nothing.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << "no pidfd: " << noPidfd;
    }
    qunsetenv("KESTRIN_RELAUNCH_LIMIT_MS");
    qunsetenv("KESTRIN_RELAUNCH_NO_PIDFD");
}

// Puts the pid to wait for first, then the program, then the request's own arguments. Nothing is
// started, so pid 42 and the path need not exist.
TEST(RelaunchHelperTest, ArgumentsArePure)
{
    EXPECT_EQ(RelaunchHelper::arguments(RelaunchRequest{std::nullopt, std::nullopt, {QStringLiteral("--silent")}}, 42,
                                        QStringLiteral("/opt/Kestrin/bin/kestrin")),
              (QStringList{QStringLiteral("42"), QStringLiteral("/opt/Kestrin/bin/kestrin"), QStringLiteral("--silent")}));
}

} // namespace
