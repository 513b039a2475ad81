// The uninstaller launcher's copy: a missing source, a temporary folder that
// cannot take it (nothing left), two launches in two folders with modes
// kept, an entry that is neither folder nor file; and the copy started with
// no argument.

#include "App/Launcher/UninstallerLauncher.h"

#include "support/qt_event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Launcher = std::variant<QString, UninstallerLauncher::Failure>;

// Creates missing parent folders, then writes. The permissions come last, after closing, so a
// read-only mode such as that of notes.txt can be asked for without hindering the write.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    file.setPermissions(permissions);
}

QStringList entries(const QString& folder)
{
    // Hidden names are listed too, so a leftover dot file would also fail the checks for an empty
    // folder.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Each block below makes its own, so copies and removals in one case don't affect the next.
// `scratch` must stay the first member, since the two paths are built from it.
struct Rig {
    QTemporaryDir scratch;
    QString install = scratch.path() + "/Kestrin";
    QString temporary = scratch.path() + "/run";

    Rig()
    {
        QDir().mkpath(temporary);
        // A shell script takes the place of the uninstaller. It writes its argument count to a
        // file named after itself plus ".args", which later shows both that it ran and how it was
        // started.
        writeFile(install + "/libexec/uninstall-kestrin/uninstall-kestrin", "#!/bin/sh\necho \"$#\" > \"$0.args\"\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Has no write permission and sits one folder deeper, to check that modes survive and that
        // subfolders are copied.
        writeFile(install + "/libexec/uninstall-kestrin/share/notes.txt", "notes", QFile::ReadOwner | QFile::ReadGroup);
    }
};

TEST(UninstallerLauncher, Copies)
{
    {
        Rig rig;
        QDir(rig.install + "/libexec/uninstall-kestrin").removeRecursively();
        EXPECT_EQ(UninstallerLauncher::prepareCopy(rig.install, rig.temporary), Launcher(UninstallerLauncher::Failure::missing));
        EXPECT_TRUE(entries(rig.temporary).isEmpty());
    }
    {
        Rig rig;
        // The parent of the target doesn't exist either. The copy must fail and not create the
        // missing folders.
        EXPECT_EQ(UninstallerLauncher::prepareCopy(rig.install, rig.scratch.path() + "/absent/run"),
                  Launcher(UninstallerLauncher::Failure::copyFailed));
        EXPECT_FALSE(QFileInfo::exists(rig.scratch.path() + "/absent"));
    }
    {
        Rig rig;
        // A named pipe is neither a folder nor a regular file, so the copy has to give up partway
        // and clean up after itself.
        ASSERT_EQ(mkfifo(QFile::encodeName(rig.install + "/libexec/uninstall-kestrin/share/pipe").constData(), 0600), 0);
        EXPECT_EQ(UninstallerLauncher::prepareCopy(rig.install, rig.temporary),
                  Launcher(UninstallerLauncher::Failure::copyFailed));
        EXPECT_TRUE(entries(rig.temporary).isEmpty()) << "the partial copy is removed";
    }
    {
        Rig rig;
        // Two copies from one install must not share a folder, so a second launch can't disturb
        // the first.
        const Launcher first = UninstallerLauncher::prepareCopy(rig.install, rig.temporary);
        const Launcher second = UninstallerLauncher::prepareCopy(rig.install, rig.temporary);
        ASSERT_TRUE(std::holds_alternative<QString>(first));
        ASSERT_TRUE(std::holds_alternative<QString>(second));
        EXPECT_NE(std::get<QString>(first), std::get<QString>(second));
        const QStringList folders = entries(rig.temporary);
        ASSERT_EQ(folders.size(), 2);
        for (const QString& folder : folders) {
            EXPECT_TRUE(folder.startsWith(UninstallerLauncher::folderPrefix));
            // What follows the prefix is the unique part; it must contain no lowercase letters.
            const QString uuid = folder.mid(UninstallerLauncher::folderPrefix.size());
            EXPECT_EQ(uuid, uuid.toUpper());
            struct stat status {};
            stat(QFile::encodeName(rig.temporary + "/" + folder).constData(), &status);
            // The mask keeps the nine permission bits: 0700 gives the owner full access and
            // everyone else none.
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        }
        const QString copy = std::get<QString>(first);
        EXPECT_TRUE(QFileInfo(copy + "/uninstall-kestrin").isExecutable());
        // WriteOwner is in the mask although it isn't expected, so a copy that became writable
        // would fail. Flags outside the mask are ignored.
        EXPECT_EQ(QFileInfo(copy + "/share/notes.txt").permissions() & (QFile::ReadOwner | QFile::ReadGroup | QFile::WriteOwner),
                  QFile::ReadOwner | QFile::ReadGroup);

        // Started with no argument, from the copy.
        QDir(rig.install).removeRecursively();
        ASSERT_TRUE(UninstallerLauncher::start(copy));
        EXPECT_TRUE(kestrin::test::pumpUntil([&] { return QFileInfo::exists(copy + "/uninstall-kestrin.args"); }));
        QFile args(copy + "/uninstall-kestrin.args");
        // The shell creates the file before echo writes to it, so its existence isn't enough;
        // reading waits until it has content.
        kestrin::test::pumpUntil([&] { return args.size() > 0; });
        args.open(QIODevice::ReadOnly);
        // The script printed an argument count of 0, followed by the line break from echo.
        EXPECT_EQ(args.readAll(), QByteArray("0\n"));
    }
}

TEST(UninstallerLauncher, AlertTexts)
{
    EXPECT_EQ(UninstallerLauncher::alertText(UninstallerLauncher::Failure::missing).title,
              QStringLiteral("Uninstaller Not Found"));
    EXPECT_TRUE(UninstallerLauncher::alertText(UninstallerLauncher::Failure::missing).message.contains("Kestrin archive"));
    // A failed copy and a failed start share one title; a missing uninstaller has its own.
    for (const auto failure : {UninstallerLauncher::Failure::copyFailed, UninstallerLauncher::Failure::launchFailed})
        EXPECT_EQ(UninstallerLauncher::alertText(failure).title, QStringLiteral("Couldn’t Open the Uninstaller"));
}

} // namespace
