/*
 * Looks up option values given either as two arguments or joined by "=", and collects the
 * process's arguments to search, with those in handoff added at the end.
 */
#include "Core/LaunchArguments.h"

#include <QCoreApplication>
#include <QFile>

std::optional<QString> LaunchArguments::value(const QString& name, const QStringList& arguments)
{
    // The two-argument form wins even over an earlier joined one. A name in last place has no
    // value, so the joined form is tried.
    const qsizetype at = arguments.indexOf(name);
    if (at >= 0 && at + 1 < arguments.size())
        return arguments.at(at + 1);

    const QString prefix = name + QLatin1Char('=');
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    }
    return std::nullopt;
}

QStringList LaunchArguments::arguments()
{
    QStringList process;
    if (QCoreApplication::instance()) {
        process = QCoreApplication::arguments();
    } else {
        // Before the application object exists: the kernel's copy.
        QFile commandLine(QStringLiteral("/proc/self/cmdline"));
        if (commandLine.open(QIODevice::ReadOnly)) {
            QByteArray bytes = commandLine.readAll();
            // The kernel ends every argument with a null byte; left in place, the last one would
            // make split() add an empty argument.
            if (bytes.endsWith('\0'))
                bytes.chop(1);
            for (const QByteArray& argument : bytes.split('\0'))
                process.append(QString::fromLocal8Bit(argument));
        }
    }
    return process + handoff;
}
