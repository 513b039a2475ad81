// An installed Kestrin updates itself: a `cmake --install` tree holding the
// real program with a test's update configuration (kestrin-update-host),
// a newer copy of that tree packed and signed by kestrin-release, its feed
// and archive served on 127.0.0.1. The program finds the update at start,
// installs it, ends with status 0, and the real relaunch helper starts the
// program of the new tree at the same path; that start removes the old
// tree.

#include "support/ed25519_key_pair.h"
#include "support/http_test_server.h"
#include "support/qt_event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Gives an empty array for a file that can't be opened, so callers can poll a report not yet
// written or a process entry that is already gone without a separate existence check.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The missing parent folders are made first, so a test can name a deep path directly. A failed
// open is recorded as a fatal failure, but it returns only from this helper and not from the
// calling test.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Success is an empty string and failure is a readable reason, so comparing the result with
// QString() makes the test print that reason. The child's error output is merged in, to be part of
// the message.
QString run(const QString& program, const QStringList& arguments, int seconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // This is also false when the program could not be started at all.
    if (!process.waitForFinished(seconds * 1000))
        return QStringLiteral("%1 did not finish").arg(program);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
    return {};
}

// Reads one object per start of the host, in the order the starts appended them. The newline
// ending the last line leaves an empty piece after the split, which is skipped.
QList<QJsonObject> reportLines(const QString& path)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : readAll(path).split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// Signal 0 delivers nothing and only asks whether the process exists. An ended process that its
// parent has not reaped still passes that check, so its state is read too: "812 (name) Z 1"
// contains ") Z " and counts as ended. The pid must be positive because kill treats 0 and negative
// values as process groups.
bool running(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 && !readAll(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z ");
}

TEST(UpdateInstallEndToEnd, InstalledProgramUpdatesItselfAndRelaunchesIntoTheNewTree)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.path();
    // The install gets a parent folder of its own, so the last check can list that folder and
    // expect nothing but the install in it.
    const QString install = root + "/opt/Kestrin";
    const QString release = root + "/release/Kestrin";
    const QString host = QStringLiteral("kestrin-update-host");

    // The install, and a newer release of it (build + 1, a marker file).
    ASSERT_EQ(run(QStringLiteral(KESTRIN_CMAKE_COMMAND),
                  {"--install", QStringLiteral(KESTRIN_BINARY_DIR), "--prefix", install}, 240), QString());
    // The host goes in before the tree is copied, so both trees hold it at the same relative path
    // and the relaunch finds it in the new one.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRIN_UPDATE_HOST), install + "/bin/" + host));
    QFile::setPermissions(install + "/bin/" + host, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(root + "/release"));
    ASSERT_EQ(run(QStringLiteral("cp"), {"-a", install, root + "/release/"}, 120), QString());
    QJsonObject info = QJsonDocument::fromJson(readAll(release + "/share/kestrin/Info.json")).object();
    // A missing or non-numeric build converts to 0, which the next check rejects.
    const qint64 oldBuild = info.value("CFBundleVersion").toString().toLongLong();
    ASSERT_GT(oldBuild, 0);
    // The build stays a JSON string, since the host reads it as a string before converting it:
    // with 41 installed, the release says "42".
    info["CFBundleVersion"] = QString::number(oldBuild + 1);
    writeAll(release + "/share/kestrin/Info.json", QJsonDocument(info).toJson());
    writeAll(release + "/share/kestrin/new-release", "new");

    // Packed, signed and served on 127.0.0.1.
    const kestrin::test::Ed25519KeyPair key = kestrin::test::Ed25519KeyPair::make();
    // The server must exist before packing, because its address, port included, is passed to the
    // release tool for the archive.
    kestrin::test::HttpTestServer server;
    const QString archive = root + "/Kestrin.tar.xz";
    const QString feed = root + "/feed.json";
    ASSERT_EQ(run(QString::fromLocal8Bit(qgetenv("KESTRIN_TOOLS_DIR")) + "/kestrin-release",
                  {"--tree", release, "--key", key.writePem(root + "/release.pem"), "--channel", "test", "--serial", "3",
                   "--url", QString::fromStdString(server.url("/Kestrin.tar.xz")), "--archive", archive, "--feed", feed,
                   "--compression-level", "0"},
                  300),
              QString());
    server.set("/Kestrin.tar.xz", {200, readAll(archive).toStdString(), {}});
    server.set("/feed.json", {200, readAll(feed).toStdString(), {}});

    // A user who accepted the agreement and allowed automatic checks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Fresh folders keep the user's real settings out of the run. The lower-cased names matter:
    // XDG_CONFIG_HOME becomes user/xdg_config_home, where the preferences are written below.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = root + "/user/" + QString::fromLatin1(name).toLower();
        QDir().mkpath(folder);
        environment.insert(name, folder);
    }
    const QString runtime = root + "/user/runtime";
    QDir().mkpath(runtime);
    // The XDG base directory specification requires this folder to be accessible to its owner
    // only.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The bundled agreement's version: the first "version" after its name.
    const QByteArray manifest = readAll(install + "/share/kestrin/Licenses/licenses.json");
    const qsizetype named = manifest.indexOf("\"kestrin-agreement\"");
    // Finds the quote that opens the value after the key's colon. If "version": "1.2" begins at
    // offset 100, the colon is at 109, the opening quote at 111 and the closing one at 115, so the
    // next line takes 115 - 111 - 1 = 3 bytes from 112.
    const qsizetype open = manifest.indexOf('"', manifest.indexOf(':', manifest.indexOf("\"version\"", named)));
    const QString agreement = QString::fromUtf8(manifest.mid(open + 1, manifest.indexOf('"', open + 1) - open - 1));
    ASSERT_FALSE(agreement.isEmpty());
    writeAll(root + "/user/xdg_config_home/com.tarrow.Kestrin/preferences.json",
             QJsonDocument(QJsonObject{
                               {"licenseAccepted", QJsonObject{{"version", agreement},
                                                               {"date", QJsonObject{{"$date", "2026-01-01T00:00:00.000Z"}}}}},
                               {"uploadDisclosureAcknowledged", true},
                               {"KestrinUpdaterAutomaticChecks", true},
                               {"KestrinUpdaterAutomaticDownloads", false},
                               {"KestrinUpdaterHasLaunchedBefore", true}})
                 .toJson());
    const QString report = root + "/report.jsonl";
    const QString configuration = root + "/host.json";
    // The public key here pairs with the private key that signed the release. No "install" answer
    // is given, so the install alert, if it came up, would be answered with "later".
    writeAll(configuration,
             QJsonDocument(QJsonObject{{"info", QJsonObject{{"KestrinUpdateChannel", "test"},
                                                            {"KestrinUpdateFeedURL",
                                                             QString::fromStdString(server.url("/feed.json"))},
                                                            {"KestrinUpdatePublicKey", QString::fromLatin1(
                                                                                           key.publicKey.toBase64())}}},
                                       {"report", report}})
                 .toJson());
    environment.insert("KESTRIN_UPDATE_HOST", configuration);

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(install + "/bin/" + host, {});
    ASSERT_TRUE(first.waitForFinished(180000)) << "the program did not end after the update";
    const QString firstLog = QString::fromLocal8Bit(first.readAll());
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << firstLog.toStdString();
    EXPECT_EQ(first.exitCode(), 0) << firstLog.toStdString();

    // The relaunch helper starts the program of the new tree, at the same path.
    QList<QJsonObject> lines;
    // The first line comes from the run that has just ended, so a second one means a relaunch. The
    // lambda keeps the last lines read for the checks below.
    EXPECT_TRUE(kestrin::test::pumpUntil([&] { return (lines = reportLines(report)).size() >= 2; },
                                         std::chrono::seconds(60)))
        << "no relaunch; the first run's log:\n" << firstLog.toStdString();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].value("build").toInteger(), oldBuild);
    // The host reads this number from the Info.json of the tree it runs from, so it shows that the
    // new tree is in place.
    EXPECT_EQ(lines[1].value("build").toInteger(), oldBuild + 1);
    EXPECT_EQ(lines[1].value("program").toString(), install + "/bin/" + host);
    EXPECT_NE(lines[1].value("pid").toInteger(), lines[0].value("pid").toInteger());
    EXPECT_EQ(readAll(install + "/share/kestrin/new-release"), QByteArray("new"));
    EXPECT_TRUE(server.requests().size() >= 2);

    // That start removes the old tree and anything else the update left.
    const qint64 relaunched = lines[1].value("pid").toInteger();
    // The relaunched program does this cleanup, so it is stopped only afterwards. Hidden entries
    // are listed too, so a leftover with a dot name also counts.
    EXPECT_TRUE(kestrin::test::pumpUntil(
        [&] {
            return QDir(root + "/opt").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                == QStringList{"Kestrin"};
        },
        std::chrono::seconds(30)))
        << QDir(root + "/opt").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
    ::kill(pid_t(relaunched), SIGTERM);
    EXPECT_TRUE(kestrin::test::pumpUntil([&] { return !running(relaunched); }, std::chrono::seconds(30)));
    // A program that ignored SIGTERM for 30 seconds is killed, so that it does not outlive the
    // test.
    if (running(relaunched))
        ::kill(pid_t(relaunched), SIGKILL);
}

} // namespace
