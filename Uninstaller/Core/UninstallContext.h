#pragma once

// Whom and what the uninstaller works for: the current user, the bundle
// identifier of the application to remove, the folders it may be installed
// in, and the per-user folders (XDG bases) it may have left data in.
// Built once at start-up and never changed.
//
// Linux places: the application folders are "/opt", then "~/.local/opt";
// the bundle is the install directory, named "Kestrin" by default. Both
// target keys come from the uninstaller's own embedded ":/Info.json".
//
// Thread: an immutable value; any thread.

#include <QJsonObject>
#include <QString>

#include <sys/types.h>

#include <vector>

namespace Uninstaller {

struct UninstallContext {
    QString homeDirectory;
    uid_t userID = 0;
    QString userName;
    QString bundleIdentifier;
    std::vector<QString> applicationDirectories; // search order
    // Absolute XDG bases: each is the owned anchor of its items.
    QString configBase;
    QString dataBase;
    QString cacheBase;
    QString stateBase;

    // The context of the running user, over the process environment.
    static UninstallContext current();

    // "/opt" and `home` + "/.local/opt".
    static std::vector<QString> applicationDirectoriesFor(const QString& home);

    // "KestrinTargetBundleIdentifier" of the embedded Info.json, else
    // "com.tarrow.Kestrin". Computed once.
    static QString productBundleIdentifier();
    // "KestrinTargetAppName", else "Kestrin": the install directory's name.
    static QString appName();

    // The value of `key` in `info` when it is text that is one safe path
    // component (not empty, no "/" or NUL, not "." or ".."), else `fallback`.
    static QString target(const QJsonObject& info, const QString& key, const QString& fallback);

    // The program's embedded ":/Info.json"; empty when there is none.
    static QJsonObject embeddedInfo();

    friend bool operator==(const UninstallContext&, const UninstallContext&) = default;
};

} // namespace Uninstaller
