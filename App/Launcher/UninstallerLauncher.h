#pragma once

// UninstallerLauncher: starts the uninstaller from a copy, never in place,
// since it removes the install it ships in. libexec/uninstall-kestrin/ is
// copied into a fresh 0700 folder "com.tarrow.Kestrin.uninstaller-<UUID>"
// (upper case) in the per-user temporary directory (directories and regular
// files only, modes kept), and the copy starts without arguments in its own
// session with stdio on /dev/null and no inherited descriptor. It removes
// its folder itself when it exits; the launcher removes only a folder whose
// copy failed.
//
// GUI thread (launch); prepareCopy on any thread.

#include <QString>

#include <variant>

namespace UninstallerLauncher {

enum class Failure { missing, copyFailed, launchFailed };

inline const QString folderPrefix = QStringLiteral("com.tarrow.Kestrin.uninstaller-");
inline const QString helperFolder = QStringLiteral("libexec/uninstall-kestrin");
inline const QString programName = QStringLiteral("uninstall-kestrin");

// Copies `installFolder`/libexec/uninstall-kestrin into a new folder of
// `temporary`; the copied folder's path, or why not.
std::variant<QString, Failure> prepareCopy(const QString& installFolder, const QString& temporary);

// Starts `copy`/uninstall-kestrin and reaps it when it ends; false when it
// could not start.
bool start(const QString& copy);

struct AlertText {
    QString title;
    QString message;
};
AlertText alertText(Failure failure);

// The menu item's action: copy, start, and an alert for any failure.
void launch();

} // namespace UninstallerLauncher
