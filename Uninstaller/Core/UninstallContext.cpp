/*
 * Works out for which user, application and folders the uninstaller acts. current takes the user
 * from the account database and the environment, the application's identifier from the embedded
 * resource, and the data folders from AppPaths. Values from the resource pass through target, so
 * an unusable one gives way to its built-in default.
 */
#include "Uninstaller/Core/UninstallContext.h"

#include "Core/Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Uninstaller {

std::vector<QString> UninstallContext::applicationDirectoriesFor(const QString& home)
{
    // "/home/u" and "/home/u/" both lead to "/home/u/.local/opt".
    QString local = home;
    if (!local.endsWith(QLatin1Char('/')))
        local += QLatin1Char('/');
    return {QStringLiteral("/opt"), local + QStringLiteral(".local/opt")};
}

QString UninstallContext::target(const QJsonObject& info, const QString& key, const QString& fallback)
{
    const QJsonValue value = info.value(key);
    if (!value.isString())
        return fallback;
    const QString text = value.toString();
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..") || text.contains(QLatin1Char('/'))
        || text.contains(QChar(u'\0')))
        return fallback;
    return text;
}

QJsonObject UninstallContext::embeddedInfo()
{
    QFile file(QStringLiteral(":/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that does not parse gives a null document, whose object is empty, so target then
    // returns its fallbacks.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString UninstallContext::productBundleIdentifier()
{
    // The resource is read on the first call; later calls return the same value.
    static const QString value =
        target(embeddedInfo(), QStringLiteral("KestrinTargetBundleIdentifier"), QStringLiteral("com.tarrow.Kestrin"));
    return value;
}

QString UninstallContext::appName()
{
    static const QString value = target(embeddedInfo(), QStringLiteral("KestrinTargetAppName"), QStringLiteral("Kestrin"));
    return value;
}

UninstallContext UninstallContext::current()
{
    UninstallContext context;
    context.userID = ::getuid();
    // getpwuid_r puts the strings in this buffer, so it must live as long as `found` is used.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    ::getpwuid_r(context.userID, &entry, buffer.data(), buffer.size(), &found);
    // Home and name are accepted together: if either is missing, the entry is used for neither.
    const bool hasEntry = found && found->pw_dir && *found->pw_dir && found->pw_name && *found->pw_name;
    // The home the application itself used for its folders ($HOME, as
    // AppPaths reads it) wins over the account entry: the data to remove is
    // where the application put it.
    const QString environmentHome = qEnvironmentVariable("HOME");
    if (environmentHome.startsWith(QLatin1Char('/')))
        context.homeDirectory = QDir::cleanPath(environmentHome);
    else if (hasEntry)
        context.homeDirectory = QFile::decodeName(found->pw_dir);
    else
        context.homeDirectory = QDir::homePath();
    // Without an account entry, USER is taken, and failing that the number, such as "1000".
    context.userName = hasEntry ? QFile::decodeName(found->pw_name) : qEnvironmentVariable("USER", QString::number(context.userID));
    context.bundleIdentifier = productBundleIdentifier();
    // Must follow the choice of the home directory, which it builds on.
    context.applicationDirectories = applicationDirectoriesFor(context.homeDirectory);
    const AppPaths paths = AppPaths::current();
    context.configBase = paths.configBase();
    context.dataBase = paths.dataBase();
    context.cacheBase = paths.cacheBase();
    context.stateBase = paths.stateBase();
    return context;
}

} // namespace Uninstaller
