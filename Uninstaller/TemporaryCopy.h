#pragma once

// Removal of the uninstaller's own temporary copy when it exits. The launcher
// copies the program into a fresh folder named
// "com.tarrow.Kestrin.uninstaller-<UUID>" directly in the per-user
// temporary directory; only such a folder, owned by the user, is removed,
// through the safe remover anchored at the temporary directory (no link
// followed, no mount entered). Both sides are compared after resolving links.
//
// Thread: any; blocks on the file system.

#include <QString>

#include <sys/types.h>

namespace Uninstaller::TemporaryCopy {

inline const QString folderPrefix = QStringLiteral("com.tarrow.Kestrin.uninstaller-");

// The folder holding the program's own "uninstall-kestrin" folder, from
// /proc/self/exe.
QString programParentFolder();

// Whether `folder` is a copy folder to remove: its resolved parent is the
// resolved `temporaryDirectory` and its name starts with the prefix.
// Answers the resolved folder, or an empty string.
QString folderToRemove(const QString& folder, const QString& temporaryDirectory);

// Removes `folder` when folderToRemove() accepts it and it is a directory
// owned by `userID`; answers whether it was removed.
bool removeIfTemporaryCopy(const QString& folder, const QString& temporaryDirectory, uid_t userID);

// The above for this process, with the temporary directory of AppPaths.
bool removeOwnCopy();

} // namespace Uninstaller::TemporaryCopy
