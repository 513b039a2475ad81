#include "Uninstaller/TemporaryCopy.h"

#include "Core/Platform/AppPaths.h"
#include "Uninstaller/Core/SafeRemover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Uninstaller::TemporaryCopy {

namespace {

QString resolved(const QString& path)
{
    char buffer[PATH_MAX];
    if (path.isEmpty() || !::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

} // namespace

QString programParentFolder()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (executable.isEmpty())
        return {};
    // …/<F>/uninstall-kestrin/uninstall-kestrin
    return QFileInfo(QFileInfo(executable).absolutePath()).absolutePath();
}

QString folderToRemove(const QString& folder, const QString& temporaryDirectory)
{
    const QString realFolder = resolved(folder);
    const QString realTemporary = resolved(temporaryDirectory);
    if (realFolder.isEmpty() || realTemporary.isEmpty())
        return {};
    // The shared place rule, over the resolved temporary directory.
    AppPaths paths(AppPaths::Environment{
        [](const char*) { return std::optional<QString>(); }, QDir::homePath(), realTemporary, ::getuid(), {}});
    if (!paths.isDirectlyInTemporaryDirectory(realFolder))
        return {};
    if (!QFileInfo(realFolder).fileName().startsWith(folderPrefix))
        return {};
    return realFolder;
}

bool removeIfTemporaryCopy(const QString& folder, const QString& temporaryDirectory, uid_t userID)
{
    const QString realFolder = folderToRemove(folder, temporaryDirectory);
    if (realFolder.isEmpty())
        return false;
    struct stat status = {};
    if (::lstat(QFile::encodeName(realFolder).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != userID)
        return false;
    const QFileInfo info(realFolder);
    const SafeRemover remover(info.absolutePath(), userID, false);
    const std::vector<QString> components{info.fileName()};
    const auto identity = remover.identity(components);
    if (!identity || identity->device != static_cast<std::int64_t>(status.st_dev) || identity->inode != status.st_ino)
        return false;
    return remover.remove(components, identity).kind == RemovalOutcome::Kind::removed;
}

bool removeOwnCopy()
{
    return removeIfTemporaryCopy(programParentFolder(), AppPaths::current().temporaryDirectory(), ::getuid());
}

} // namespace Uninstaller::TemporaryCopy
