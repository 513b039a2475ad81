// The uninstaller launcher over a real `cmake --install` tree: the copy is
// made, the install is moved away, and the copied uninstaller still starts
// (nothing of it points into the install), then quits on SIGTERM and
// removes its own folder.

#include "App/Launcher/UninstallerLauncher.h"
#include "Core/Platform/AppPaths.h"

#include "support/qt_event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

// The pid of the process running the program at the canonical path `wanted`
// (a removed program reads "<path> (deleted)").
std::optional<pid_t> processRunning(const QString& wanted)
{
    // Each process has a folder in /proc named after its pid; names that aren't numbers are
    // skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        // The exe link holds a resolved path, so `wanted` must be canonical to match. A link that
        // can't be read gives an empty target and matches nothing.
        const QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget();
        if (target == wanted || target == wanted + QStringLiteral(" (deleted)"))
            return pid;
    }
    return std::nullopt;
}

// Whether `pid` catches SIGTERM yet (its handler is installed).
bool catchesTerm(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15 on Linux, so
        // a mask of 4000 shifted right by 14 leaves 1, meaning caught. The 7 skips the length of
        // "SigCgt:".
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

TEST(UninstallerLauncherInstall, CopyRunsWithTheInstallMovedAwayAndRemovesItself)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString runtime = scratch.path() + "/runtime";
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The XDG runtime directory has to belong to the user alone, which is mode 0700.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before the application object and AppPaths::current(), so that paths taken from these
    // variables lie in the scratch folder and not in the real home.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = scratch.path() + "/" + QString::fromLatin1(name).toLower();
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    kestrin::test::application();

    const QString install = scratch.path() + "/prefix/Kestrin";
    QProcess cmake;
    // Both output streams are merged, so the failure message below shows errors as well as
    // progress.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(KESTRIN_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(KESTRIN_BINARY_DIR), QStringLiteral("--prefix"), install});
    ASSERT_TRUE(cmake.waitForFinished(240000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();

    const AppPaths paths = AppPaths::current();
    // Checked before copying: if the variable were not honoured, the copy would land outside the
    // scratch folder.
    ASSERT_EQ(paths.temporaryDirectory(), runtime);
    const std::variant<QString, UninstallerLauncher::Failure> copied =
        UninstallerLauncher::prepareCopy(install, paths.temporaryDirectory());
    ASSERT_TRUE(std::holds_alternative<QString>(copied));
    const QString copy = std::get<QString>(copied);
    const QString folder = QFileInfo(copy).absolutePath();
    // Resolved while the program still exists, because canonicalFilePath() returns an empty string
    // for a missing file. Later steps compare this value with the exe links.
    const QString program = QFileInfo(copy + "/" + UninstallerLauncher::programName).canonicalFilePath();
    ASSERT_FALSE(program.isEmpty());

    // Nothing in the copied program names the install or the build tree.
    QProcess readelf;
    // Prints the dynamic section, where library search paths are recorded. The install lies under
    // the scratch folder, so looking for the scratch path covers it too.
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    ASSERT_TRUE(readelf.waitForFinished(30000));
    const QByteArray dynamic = readelf.readAllStandardOutput();
    EXPECT_FALSE(dynamic.contains(QFile::encodeName(scratch.path()))) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains(KESTRIN_BINARY_DIR)) << dynamic.toStdString();

    const QString moved = scratch.path() + "/moved";
    // From here on the old install path no longer exists, so a start that needed anything from it
    // would fail.
    ASSERT_TRUE(QDir().rename(install, moved));

    ASSERT_TRUE(UninstallerLauncher::start(copy));
    std::optional<pid_t> pid;
    // Waits for the handler as well as the process. A SIGTERM that arrives before the handler is
    // installed would end the program by default, with no chance to remove its folder.
    ASSERT_TRUE(kestrin::test::pumpUntil([&] { return (pid = processRunning(program)) && catchesTerm(*pid); },
                                         std::chrono::seconds(30)))
        << "the copied uninstaller did not start";
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    // Both conditions are needed: the program can delete its folder while still running, and
    // processRunning() finds it even then through the "(deleted)" form.
    EXPECT_TRUE(kestrin::test::pumpUntil([&] { return !QFileInfo::exists(folder) && !processRunning(program); },
                                         std::chrono::seconds(30)))
        << "the copy folder is left: " << QFileInfo::exists(folder) << ", still running: " << processRunning(program).has_value();
    EXPECT_TRUE(QFileInfo::exists(moved + "/bin/kestrin")) << "the install was touched";
}

} // namespace
