/*
 * Unpacks an update archive beside the install, checks what it contains and puts it in the
 * install's place. The expected path is replaceProblem, makeStagingFolder, unpack, describes and
 * then swap, which returns where the replaced tree now lies. When swap has to use two renames, a
 * marker file in the parent folder carries its state across a crash, and recoverSwap reads it at a
 * later start. Staging and old trees share name prefixes, by which leftovers finds them again.
 * Failures come back as a return value plus an optional problem text.
 */
#include "Core/Updates/UpdateInstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Makes swap skip the atomic exchange. Only setExchangeUnsupportedForTesting writes it; swap does
// not remember a failed exchange, so each swap tries again.
std::atomic<bool> exchangeUnsupported{false};

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString parentOf(const QString& folder)
{
    return QFileInfo(folder).absolutePath();
}

QString nameOf(const QString& folder)
{
    return QFileInfo(folder).fileName();
}

// The staging folder, the old tree and the marker are all hidden siblings of the install, so a
// swap only renames within one parent folder. For /opt/App they are /opt/.App-update-<uuid>,
// /opt/.App-old-<uuid> and /opt/.App-swap. recoverSwap and leftovers recognise trees by these
// prefixes, so changing one strands trees left under the former name.
QString stagingPrefix(const QString& installFolder)
{
    return QLatin1Char('.') + nameOf(installFolder) + QStringLiteral("-update-");
}

QString oldPrefix(const QString& installFolder)
{
    return QLatin1Char('.') + nameOf(installFolder) + QStringLiteral("-old-");
}

QString swapMarkerPath(const QString& installFolder)
{
    return parentOf(installFolder) + QStringLiteral("/.") + nameOf(installFolder) + QStringLiteral("-swap");
}

// Flushes the folder's entries (renames, creations) to stable storage.
void syncFolder(const QString& folder)
{
    const int fd = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a folder that cannot be opened or flushed is not reported, and the callers
    // carry on.
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

// Records the two names of a swap by renames before its first rename.
bool writeSwapMarker(const QString& installFolder, const QString& old, const QString& incoming)
{
    // Only the last path components are stored; recoverSwap joins them to the install's parent
    // again.
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("old"), nameOf(old)},
                                                      {QStringLiteral("incoming"), nameOf(incoming)}})
                                .toJson(QJsonDocument::Compact);
    const QByteArray path = QFile::encodeName(swapMarkerPath(installFolder));
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure, since half a JSON text would name no tree. The file is
    // flushed before its folder, so the entry does not become durable ahead of its content.
    bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    written = ::close(fd) == 0 && written;
    syncFolder(parentOf(installFolder));
    return written;
}

void removeSwapMarker(const QString& installFolder)
{
    ::unlink(QFile::encodeName(swapMarkerPath(installFolder)).constData());
    syncFolder(parentOf(installFolder));
}

// Reads errno, so it must be called before any other system call can overwrite the error being
// described.
QString systemProblem(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A path inside the archive, split; empty when refused. "./" prefixes and
// repeated slashes are harmless; an empty result names the root itself.
std::optional<QStringList> entryComponents(const char* raw)
{
    if (!raw)
        return std::nullopt;
    const QString path = QString::fromUtf8(raw);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList kept;
    // "./share//a" becomes share, a; "./" becomes an empty list; "/etc/a" and "a/../b" are
    // refused. Refusing ".." outright means no later step has to work out where a path ends up.
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..") || piece.contains(QChar(0)))
            return std::nullopt;
        kept.push_back(piece);
    }
    return kept;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Copies the current entry's data to fd, which stays open and belongs to the caller. Any status
// other than OK or end of data, warnings included, fails the entry.
bool writeData(archive* reader, int fd, QString* problem)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK) {
            *problem = QStringLiteral("archive data: %1").arg(QString::fromUtf8(archive_error_string(reader)));
            return false;
        }
        const auto* bytes = static_cast<const char*>(block);
        // Blocks carry their own offset because a sparse entry leaves out its gaps; seeking past
        // them leaves holes that read as zeros.
        if (lseek(fd, offset, SEEK_SET) < 0) {
            *problem = systemProblem("seek");
            return false;
        }
        // write may take only part of a block, so the loop advances by what was accepted and
        // repeats a call interrupted by a signal.
        while (size > 0) {
            const ssize_t written = ::write(fd, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                *problem = systemProblem("write");
                return false;
            }
            bytes += written;
            size -= static_cast<size_t>(written);
        }
    }
}

// Opens (creating when asked) the folder `components` below `root`, one
// step at a time and never through a link.
int openFolder(int root, const QStringList& components, bool create)
{
    // Working on a duplicate lets each step close its descriptor without touching the caller's
    // root. The caller owns the result, and with no components it is simply the duplicate.
    int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (const QString& piece : components) {
        const QByteArray name = QFile::encodeName(piece);
        // A folder that already exists is fine, because many entries share parents. If the
        // existing name is a link or a file, the openat below fails.
        if (create && mkdirat(fd, name.constData(), 0700) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        const int next = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

} // namespace

namespace UpdateInstall {

QString installFolder(const QString& programPath)
{
    // The program sits one folder below the install root: /opt/App/bin/app gives /opt/App/bin/..,
    // cleaned to /opt/App.
    return QDir::cleanPath(QFileInfo(programPath).absolutePath() + QStringLiteral("/.."));
}

// Answers the first reason the install cannot be replaced, or nothing when it can.
std::optional<QString> replaceProblem(const QString& installFolder)
{
    const QByteArray folder = QFile::encodeName(installFolder);
    struct stat status {};
    // lstat does not follow links, so an install path that is itself a symbolic link is refused; a
    // swap would rename the link and not the tree.
    if (lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QStringLiteral("the install is not a folder");
    if (!QFileInfo(installFolder + QStringLiteral("/share/kestrin/Info.json")).isFile())
        return QStringLiteral("no installed tree (share/kestrin/Info.json)");
    if (status.st_uid != geteuid())
        return QStringLiteral("the install belongs to another user");
    const QByteArray parent = QFile::encodeName(parentOf(installFolder));
    struct statvfs volume {};
    // A failing statvfs is not a reason by itself; the access check below still decides.
    if (statvfs(parent.constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return QStringLiteral("the install is on a read-only file system");
    // The parent must be writable because the swap changes names in it.
    if (access(parent.constData(), W_OK | X_OK) != 0 || access(folder.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("the install's folder is not writable");
    return std::nullopt;
}

std::optional<QString> makeStagingFolder(const QString& installFolder, QString* problem)
{
    const QString path = parentOf(installFolder) + QLatin1Char('/') + stagingPrefix(installFolder) + uuidText();
    // mkdir fails if the name exists, so the caller gets a new, empty folder, open to its owner
    // only.
    if (mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        if (problem)
            *problem = systemProblem("staging folder");
        return std::nullopt;
    }
    return path;
}

// A pending two-rename swap still needs one of these trees, so recoverSwap has to run before
// anything listed here is deleted. The marker itself matches neither prefix.
QStringList leftovers(const QString& installFolder)
{
    const QString parent = parentOf(installFolder);
    QStringList found;
    // Hidden is needed because both prefixes start with a dot.
    const QStringList names = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.startsWith(stagingPrefix(installFolder)) || name.startsWith(oldPrefix(installFolder)))
            found.push_back(parent + QLatin1Char('/') + name);
    }
    return found;
}

// Unpacks entry by entry and stops at the first one refused. What was written up to then stays in
// the destination, so after false the caller has to discard the folder.
bool unpack(const QString& archivePath, const QString& destination, QString* problem)
{
    QString scratch;
    // Binds to a local string when the caller wants no text, so the failure branches can assign
    // without a null check.
    QString& why = problem ? *problem : scratch;
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 64 * 1024) != ARCHIVE_OK) {
        why = QStringLiteral("archive: %1").arg(QString::fromUtf8(archive_error_string(reader.get())));
        return false;
    }
    const int root = open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        why = systemProblem("destination");
        return false;
    }
    const auto closeRoot = qScopeGuard([root] { ::close(root); });
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK) {
            why = QStringLiteral("archive: %1").arg(QString::fromUtf8(archive_error_string(reader.get())));
            return false;
        }
        const char* rawName = archive_entry_pathname(entry);
        const std::optional<QStringList> components = entryComponents(rawName);
        if (!components) {
            why = QStringLiteral("entry refused: %1").arg(QString::fromUtf8(rawName ? rawName : ""));
            return false;
        }
        const mode_t type = archive_entry_filetype(entry);
        // Only plain files and folders pass. Hard links are tested separately because such an
        // entry can otherwise look like a regular file.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFDIR && type != AE_IFREG)) {
            why = QStringLiteral("entry of a refused kind: %1").arg(QString::fromUtf8(rawName));
            return false;
        }
        // Keeps the plain permission bits and drops set-user-ID, set-group-ID and sticky.
        const mode_t mode = archive_entry_perm(entry) & 0777;
        // An entry such as "./" names the destination itself, which exists already and keeps its
        // own mode; as a file it would make no sense.
        if (components->isEmpty()) {
            if (type != AE_IFDIR) {
                why = QStringLiteral("entry refused: %1").arg(QString::fromUtf8(rawName));
                return false;
            }
            continue;
        }
        QStringList folderPart = *components;
        const QString leaf = folderPart.takeLast();
        // Missing parents are created here, so an archive need not list a folder before its files.
        const int parent = openFolder(root, folderPart, true);
        if (parent < 0) {
            why = systemProblem("folder");
            return false;
        }
        const auto closeParent = qScopeGuard([parent] { ::close(parent); });
        const QByteArray leafName = QFile::encodeName(leaf);
        if (type == AE_IFDIR) {
            if (mkdirat(parent, leafName.constData(), 0700) != 0 && errno != EEXIST) {
                why = systemProblem("folder");
                return false;
            }
            const int folder = openat(parent, leafName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The owner keeps full access so that later entries can still be created inside: 0555
            // becomes 0755. An entry for a folder that already exists just sets its mode.
            if (folder < 0 || fchmod(folder, mode | 0700) != 0) {
                why = systemProblem("folder");
                if (folder >= 0)
                    ::close(folder);
                return false;
            }
            ::close(folder);
            continue;
        }
        // O_EXCL makes a second entry for the same path fail instead of overwriting the first.
        const int file = openat(parent, leafName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) {
            why = systemProblem("file");
            return false;
        }
        const auto closeFile = qScopeGuard([file] { ::close(file); });
        if (!writeData(reader.get(), file, &why))
            return false;
        // Sets the full length in case the entry ends in a gap, for which no data block was
        // written. The mode comes last, and the owner keeps read and write: 0444 becomes 0644.
        if (ftruncate(file, archive_entry_size(entry)) != 0 || fchmod(file, mode | 0600) != 0) {
            why = systemProblem("file");
            return false;
        }
    }
}

bool describes(const QString& tree, const Expected& expected, QString* problem)
{
    QFile file(tree + QStringLiteral("/share/kestrin/Info.json"));
    QString scratch;
    QString& why = problem ? *problem : scratch;
    // The size limit is tested before opening, so an oversized file is never read into memory. A
    // missing file has size 0 and fails at open.
    if (file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("the update has no share/kestrin/Info.json");
        return false;
    }
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    // All three values must be JSON strings: for build 120 the file needs "120", as the number 120
    // reads as empty text here. Unparsable JSON gives an empty object and fails in the same way.
    const bool matches = info.value(QLatin1String("CFBundleIdentifier")).toString() == expected.identifier &&
                         info.value(QLatin1String("CFBundleShortVersionString")).toString() == expected.version &&
                         info.value(QLatin1String("CFBundleVersion")).toString() == QString::number(expected.build);
    if (!matches)
        why = QStringLiteral("the update's Info.json names another identifier, version or build");
    return matches;
}

// Puts staging at the install path and returns the path of the replaced tree, which the caller may
// then remove. Nothing is returned on failure. The hook between is called with 0 before the first
// rename, 1 after it or after the exchange, and 2 after the second rename.
std::optional<QString> swap(const QString& installFolder, const QString& staging,
                            const std::function<void(int step)>& between, QString* problem)
{
    const QByteArray install = QFile::encodeName(installFolder);
    const QByteArray incoming = QFile::encodeName(staging);
    if (!exchangeUnsupported.load()) {
        // The exchange trades both names in one step, so the install path is never empty and no
        // marker is needed. The old tree then lies under the staging name.
        if (renameat2(AT_FDCWD, incoming.constData(), AT_FDCWD, install.constData(), RENAME_EXCHANGE) == 0) {
            if (between)
                between(1);
            return staging;
        }
        // These errors mean the kernel or file system lacks the exchange, and the two renames take
        // over. Any other error would probably stop them as well, so it ends the swap.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            if (problem)
                *problem = systemProblem("exchange");
            return std::nullopt;
        }
    }
    // Between the two renames nothing stands at the install path. A marker
    // written first tells the next start to put the old tree back
    // (recoverSwap) if the process ends in between.
    const QString old = parentOf(installFolder) + QLatin1Char('/') + oldPrefix(installFolder) + uuidText();
    const QByteArray oldPath = QFile::encodeName(old);
    if (!writeSwapMarker(installFolder, old, staging)) {
        if (problem)
            *problem = systemProblem("swap marker");
        removeSwapMarker(installFolder);
        return std::nullopt;
    }
    if (between)
        between(0);
    if (renameat2(AT_FDCWD, install.constData(), AT_FDCWD, oldPath.constData(), RENAME_NOREPLACE) != 0) {
        if (problem)
            *problem = systemProblem("moving the install aside");
        removeSwapMarker(installFolder);
        return std::nullopt;
    }
    if (between)
        between(1);
    if (renameat2(AT_FDCWD, incoming.constData(), AT_FDCWD, install.constData(), RENAME_NOREPLACE) != 0) {
        // The text is taken before the rename back, which could change errno.
        const QString why = systemProblem("moving the update in");
        // If the old tree cannot be put back either, the marker stays so that recoverSwap can try
        // again.
        if (::rename(oldPath.constData(), install.constData()) == 0)
            removeSwapMarker(installFolder);
        if (problem)
            *problem = why;
        return std::nullopt;
    }
    // The renames are flushed before the marker goes, so a crash cannot lose them while keeping
    // its removal.
    syncFolder(parentOf(installFolder));
    if (between)
        between(2);
    removeSwapMarker(installFolder);
    return old;
}

// Finishes or undoes a two-rename swap that was cut short. Without a marker there is nothing to
// do; otherwise the install path decides.
SwapRecovery recoverSwap(const QString& installFolder, QString* problem)
{
    QFile marker(swapMarkerPath(installFolder));
    if (!marker.exists())
        return SwapRecovery::none;
    struct stat status {};
    if (lstat(QFile::encodeName(installFolder).constData(), &status) == 0) {
        // The swap ended before its first rename or after its second: the
        // install is whole, and the other tree is a leftover.
        removeSwapMarker(installFolder);
        return SwapRecovery::cleared;
    }
    // An oversized, unreadable or malformed marker gives empty names, which match no prefix and
    // end in failed.
    const QJsonObject names = marker.size() <= 4096 && marker.open(QIODevice::ReadOnly)
                                  ? QJsonDocument::fromJson(marker.readAll()).object()
                                  : QJsonObject();
    marker.close();
    const QString oldName = names.value(QLatin1String("old")).toString();
    const QString incomingName = names.value(QLatin1String("incoming")).toString();
    // The prefix and the ban on slashes limit the marker to siblings that carry this install's own
    // swap names.
    const auto isOurs = [&](const QString& name, const QString& prefix) {
        return name.startsWith(prefix) && !name.contains(QLatin1Char('/'));
    };
    const QString parent = parentOf(installFolder) + QLatin1Char('/');
    const QByteArray install = QFile::encodeName(installFolder);
    // The old tree goes back: it is the version that ran, and the update is
    // offered again.
    if (isOurs(oldName, oldPrefix(installFolder)) &&
        renameat2(AT_FDCWD, QFile::encodeName(parent + oldName).constData(), AT_FDCWD, install.constData(),
                  RENAME_NOREPLACE) == 0) {
        removeSwapMarker(installFolder);
        return SwapRecovery::rolledBack;
    }
    // Without it, the verified update it was replaced by.
    if (isOurs(incomingName, stagingPrefix(installFolder)) &&
        renameat2(AT_FDCWD, QFile::encodeName(parent + incomingName).constData(), AT_FDCWD, install.constData(),
                  RENAME_NOREPLACE) == 0) {
        removeSwapMarker(installFolder);
        return SwapRecovery::completed;
    }
    if (problem)
        *problem = QStringLiteral("neither tree named by %1 can be put back").arg(marker.fileName());
    // The marker is kept, so a later call tries again.
    return SwapRecovery::failed;
}

void setExchangeUnsupportedForTesting(bool unsupported)
{
    exchangeUnsupported.store(unsupported);
}

} // namespace UpdateInstall
