#include "Uninstaller/Core/UninstallContext.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <vector>

namespace Uninstaller {

std::vector<QString> UninstallContext::applicationDirectoriesFor(const QString& home)
{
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
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString UninstallContext::productBundleIdentifier()
{
    static const QString value =
        target(embeddedInfo(), QStringLiteral("KestrinTargetBundleIdentifier"), QStringLiteral("com.tarrow.Kestrin"));
    return value;
}

QString UninstallContext::appName()
{
    static const QString value = target(embeddedInfo(), QStringLiteral("KestrinTargetAppName"), QStringLiteral("Kestrin"));
    return value;
}

} // namespace Uninstaller
