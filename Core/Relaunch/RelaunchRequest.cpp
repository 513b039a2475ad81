/*
 * Turns a restart request into command-line arguments and selects which of this process's options
 * go along. verificationArguments() yields a list suited to keptArguments, which arguments() then
 * places between the resume key and the torrent file.
 */
#include "Core/Relaunch/RelaunchRequest.h"

#include "Core/History/ResumeLastArgument.h"
#include "Core/LaunchArguments.h"

#include <QProcessEnvironment>

QStringList RelaunchRequest::arguments() const
{
    // Without a key a set torrentFile is left out too, as this returns before looking at it.
    if (!resumeKey)
        return keptArguments;
    QStringList result{ResumeLastArgument::argument(*resumeKey)};
    result += keptArguments;
    if (torrentFile)
        result.append(QStringLiteral("--resume-torrent=") + *torrentFile);
    return result;
}

QStringList RelaunchRequest::verificationArguments(const QStringList& arguments,
                                                   const QHash<QString, QString>& environment)
{
    QStringList kept;
    // Both sources together still add the flag once. The variable must be exactly "1"; "true" adds
    // nothing.
    if (arguments.contains(QStringLiteral("--silent")) || environment.value(QStringLiteral("KESTRIN_SILENT")) == QStringLiteral("1"))
        kept.append(QStringLiteral("--silent"));
    for (const QString& option : {QStringLiteral("--swarm-loopback-peers"), QStringLiteral("--cleanup-delay")}) {
        // The value is joined to its option, so "5" for "--cleanup-delay" is carried as
        // "--cleanup-delay=5".
        if (const std::optional<QString> value = LaunchArguments::value(option, arguments))
            kept.append(option + QLatin1Char('=') + *value);
    }
    if (arguments.contains(QStringLiteral("--swarm-loopback-dht")))
        kept.append(QStringLiteral("--swarm-loopback-dht"));
    return kept;
}

QHash<QString, QString> RelaunchRequest::processEnvironment()
{
    QHash<QString, QString> result;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys())
        result.insert(key, environment.value(key));
    return result;
}
