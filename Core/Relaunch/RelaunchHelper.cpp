/*
 * Builds the helper's arguments and starts it as a child process in its own session. The request
 * overload gathers the helper's path, this process's pid and the program path, then hands them to
 * the general spawn(). The helper's path derives from programPath(), which is computed once and
 * stays fixed after its first call.
 */
#include "Core/Relaunch/RelaunchHelper.h"

#include "Core/Platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace RelaunchHelper {

QStringList arguments(const RelaunchRequest& request, qint64 pid, const QString& program)
{
    return QStringList{QString::number(pid), program} + request.arguments();
}

const QString& programPath()
{
    static const QString path = [] {
        const QString own = QCoreApplication::applicationFilePath();
        // The /proc link is only the fallback for an empty path from Qt.
        return own.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget() : own;
    }();
    return path;
}

QString helperPath()
{
    // For a program at "/opt/k/bin/app" this gives "/opt/k/libexec/kestrin-relaunch" once
    // cleanPath has resolved the "..".
    return QDir::cleanPath(QFileInfo(programPath()).absolutePath() + QStringLiteral("/../libexec/kestrin-relaunch"));
}

pid_t spawn(const QString& executable, const QString& name, const QStringList& arguments)
{
    std::vector<std::string> strings;
    strings.push_back(QFile::encodeName(name).toStdString());
    for (const QString& argument : arguments)
        strings.push_back(argument.toUtf8().toStdString());
    std::vector<char*> argv;
    // Pointers are taken only after the last push_back, since growth of the vector could move the
    // strings and leave them dangling. The strings must also stay alive until posix_spawn returns.
    for (std::string& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the child, in the order added; this process's own descriptors stay as
    // they are.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const QByteArray path = QFile::encodeName(executable);
    // The error number is the return value, not errno, so it is what strerror receives below. The
    // path is used as given, without a PATH search.
    const int error = posix_spawn(&child, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        qCCritical(lcSession).noquote() << QStringLiteral("relaunch helper failed to start: %1")
                                               .arg(QString::fromLocal8Bit(std::strerror(error)));
        return -1;
    }
    return child;
}

// True means a child was started; its later exit is not observed here.
bool spawn(const RelaunchRequest& request)
{
    return spawn(helperPath(), QStringLiteral("kestrin-relaunch"),
                 arguments(request, QCoreApplication::applicationPid(), programPath()))
        > 0;
}

} // namespace RelaunchHelper
