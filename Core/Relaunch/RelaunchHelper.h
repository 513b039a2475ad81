#pragma once

// Starting the relaunch helper (libexec/kestrin-relaunch): it waits for this
// process to end, then executes the program with the request's arguments.
// Its argv: "kestrin-relaunch", this process's pid, the program path, then
// the request's arguments. No shell is involved.
//
// spawn() uses posix_spawn: a new session, standard input, output and error
// on /dev/null, and every other descriptor closed, so the new instance
// inherits neither the instance lock, the session locks nor the sockets.

#include "Core/Relaunch/RelaunchRequest.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace RelaunchHelper {

// The helper's arguments after its own name (pure).
QStringList arguments(const RelaunchRequest& request, qint64 pid, const QString& program);

// This program's path, read once (after an update swap /proc/self/exe
// names a deleted file). Call early in main.
const QString& programPath();
// libexec/kestrin-relaunch next to the program's bin/ folder.
QString helperPath();

// Starts `executable` with argv[0] `name` and `arguments`; the child's pid,
// or -1 (logged) when it could not start.
pid_t spawn(const QString& executable, const QString& name, const QStringList& arguments);

// Starts the helper for `request`.
bool spawn(const RelaunchRequest& request);

} // namespace RelaunchHelper
