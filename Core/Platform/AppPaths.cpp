/*
 * Works out the application's folders from the XDG environment variables, the home folder and the
 * system temporary folder, and creates folders on request. The path getters build on each other: a
 * base folder, then the application's identifier below it, then a file or subfolder name. They
 * only compute strings, apart from the temporary folder, which also inspects the file system.
 * Everything about the environment comes through one injected record, so current() is the only
 * place that reads the real process.
 */
#include "Core/Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString withoutTrailingSlashes(QString path)
{
    // Stops at one character so that the root "/" survives.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// `folder` + "/" + `name`, without doubling the slash of the root.
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

AppPaths::AppPaths(Environment environment) : m_environment(std::move(environment)) { }

AppPaths AppPaths::current()
{
    Environment environment;
    // Keeps an unset variable (nothing) distinct from one set to an empty string.
    environment.variable = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    environment.home = QDir::homePath();
    environment.systemTemporary = QDir::tempPath();
    environment.uid = ::getuid();
    return AppPaths(std::move(environment));
}

QString AppPaths::base(const char* variable, const QString& fallbackBelowHome) const
{
    if (std::optional<QString> value = m_environment.variable(variable)) {
        // Only an absolute value counts; an empty or relative one falls through to the home
        // folder. XDG_DATA_HOME set to "/data/" gives "/data", while "data" gives ".local/share"
        // below the home folder.
        if (value->startsWith(QLatin1Char('/')))
            return withoutTrailingSlashes(QDir::cleanPath(*value));
    }
    return withoutTrailingSlashes(QDir::cleanPath(m_environment.home + QLatin1Char('/') + fallbackBelowHome));
}

QString AppPaths::dataBase() const { return base("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString AppPaths::cacheBase() const { return base("XDG_CACHE_HOME", QStringLiteral(".cache")); }
QString AppPaths::configBase() const { return base("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString AppPaths::stateBase() const { return base("XDG_STATE_HOME", QStringLiteral(".local/state")); }

QString AppPaths::dataDirectory() const { return joined(dataBase(), bundleIdentifier); }
QString AppPaths::cacheDirectory() const { return joined(cacheBase(), bundleIdentifier); }
QString AppPaths::configDirectory() const { return joined(configBase(), bundleIdentifier); }
QString AppPaths::stateDirectory() const { return joined(stateBase(), bundleIdentifier); }

QString AppPaths::preferencesFile() const { return configDirectory() + QStringLiteral("/preferences.json"); }
QString AppPaths::sessionsDirectory() const { return cacheDirectory() + QStringLiteral("/sessions"); }

QString AppPaths::temporaryDirectory() const
{
    if (std::optional<QString> runtime = m_environment.variable("XDG_RUNTIME_DIR")) {
        if (runtime->startsWith(QLatin1Char('/'))) {
            struct stat status {};
            // lstat does not follow a symlink, so a link is rejected even if it points to a
            // suitable folder. The folder must also belong to the user and have exactly mode 0700,
            // with no setuid, setgid or sticky bit; otherwise the system temporary folder is used.
            if (::lstat(QFile::encodeName(*runtime).constData(), &status) == 0 && S_ISDIR(status.st_mode)
                && status.st_uid == m_environment.uid && (status.st_mode & 07777) == 0700)
                return withoutTrailingSlashes(QDir::cleanPath(*runtime));
        }
    }
    return withoutTrailingSlashes(QDir::cleanPath(m_environment.systemTemporary));
}

std::optional<QString> AppPaths::makePrivateDirectory(const QString& prefix, QString* error) const
{
    // A slash would place the new folder somewhere other than directly inside the temporary
    // folder.
    if (prefix.contains(QLatin1Char('/'))) {
        if (error)
            *error = QStringLiteral("the prefix names a folder");
        return std::nullopt;
    }
    const QString name = m_environment.uniqueName ? m_environment.uniqueName()
                                                  : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = joined(temporaryDirectory(), prefix + name);
    // mkdir never follows a final symlink and fails on any existing name.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(path, errnoText(errno));
        return std::nullopt;
    }
    // The umask may have taken bits away; never added any.
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

bool AppPaths::isDirectlyInTemporaryDirectory(const QString& path) const
{
    // The test is purely textual: the path is neither cleaned nor looked up, so it need not exist.
    // With "/tmp" as the folder, "/tmp/a" and "/tmp/a/" pass, while "/tmp", "/tmpx" and "/tmp/a/b"
    // do not.
    const QString candidate = withoutTrailingSlashes(path);
    const QString folder = temporaryDirectory();
    // The slash is part of the prefix so that a sibling such as "/tmpx" does not match; the root
    // already ends in one.
    const QString prefix = folder == QStringLiteral("/") ? folder : folder + QLatin1Char('/');
    if (!candidate.startsWith(prefix))
        return false;
    const QString name = candidate.mid(prefix.size());
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral(".")
            && name != QStringLiteral("..");
}

// Creates each missing level from the top down. "/a/b" splits into "", "a" and "b", so the walk
// visits "/a" and then "/a/b". New levels get mode 0700 less the umask; existing ones keep theirs.
// After a failure the levels already made stay in place.
bool AppPaths::makeFolder(const QString& path, QString* error)
{
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString walked;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i == 0 && parts[i].isEmpty()) {
            walked = QStringLiteral("/");
            continue;
        }
        if (walked.isEmpty() || walked.endsWith(QLatin1Char('/')))
            walked += parts[i];
        else
            walked += QLatin1Char('/') + parts[i];
        const QByteArray native = QFile::encodeName(walked);
        // Creating first and examining the failure afterwards also copes with another process
        // making the same folder at that moment.
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        const int mkdirError = errno;
        struct stat status {};
        // stat follows symlinks, so a link to a folder is accepted as an existing level.
        if (mkdirError == EEXIST && ::stat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        if (error)
            *error = QStringLiteral("%1: %2").arg(walked, errnoText(mkdirError == EEXIST ? ENOTDIR : mkdirError));
        return false;
    }
    return true;
}
