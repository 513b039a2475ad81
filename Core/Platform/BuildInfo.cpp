/*
 * Turns the JSON resource embedded in the program into a validated version record. The resource is
 * parsed on first use; fromInfo pulls three fields out of it as strings and hands them to make,
 * which alone decides what is acceptable. A bad version or build number yields no record, while a
 * bad revision is only replaced. current() keeps the outcome, absence included, so a failed read
 * is not tried again.
 */
#include "Core/Platform/BuildInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

const QJsonObject& mainInfo()
{
    static const QJsonObject info = [] {
        QFile file(QStringLiteral(":/Info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return info;
}

std::optional<BuildInfo> BuildInfo::make(const QString& marketingVersion, const QString& build,
                                         const std::optional<QString>& gitRevision)
{
    // Whole-string matches ("$" alone would accept a final newline).
    static const QRegularExpression version(
            QRegularExpression::anchoredPattern(QStringLiteral("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){2}")));
    // At most nine digits, so 999999999 passes and 1000000000 does not, and the conversion below
    // cannot overflow. "0" and "007" fail on their first digit.
    static const QRegularExpression buildNumber(QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]{0,8}")));
    static const QRegularExpression revision(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{40}(-dirty)?")));

    if (!version.match(marketingVersion).hasMatch() || !buildNumber.match(build).hasMatch())
        return std::nullopt;
    bool converted = false;
    const qlonglong number = build.toLongLong(&converted);
    if (!converted)
        return std::nullopt;
    BuildInfo info;
    info.marketingVersion = marketingVersion;
    info.build = number;
    info.gitRevision = gitRevision && revision.match(*gitRevision).hasMatch() ? *gitRevision : QStringLiteral("unknown");
    return info;
}

std::optional<BuildInfo> BuildInfo::fromInfo(const QJsonObject& info)
{
    // An unquoted 57 in the JSON becomes the empty string here, which matches neither required
    // pattern in make, so the whole result is absent.
    const auto text = [&](const char* key) {
        const QJsonValue value = info.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    const QJsonValue revision = info.value(QLatin1String("KestrinGitRevision"));
    return make(text("CFBundleShortVersionString"), text("CFBundleVersion"),
                revision.isString() ? std::optional<QString>(revision.toString()) : std::nullopt);
}

const std::optional<BuildInfo>& BuildInfo::current()
{
    static const std::optional<BuildInfo> info = fromInfo(mainInfo());
    return info;
}

QString BuildInfo::displayVersion() const
{
    return tr("Version %1 (%2)").arg(marketingVersion, QString::number(build));
}
