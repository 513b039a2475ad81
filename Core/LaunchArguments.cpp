#include "Core/LaunchArguments.h"

std::optional<QString> LaunchArguments::value(const QString& name, const QStringList& arguments)
{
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
