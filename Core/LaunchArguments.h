#pragma once

// Lookup of command-line options in the launch arguments (the process
// arguments followed by those of an update-resume handoff).
// Pure; any thread.

#include <QString>
#include <QStringList>

#include <optional>

class LaunchArguments {
public:
    // value(of:in:). The element right after the first element equal to
    // `name`, whatever it holds (even "--other"), when that element is not
    // the last one. Otherwise everything after the "=" of the first element
    // that begins with `name` + "=" (possibly empty). Otherwise nothing.
    static std::optional<QString> value(const QString& name, const QStringList& arguments);

    // The arguments accepted from an update-resume handoff. Empty until the
    // application delegate sets them, once, at start-up before anything
    // reads them; GUI thread.
    static inline QStringList handoff;

    // The list every reader searches: the process arguments (the program
    // path first) followed by `handoff`.
    static QStringList arguments();
};
