/*
 * Copies the uninstaller's folder into a new private folder, starts the program from there and
 * reports failure in an alert. launch() drives the steps: prepareCopy() yields either a path or a
 * reason, start() takes that path, and alertText() words whichever failure came first. The copy
 * works through directory descriptors and refuses symbolic links below the source folder.
 */
#include "App/Launcher/UninstallerLauncher.h"

#include "Core/Platform/AppPaths.h"
#include "Core/Relaunch/RelaunchHelper.h"
#include "Core/Updates/UpdateInstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace UninstallerLauncher {

namespace {

// Copies the folder `from` into the new folder `to`, one entry at a time;
// anything but folders and regular files fails the copy.
bool copyTree(int from, int toParent, const char* name, mode_t mode, int depth)
{
    // Depth starts at 0 for the top folder, so 33 nested levels pass and the next fails. mkdirat
    // also fails on an existing name, so a copy never merges into something already there.
    if (depth > 32 || mkdirat(toParent, name, 0700) != 0)
        return false;
    const int to = openat(toParent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0)
        return false;
    // closedir() closes the descriptor given to fdopendir(), so it gets a duplicate and from stays
    // open for the caller to close. A failed duplicate yields no listing and fails the copy.
    DIR* listing = fdopendir(fcntl(from, F_DUPFD_CLOEXEC, 0));
    bool ok = listing != nullptr;
    while (ok) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        struct stat status {};
        // A link is described as itself, not its target, so it reaches the last branch and fails
        // the copy.
        if (fstatat(from, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(status.st_mode)) {
            const int sub = openat(from, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && copyTree(sub, to, child.c_str(), status.st_mode & 07777, depth + 1);
            if (sub >= 0)
                ::close(sub);
        } else if (S_ISREG(status.st_mode)) {
            const int in = openat(from, child.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // The file is readable by its owner alone while it is written, and O_EXCL refuses a
            // name that already exists.
            const int out = openat(to, child.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            ok = in >= 0 && out >= 0;
            char buffer[64 * 1024];
            while (ok) {
                const ssize_t got = ::read(in, buffer, sizeof buffer);
                if (got == 0)
                    break;
                // A read error or a short write ends the copy as failed.
                ok = got > 0 && ::write(out, buffer, static_cast<size_t>(got)) == got;
            }
            // fchmod is not subject to the umask. Only the permission bits are carried over for
            // files, while folders also keep the set-ID and sticky bits.
            ok = ok && fchmod(out, status.st_mode & 0777) == 0;
            if (in >= 0)
                ::close(in);
            if (out >= 0)
                ::close(out);
        } else {
            ok = false;
        }
    }
    if (listing)
        closedir(listing);
    // Set last, because a source folder without write permission would otherwise refuse its own
    // contents.
    ok = ok && fchmod(to, mode) == 0;
    ::close(to);
    return ok;
}

void removeFolder(const QString& path)
{
    std::error_code ignored;
    // Removal errors are dropped; the caller reports copyFailed either way.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

QString tr(const char* text)
{
    return QCoreApplication::translate("UninstallerLauncher", text);
}

} // namespace

std::variant<QString, Failure> prepareCopy(const QString& installFolder, const QString& temporary)
{
    const QString source = installFolder + QLatin1Char('/') + helperFolder;
    const int from = open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return Failure::missing;
    struct stat status {};
    fstat(from, &status);
    // A fresh UUID gives each run its own folder, so an earlier copy is not in the way.
    const QString folder =
        temporary + QLatin1Char('/') + folderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray folderPath = QFile::encodeName(folder);
    if (mkdir(folderPath.constData(), 0700) != 0) {
        ::close(from);
        return Failure::copyFailed;
    }
    const int into = open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool copied = into >= 0 && copyTree(from, into, QFile::encodeName(programName).constData(),
                                              status.st_mode & 07777, 0);
    ::close(from);
    if (into >= 0)
        ::close(into);
    if (!copied) {
        // Removes the whole new folder, including whatever was copied before the failure.
        removeFolder(folder);
        return Failure::copyFailed;
    }
    // This is the copied folder, not the program; start() appends programName once more to reach
    // the executable.
    return folder + QLatin1Char('/') + programName;
}

bool start(const QString& copy)
{
    const pid_t pid = RelaunchHelper::spawn(copy + QLatin1Char('/') + programName, programName, {});
    if (pid <= 0)
        return false;
    // A child that ends stays a zombie until it is waited for. The detached thread does this
    // without blocking the GUI, and retries when a signal interrupts the wait.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

AlertText alertText(Failure failure)
{
    // Only a missing source has its own wording; the other two failures share the text below.
    if (failure == Failure::missing)
        return {tr("Uninstaller Not Found"),
                tr("This copy of Kestrin doesn’t include the uninstaller. Open the Kestrin archive and run Uninstall "
                   "Kestrin.")};
    return {tr("Couldn’t Open the Uninstaller"),
            tr("Kestrin couldn’t start the uninstaller. Nothing was removed. Try again, or run Uninstall Kestrin from "
               "the Kestrin archive.")};
}

void launch()
{
    const QString install = UpdateInstall::installFolder(RelaunchHelper::programPath());
    const std::variant<QString, Failure> copy = prepareCopy(install, AppPaths::current().temporaryDirectory());
    std::optional<Failure> failure;
    if (const auto* failed = std::get_if<Failure>(&copy))
        failure = *failed;
    else if (!start(std::get<QString>(copy)))
        failure = Failure::launchFailed;
    if (!failure)
        return;
    const AlertText text = alertText(*failure);
    QMessageBox box(QMessageBox::NoIcon, text.title, text.title);
    box.setInformativeText(text.message);
    box.addButton(tr("OK"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace UninstallerLauncher
