/*
 * Keeps the history document, its backup, set-aside documents and the torrent copies as files in
 * one folder. New content goes to a temporary name, is flushed and then renamed over the target,
 * so a reader finds either the old or the new content whole. Loading refuses symbolic links, files
 * that are not regular and files above the size limit; a missing file reads as none, other
 * failures are thrown. No lock is taken here, so calls on one folder must not overlap: `read`
 * deletes temporary files, even one that a running write is about to rename.
 */
#include "Core/History/FileHistoryStorage.h"

#include "Core/History/HistoryFileError.h"
#include "Core/Platform/AppPaths.h"
#include "Storage/posix_io.h"

#include <QDir>

#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Owns one file descriptor and closes it on every way out of a scope, exceptions included. Copying
// is off because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return m_fd; }
    // Closes now; the result of close(2).
    int close()
    {
        if (m_fd < 0)
            return 0;
        // The member is cleared before the call, so the destructor does not close the number
        // again, even when this close reports an error.
        return ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The prefix and suffix are what removeAbandonedTemporaryFiles looks for; the random part keeps
// names from colliding.
std::string temporaryName()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return std::string(FileHistoryStorage::temporaryPrefix) + uuid.toStdString() + FileHistoryStorage::temporarySuffix;
}

// mkdir -p with mode 0700 for every folder it creates.
void createDirectories(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // An existing folder is accepted with whatever mode it has; only folders created below get
        // 0700.
        if (S_ISDIR(info.st_mode))
            return;
        throw posixError(ENOTDIR, "create directory");
    }
    // Creates the parent first. A slash at position 0 means that the parent is the root, which
    // needs no creating.
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        createDirectories(path.substr(0, slash));
    if (::mkdir(path.c_str(), folderMode) != 0) {
        // Someone else may have created the folder since the first check, which is as good.
        if (errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return;
        throw posixError(errno, "create directory");
    }
    // The creation mode passed through the umask; set it exactly.
    ::chmod(path.c_str(), folderMode);
}

// Writes `data` into a new file at `path` and flushes it to stable storage.
// Never writes through an existing file or a symbolic link.
void writeSynced(const QByteArray& data, const std::string& path)
{
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (fd.get() < 0)
        throw posixError(errno, "create temporary file");
    if (int error = kestrin::writeAll(fd.get(), data.constData(), static_cast<std::size_t>(data.size())); error != 0)
        throw posixError(error, "write temporary file");
    // The data must be on disk before the caller renames the file; otherwise a power loss could
    // leave the final name on incomplete content.
    if (::fsync(fd.get()) != 0)
        throw posixError(errno, "flush temporary file");
    // Closed by hand because some file systems report a failed write only here, and the destructor
    // would drop that result.
    if (fd.close() != 0)
        throw posixError(errno, "close temporary file");
}

// Reads a regular file of at most `limit` bytes; none when it does not exist.
std::optional<QByteArray> load(const std::string& path, std::int64_t limit)
{
    // O_NONBLOCK: a FIFO planted at the name must not stall the open.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw posixError(errno, "open");
    }
    struct stat info {};
    // Checks the opened descriptor and not the path, so the file that was checked is the one that
    // is read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        throw std::system_error(HistoryFileError::fileReadCorruptFile, "read");
    // The file may grow after fstat: read at most limit + 1 bytes.
    QByteArray data;
    // One byte more than the reported size lets the end be seen without growing: a file of 100
    // bytes fills 100 of 101, and the next read returns 0.
    data.resize(static_cast<qsizetype>(std::min<std::int64_t>(info.st_size, limit) + 1));
    qsizetype filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd.get(), data.data() + filled, static_cast<std::size_t>(data.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw posixError(errno, "read");
        }
        if (got == 0)
            break;
        filled += got;
        // A file that grew fills the spare byte too, so the buffer doubles, up to limit + 1. Once
        // that is full the loop ends and the check below rejects the file.
        if (filled == data.size() && filled <= limit)
            data.resize(std::min<qsizetype>(data.size() * 2, limit + 1));
    }
    if (filled > limit)
        throw std::system_error(HistoryFileError::fileReadCorruptFile, "read");
    data.resize(filled);
    return data;
}

// Renames without replacing anything at `to` (EEXIST then). Where the file
// system cannot tell, a plain rename after a check.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // lstat also sees a symbolic link that points nowhere, so such a name counts as taken.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Deletes a file; a missing one counts as deleted.
void removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw posixError(errno, "remove");
}

} // namespace

FileHistoryStorage::FileHistoryStorage(QString directory, Hook beforeCommit)
    : m_directory(std::move(directory)), m_beforeCommit(std::move(beforeCommit)) {}

// Gives an empty text when there is no absolute data folder. A storage built with it throws EINVAL
// from requireDirectory.
QString FileHistoryStorage::defaultDirectory(const AppPaths& paths)
{
    const QString data = paths.dataDirectory();
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        return {};
    return QDir::cleanPath(data + QStringLiteral("/History"));
}

QString FileHistoryStorage::defaultDirectory() { return defaultDirectory(AppPaths::current()); }

// A relative folder would depend on the working directory of the process, so it is refused before
// a path is built from it.
void FileHistoryStorage::requireDirectory() const
{
    if (m_directory.isEmpty() || !QDir::isAbsolutePath(m_directory))
        throw posixError(EINVAL, "history folder");
}

std::string FileHistoryStorage::path(const char* name) const
{
    return m_directory.toStdString() + '/' + name;
}

std::string FileHistoryStorage::copiesFolder() const { return path(copiesFolderName); }

std::string FileHistoryStorage::copyPath(const QString& name) const
{
    return copiesFolder() + '/' + name.toStdString();
}

// Accepts "v1-" with 40 or "v2-" with 64 lowercase hex digits, followed by ".torrent". Such a name
// cannot contain a slash, so copyPath stays inside the copies folder; callers must check a name
// here before they build a path from it.
bool FileHistoryStorage::isCopyName(const QString& name)
{
    static const QLatin1String suffix(".torrent");
    if (!name.endsWith(suffix))
        return false;
    const QStringView stem = QStringView(name).chopped(suffix.size());
    qsizetype digits = 0;
    if (stem.startsWith(u"v1-"))
        digits = 40;
    else if (stem.startsWith(u"v2-"))
        digits = 64;
    else
        return false;
    if (stem.size() != 3 + digits)
        return false;
    return std::all_of(stem.begin() + 3, stem.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
    });
}

void FileHistoryStorage::removeAbandonedTemporaryFiles() const
{
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(m_directory.toStdString().c_str()), ::closedir);
    if (!folder)
        return;
    // Names are collected first and deleted afterwards, so the folder does not change while it is
    // being read.
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (startsWith(name, temporaryPrefix) && endsWith(name, temporarySuffix))
            abandoned.push_back(name);
    }
    for (const std::string& name : abandoned)
        ::unlinkat(::dirfd(folder.get()), name.c_str(), 0);
}

std::optional<QByteArray> FileHistoryStorage::read()
{
    requireDirectory();
    // Clears what an interrupted write left behind. A failure in there is ignored and does not
    // stop the reading.
    removeAbandonedTemporaryFiles();
    return load(path(documentName), maxFileBytes);
}

std::optional<QByteArray> FileHistoryStorage::readBackup()
{
    requireDirectory();
    return load(path(backupName), maxFileBytes);
}

void FileHistoryStorage::write(const QByteArray& data)
{
    requireDirectory();
    // The same limit as in `load`, so no document is written that could not be read back.
    if (data.size() > maxFileBytes)
        throw posixError(EFBIG, "write");
    const std::string folder = m_directory.toStdString();
    createDirectories(folder);
    const std::string temporary = path(temporaryName().c_str());
    // Up to here the document and the backup are untouched. Any failure, one thrown by the hook
    // included, removes the temporary file and leaves both as they were.
    try {
        writeSynced(data, temporary);
        if (m_beforeCommit)
            m_beforeCommit();
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    const std::string document = path(documentName);
    struct stat info {};
    // The backup becomes a second name for the old document's file. The rename below moves only
    // the document name to the new file, so the backup keeps the old content without copying. The
    // old backup goes first because link does not replace an existing name.
    if (::lstat(document.c_str(), &info) == 0) {
        // Without a backup the write goes on: the backup is a convenience,
        // the document is what must be right.
        const std::string backup = path(backupName);
        ::unlink(backup.c_str());
        ::link(document.c_str(), backup.c_str());
    }
    if (::rename(temporary.c_str(), document.c_str()) != 0) {
        // Saved at once, because the unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw posixError(error, "rename");
    }
    // Flushing the folder makes the rename itself last through a power loss. The new document is
    // already in place, so a failure here is not reported.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

// Generation 0 has the bare name; generation 2 has ".2" added.
std::string FileHistoryStorage::quarantinePath(int generation) const
{
    std::string name = quarantineName;
    if (generation > 0)
        name += '.' + std::to_string(generation);
    return path(name.c_str());
}

void FileHistoryStorage::quarantine()
{
    requireDirectory();
    const std::string document = path(documentName);
    struct stat info {};
    // Without a document nothing moves, so repeated calls do not push the earlier copies out.
    if (::lstat(document.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw posixError(errno, "quarantine");
    }
    // Earlier copies move one number up; only the oldest beyond the kept
    // count is deleted. Each step renames onto a free name and none replaces
    // a file, so a crash or a failed step leaves a gap or a document not set
    // aside, never a lost copy.
    ::unlink(quarantinePath(keptQuarantines).c_str());
    // Runs from the highest number down so that each target has just been freed. With three kept,
    // .3 is deleted, then .2 becomes .3, .1 becomes .2 and the bare name becomes .1. Results are
    // ignored because gaps in the row are normal.
    for (int generation = keptQuarantines - 1; generation >= 0; --generation)
        renameNoReplace(quarantinePath(generation), quarantinePath(generation + 1));
    // If generation 0 could not be moved away, this fails with EEXIST and the document stays where
    // it is. ENOENT means that the document has vanished since the check, which leaves nothing to
    // do.
    if (const int error = renameNoReplace(document, quarantinePath(0)); error != 0 && error != ENOENT)
        throw posixError(error, "quarantine");
}

void FileHistoryStorage::removeBackup()
{
    requireDirectory();
    removeFile(path(backupName));
}

std::optional<QByteArray> FileHistoryStorage::readCopy(const QString& name)
{
    // A name of the wrong form reads as a missing copy, whereas writeCopy throws for it.
    if (!isCopyName(name))
        return std::nullopt;
    requireDirectory();
    return load(copyPath(name), maxFileBytes);
}

std::optional<CopySignature> FileHistoryStorage::copySignature(const QString& name)
{
    // Reports every problem as none, an unusable folder included, where readCopy would throw. An
    // empty file has no signature either.
    if (!isCopyName(name) || m_directory.isEmpty() || !QDir::isAbsolutePath(m_directory))
        return std::nullopt;
    Descriptor fd(::open(copyPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 || info.st_size > maxFileBytes)
        return std::nullopt;
    // The time is in nanoseconds: 2 s and 5 ns give 2,000,000,005. The inode tells a replaced copy
    // apart even when size and time agree, since writeCopy renames a new file into place while the
    // old one still exists.
    return CopySignature{static_cast<std::int64_t>(info.st_size),
                         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                         static_cast<std::uint64_t>(info.st_ino)};
}

void FileHistoryStorage::writeCopy(const QByteArray& data, const QString& name)
{
    requireDirectory();
    if (!isCopyName(name) || data.size() > maxFileBytes)
        throw std::system_error(HistoryFileError::fileWriteInvalidFileName, "write copy");
    // Creates the history folder as well when it is missing, as the parent.
    createDirectories(copiesFolder());
    // In the same folder as the target, because a rename cannot cross file systems. Should it be
    // left behind, listCopies removes it.
    const std::string temporary = copiesFolder() + '/' + temporaryName();
    try {
        writeSynced(data, temporary);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), copyPath(name).c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw posixError(error, "rename copy");
    }
}

void FileHistoryStorage::removeCopy(const QString& name)
{
    if (!isCopyName(name))
        return;
    requireDirectory();
    removeFile(copyPath(name));
}

// Also tidies up: whatever is not a well-formed copy name is deleted from the folder, so nothing
// else may be stored there.
std::vector<QString> FileHistoryStorage::listCopies()
{
    requireDirectory();
    // The folder itself is not followed through a symbolic link either:
    // everything found in it may be deleted.
    const int fd = ::open(copiesFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        throw posixError(errno, "list copies");
    }
    // On success the stream owns the descriptor and closedir closes it. On failure it still
    // belongs to this function, which closes it by hand.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), ::closedir);
    if (!folder) {
        const int error = errno;
        ::close(fd);
        throw posixError(error, "list copies");
    }
    std::vector<QString> names;
    // Filled during the reading and deleted after it, so the listing is not disturbed.
    std::vector<std::string> junk;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string raw = entry->d_name;
        if (raw == "." || raw == "..")
            continue;
        const QString name = QString::fromStdString(raw);
        // A name that is not valid UTF-8 does not survive the round trip.
        if (startsWith(raw, temporaryPrefix) || !isCopyName(name) || name.toStdString() != raw)
            junk.push_back(raw);
        else
            names.push_back(name);
    }
    // Unlinking a folder fails with EISDIR, and only then is it removed as a folder. Other
    // failures are passed over, and the entry turns up again in the next listing.
    for (const std::string& name : junk) {
        // Never recursive: a folder that is not empty stays.
        if (::unlinkat(::dirfd(folder.get()), name.c_str(), 0) != 0 && errno == EISDIR)
            ::unlinkat(::dirfd(folder.get()), name.c_str(), AT_REMOVEDIR);
    }
    return names;
}
