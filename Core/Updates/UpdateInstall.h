#pragma once

// The file-system side of installing an update: which folder is the
// install, whether this user can replace it, the staging folder beside it,
// unpacking a verified archive there, and the swap.
//
// The install is a relocatable folder (bin/kestrin, libexec/…,
// share/kestrin/Info.json). An update is unpacked into a fresh 0700 sibling
// ".<install name>-update-<UUID>" and swapped in with one
// renameat2(RENAME_EXCHANGE), so the install path always holds a whole
// tree; the old tree is then left under the staging name and removed at the
// next start. Where the exchange is not supported, two renames with a
// restore take its place, recorded beforehand in a marker
// ".<install name>-swap" beside the install, so that the next start puts a
// whole tree back at the install path if the process ended between them.
//
// Blocking file work; any thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace UpdateInstall {

// bin/.. of `programPath` (absolute, without a trailing slash).
QString installFolder(const QString& programPath);

// Why this user cannot replace `installFolder` (no installed tree, another
// owner, a parent or file system that is not writable), or nothing.
std::optional<QString> replaceProblem(const QString& installFolder);

// Creates the staging folder beside the install (mode 0700).
std::optional<QString> makeStagingFolder(const QString& installFolder, QString* problem = nullptr);

// The names beside the install that earlier updates left behind (old trees
// and unfinished staging folders), as full paths.
QStringList leftovers(const QString& installFolder);

// What an archive must hold to be installed.
struct Expected {
    QString identifier;
    QString version;
    std::int64_t build = 0;
};

// Unpacks the .tar.xz `archive` into the empty folder `destination`:
// directories and regular files only, nothing absolute, no "..", no link
// or device, modes without set-id bits. False with the reason at the first
// entry refused.
bool unpack(const QString& archive, const QString& destination, QString* problem);

// Whether `tree`'s share/kestrin/Info.json names `expected`.
bool describes(const QString& tree, const Expected& expected, QString* problem = nullptr);

// Puts `staging` in place of `installFolder`. `between` (a test seam) runs
// after each step with its number: without the exchange 0 after the marker
// is written; 1 after the exchange or the first rename, 2 after the second
// rename. Where the old tree went: the staging path after an exchange, else a
// sibling ".<name>-old-<UUID>".
std::optional<QString> swap(const QString& installFolder, const QString& staging,
                            const std::function<void(int step)>& between = {}, QString* problem = nullptr);

// What recoverSwap found and did.
enum class SwapRecovery {
    none,        // no swap by renames was under way
    cleared,     // the install was whole; the marker is gone
    rolledBack,  // nothing stood at the install path; the old tree is back
    completed,   // nothing stood there and the old tree was gone; the update is in
    failed,      // nothing could be put back (the marker stays)
};

// Finishes a swap by renames that a process left half done. Run at start,
// before anything else looks at the install or removes leftovers.
SwapRecovery recoverSwap(const QString& installFolder, QString* problem = nullptr);

// Test seam: pretend the file system does not support the exchange.
void setExchangeUnsupportedForTesting(bool unsupported);

} // namespace UpdateInstall
