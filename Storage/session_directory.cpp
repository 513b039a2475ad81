/*
 * Manages a session directory through two open descriptors: the directory, and a marker file whose
 * exclusive flock shows that the session is in use. Opening creates or adopts the directory, takes
 * the lock and clears leftovers; later file operations use plain names relative to the directory
 * descriptor. Removing a session and reclaiming abandoned ones both demand a valid marker and
 * delete it after the other entries, so a removal that stops halfway can be recognised later.
 * Names outside the known set make adoption and reclaim leave the directory alone.
 */
#include "Storage/session_directory.h"

#include "Storage/allocated_bytes.h"
#include "Storage/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kestrin {

namespace {

// A symbolic link in the last path component fails with ELOOP or ENOTDIR, which is why callers
// test for both.
constexpr int kDirFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK keeps the open from hanging when a FIFO has the marker's name.
constexpr int kMarkerReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int kCreateExclusiveFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kOpenCreateRetries = 16;

// Closes `fd` when the scope ends unless released.
class FdGuard {
public:
    explicit FdGuard(int fd = -1) : m_fd(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() { reset(); }
    int get() const { return m_fd; }
    // The caller takes over closing the descriptor.
    int release() { int fd = m_fd; m_fd = -1; return fd; }
    void reset(int fd = -1)
    {
        // Keeps errno, so a guard closing on an error path does not hide the error the caller is
        // about to read.
        if (m_fd >= 0) {
            int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Parses "<prefix><8 lower-case hex digits>" at the start of `name` into a
// non-negative 32-bit value.
bool parseHex8(std::string_view digits, std::int32_t& value)
{
    if (digits.size() != 8)
        return false;
    std::uint32_t v = 0;
    for (char c : digits) {
        if (!isLowerHex(c))
            return false;
        // "0000001f" gives 31. The character is known to be a digit or a to f here, so comparing
        // with '9' is enough to tell them apart.
        v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    // Keeps the result within a non-negative int32; `value` is untouched on failure.
    if (v > 0x7fffffffu)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool isCompanionExtension(std::string_view ext)
{
    return ext == "srt" || ext == "ass" || ext == "ssa" || ext == "vtt";
}

// A string_view need not end in a null byte, but the system calls need one.
std::string cstr(std::string_view name) { return std::string(name); }

// Names of the directory behind `fd` except "." and "..". Lists through a
// rewound duplicate so the caller's descriptor is not disturbed; an
// unreadable directory yields an empty list.
std::vector<std::string> listNames(int fd)
{
    std::vector<std::string> names;
    // closedir() also closes the descriptor it was given, so a duplicate is handed over. The
    // duplicate shares the read offset with `fd`, hence the rewind to the first entry.
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return names;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// True only for a regular file whose content is exactly the marker text. Reading up to 63 bytes
// exposes a longer file through its count, so the text has to stay shorter than that.
bool markerValid(int dirFd)
{
    FdGuard fd(::openat(dirFd, SessionDirectory::markerName.data(), kMarkerReadFlags));
    if (fd.get() < 0)
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buffer[64] = {};
    ssize_t n = ::read(fd.get(), buffer, 63);
    const auto& text = SessionDirectory::markerText;
    return n == static_cast<ssize_t>(text.size()) && std::memcmp(buffer, text.data(), text.size()) == 0;
}

// Removes every entry of `dirFd` but `spare` (recursively for directories,
// never following links). Goes on after errors; returns the first errno.
int removeContents(int dirFd, std::string_view spare)
{
    int first = 0;
    auto note = [&first](int error) {
        // An entry that is already gone is what removal wants, so ENOENT is no error.
        if (first == 0 && error != ENOENT)
            first = error;
    };
    for (const auto& name : listNames(dirFd)) {
        if (!spare.empty() && name == spare)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            note(errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            FdGuard sub(::openat(dirFd, name.c_str(), kDirFlags));
            if (sub.get() < 0) {
                note(errno);
                continue;
            }
            // No name is spared below the top level: a file named like the marker in a
            // subdirectory is deleted.
            if (int error = removeContents(sub.get(), {}); error != 0)
                note(error);
            sub.reset();
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
                note(errno);
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            note(errno);
        }
    }
    return first;
}

// Recreates the marker so that a half-removed directory stays recognisable.
void restoreMarker(int dirFd)
{
    // Exclusive creation leaves an existing marker alone. The new file is unlocked once this
    // returns, so a later reclaim can take it; failures are ignored.
    FdGuard fd(::openat(dirFd, SessionDirectory::markerName.data(), kCreateExclusiveFlags, 0600));
    if (fd.get() >= 0)
        writeAll(fd.get(), SessionDirectory::markerText.data(), SessionDirectory::markerText.size());
}

// Expects the result of a stat that does not follow links; a link then fails the directory test.
bool ownedDirectory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Every name but the marker is an own name and a regular file.
bool holdsOnlyOwnFiles(int dirFd, const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        if (name == SessionDirectory::markerName)
            continue;
        struct stat st {};
        // An entry that vanished after the listing also yields false, so in doubt nothing is
        // deleted.
        if (!SessionDirectory::isOwnName(name)
            || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

// Deletes one session directory if it is provably an abandoned session. The outcome starts as
// `unrecognized`, so each check that finds something foreign just returns the entry and leaves the
// directory as it was.
ReclaimEntry reclaimOne(int rootFd, const std::string& name)
{
    ReclaimEntry entry{name, ReclaimOutcome::unrecognized, 0};
    auto fail = [&entry](int error) {
        entry.outcome = ReclaimOutcome::failed;
        entry.errorNumber = error;
        return entry;
    };
    struct stat st {};
    if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Something else removed it after the listing, which counts as done.
        if (errno == ENOENT) {
            entry.outcome = ReclaimOutcome::removed;
            return entry;
        }
        return fail(errno);
    }
    if (!ownedDirectory(st))
        return entry;
    FdGuard dir(::openat(rootFd, name.c_str(), kDirFlags));
    if (dir.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return entry;
        return fail(errno);
    }
    struct stat opened {};
    // Device and inode must match the earlier stat; otherwise the name was switched to another
    // directory between the two calls.
    if (::fstat(dir.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return entry;
    if (!markerValid(dir.get()))
        return entry;
    FdGuard marker(::openat(dir.get(), SessionDirectory::markerName.data(), kMarkerReadFlags));
    if (marker.get() < 0)
        return fail(errno);
    // A live session holds this lock through its own descriptor, so failing to get it at once
    // means the directory is in use.
    if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            entry.outcome = ReclaimOutcome::inUse;
            return entry;
        }
        return fail(errno);
    }
    // The lock is ours until `marker` closes at the end of this entry.
    auto names = listNames(dir.get());
    if (!holdsOnlyOwnFiles(dir.get(), names))
        return entry;
    int firstError = 0;
    for (const auto& child : names) {
        if (child == SessionDirectory::markerName)
            continue;
        // Goes on after an error to free as much as possible, but remembers the first one. The
        // marker then stays and a later run can try again.
        if (::unlinkat(dir.get(), child.c_str(), 0) != 0 && errno != ENOENT && firstError == 0)
            firstError = errno;
    }
    if (firstError != 0)
        return fail(firstError);
    if (::unlinkat(dir.get(), SessionDirectory::markerName.data(), 0) != 0 && errno != ENOENT)
        return fail(errno);
    // Fails if an entry appeared meanwhile. The marker is put back, and errno is saved first
    // because that may change it.
    if (::unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        int error = errno;
        restoreMarker(dir.get());
        return fail(error);
    }
    entry.outcome = ReclaimOutcome::removed;
    return entry;
}

}  // namespace

// --- Name rules ---

bool SessionDirectory::isValidSessionId(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                  || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Piece 31 becomes "c0000001f.chunk". A negative number yields a name that parseChunkName()
// rejects, as it exceeds the int32 range.
std::string SessionDirectory::chunkName(std::int32_t piece)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "c%08x.chunk", static_cast<unsigned>(piece));
    return buffer;
}

bool SessionDirectory::parseChunkName(std::string_view name, std::int32_t& piece)
{
    if (name.size() != 15 || name.front() != 'c' || name.substr(9) != ".chunk")
        return false;
    return parseHex8(name.substr(1, 8), piece);
}

// The extension is not checked here. One that isCompanionExtension() does not know produces a file
// that later makes open() refuse the directory.
std::string SessionDirectory::companionName(std::int32_t fileIndex, std::string_view extension)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "t%08x.", static_cast<unsigned>(fileIndex));
    std::string name(buffer);
    name.append(extension);
    return name;
}

bool SessionDirectory::parseCompanionName(std::string_view name, std::int32_t& fileIndex)
{
    // 13 characters: the letter, eight digits, the dot and a three-letter extension.
    if (name.size() != 13 || name.front() != 't' || name[9] != '.'
        || !isCompanionExtension(name.substr(10)))
        return false;
    return parseHex8(name.substr(1, 8), fileIndex);
}

// Each kind of file kept in the directory has to be listed here, or adoption and reclaim will
// treat it as foreign.
bool SessionDirectory::isOwnName(std::string_view name)
{
    std::int32_t ignored = 0;
    return parseChunkName(name, ignored) || parseCompanionName(name, ignored)
           || name == "index.v1" || name == "index.v1.tmp";
}

// Confines the calls relative to `dirFd` to direct children. An embedded null byte would silently
// shorten the name passed to the system.
bool SessionDirectory::isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
           && name.find('/') == std::string_view::npos
           && name.find('\0') == std::string_view::npos;
}

// --- Life ---

SessionDirectory::SessionDirectory(std::filesystem::path path, int dirFd, int markerFd)
    : path(std::move(path)), dirFd(dirFd), markerFd(markerFd)
{
}

// Closing the marker gives up the lock; the files stay on disk until removeAll() or a reclaim.
SessionDirectory::~SessionDirectory()
{
    if (markerFd >= 0)
        ::close(markerFd);
    if (dirFd >= 0)
        ::close(dirFd);
}

// Returns null unless `result` is `opened`. `busy` means another holder has the lock, `refused`
// that the path is not recognisably ours, `failed` anything else.
std::unique_ptr<SessionDirectory> SessionDirectory::open(const std::filesystem::path& path,
                                                         OpenResult& result)
{
    result = OpenResult::failed;
    if (path.empty())
        return nullptr;
    if (path.has_parent_path()) {
        // The error is ignored because a missing parent makes the mkdir below fail anyway.
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0)
            return nullptr;
    } else if (!ownedDirectory(st)) {
        result = OpenResult::refused;
        return nullptr;
    }

    FdGuard dir(::open(path.c_str(), kDirFlags));
    if (dir.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            result = OpenResult::refused;
        return nullptr;
    }
    // Checks the owner again on the opened descriptor, as the path may have changed since the
    // lstat.
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        result = OpenResult::refused;
        return nullptr;
    }

    auto names = listNames(dir.get());
    FdGuard marker;
    if (markerValid(dir.get())) {
        // Adopting an earlier session of this path: lock first, then check
        // that nothing foreign lives here, then drop its own files.
        marker.reset(::openat(dir.get(), markerName.data(), kMarkerReadFlags));
        if (marker.get() < 0)
            return nullptr;
        if (::fstat(marker.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return nullptr;
        if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                result = OpenResult::busy;
            return nullptr;
        }
        if (!holdsOnlyOwnFiles(dir.get(), names)) {
            result = OpenResult::refused;
            return nullptr;
        }
        for (const auto& name : names) {
            if (name != markerName)
                ::unlinkat(dir.get(), name.c_str(), 0);
        }
    } else {
        // Without a valid marker only an empty directory is taken, so existing files of others are
        // never adopted.
        if (!names.empty()) {
            result = OpenResult::refused;
            return nullptr;
        }
        // Exclusive creation, then the lock before a single byte is written,
        // so no other process can see a valid marker that nobody holds.
        marker.reset(::openat(dir.get(), markerName.data(), kCreateExclusiveFlags, 0600));
        if (marker.get() < 0)
            return nullptr;
        if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                result = OpenResult::busy;
            return nullptr;
        }
        if (writeAll(marker.get(), markerText.data(), markerText.size()) != 0) {
            // A half-written marker would make this path unusable for good;
            // the file is ours (created exclusively, locked), so drop it.
            ::unlinkat(dir.get(), markerName.data(), 0);
            return nullptr;
        }
    }

    ::fchmod(dir.get(), 0700);
    result = OpenResult::opened;
    // Until here the guards own both descriptors, so each early return closes them and drops the
    // lock.
    int dirFd = dir.release();
    int markerFd = marker.release();
    return std::unique_ptr<SessionDirectory>(new SessionDirectory(path, dirFd, markerFd));
}

// --- Per-name operations ---

int SessionDirectory::openFile(std::string_view name, int flags, int mode) const
{
    struct stat st {};
    return openFile(name, flags, mode, &st);
}

// Opens a direct child without following links and fills `statOut`, which must not be null, from
// the opened descriptor. Returns -1 with errno set on failure.
int SessionDirectory::openFile(std::string_view name, int flags, int mode, struct ::stat* statOut) const
{
    if (!isPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    std::string n = cstr(name);
    int fd = ::openat(dirFd, n.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // With O_CREAT, ENOENT can come from a race with an unlink, so the open is repeated. The limit
    // ends the loop when the cause is permanent, such as a removed directory.
    for (int retry = 0; fd < 0 && errno == ENOENT && (flags & O_CREAT) && retry < kOpenCreateRetries;
         ++retry)
        fd = ::openat(dirFd, n.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // A link count other than 1 means the file has another name or none at all; such files are
    // refused like non-regular ones.
    if (::fstat(fd, statOut) != 0 || !S_ISREG(statOut->st_mode) || statOut->st_nlink != 1) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool SessionDirectory::unlinkFile(std::string_view name) const
{
    if (!isPlainName(name)) {
        errno = EINVAL;
        return false;
    }
    return ::unlinkat(dirFd, cstr(name).c_str(), 0) == 0;
}

// Writes the temporary file in full, then renames it over the target, so a reader sees the old
// content or the new, not a mixture. On failure the target is unchanged and errno tells why.
bool SessionDirectory::writeFileAtomic(std::string_view target, std::string_view temporary,
                                       std::string_view bytes, std::int64_t* allocatedOut) const
{
    if (!isPlainName(target) || !isPlainName(temporary)) {
        errno = EINVAL;
        return false;
    }
    // A leftover from an interrupted write would make the exclusive creation fail.
    std::string tmp = cstr(temporary);
    ::unlinkat(dirFd, tmp.c_str(), 0);
    FdGuard fd(::openat(dirFd, tmp.c_str(), kCreateExclusiveFlags, 0600));
    if (fd.get() < 0)
        return false;
    if (int error = writeAll(fd.get(), bytes.data(), bytes.size()); error != 0) {
        // Cleaning up can overwrite errno, so the write's error is set again afterwards.
        fd.reset();
        ::unlinkat(dirFd, tmp.c_str(), 0);
        errno = error;
        return false;
    }
    struct stat st {};
    // st_blocks counts 512-byte units: 8 blocks are 4096 bytes. If fstat fails, the caller's value
    // stays as it was.
    if (allocatedOut && ::fstat(fd.get(), &st) == 0)
        *allocatedOut = static_cast<std::int64_t>(st.st_blocks) * 512;
    fd.reset();
    if (::renameat(dirFd, tmp.c_str(), dirFd, cstr(target).c_str()) != 0) {
        int error = errno;
        ::unlinkat(dirFd, tmp.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

std::int64_t SessionDirectory::allocatedBytesOf(std::string_view name) const
{
    if (!isPlainName(name))
        return 0;
    return allocatedBytesAt(dirFd, cstr(name).c_str());
}

// --- Removal ---

void SessionDirectory::renameToTrash()
{
    std::string leaf = path.filename().string();
    // The prefix adds 6 characters, so a leaf of 58 gives 64, the longest name isValidSessionId()
    // accepts. A longer one would be skipped by a later reclaim.
    if (leaf.rfind("trash-", 0) == 0 || leaf.size() > 58 || leaf.empty())
        return;
    std::filesystem::path trash = path.parent_path() / ("trash-" + leaf);
    // If the rename fails, removal goes on under the old name.
    if (::rename(path.c_str(), trash.c_str()) == 0)
        path = trash;
}

// Returns 0 or an errno. The contents are deleted through `dirFd`, which still refers to the
// directory after the rename; only the final rmdir uses the path.
int SessionDirectory::removeAll()
{
    if (markerValid(dirFd)) {
        renameToTrash();
        if (int error = removeContents(dirFd, markerName); error != 0)
            return error;
        if (::unlinkat(dirFd, markerName.data(), 0) != 0 && errno != ENOENT)
            return errno;
        if (::rmdir(path.c_str()) == 0 || errno == ENOENT)
            return 0;
        int error = errno;
        restoreMarker(dirFd);
        return error;
    }
    // Without a valid marker nothing is deleted. The result is EPERM if our directory still stands
    // at the path, and 0 if the path is gone or now names another one.
    struct stat own {};
    if (::fstat(dirFd, &own) != 0)
        return EPERM;
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0)
        return 0;
    if (there.st_dev == own.st_dev && there.st_ino == own.st_ino)
        return EPERM;
    return 0;
}

// --- Reclaim ---

ReclaimReport reclaimAbandonedSessions(const std::filesystem::path& root)
{
    ReclaimReport report;
    struct stat st {};
    // A missing root is the normal case before any session exists and is reported without an
    // error.
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            report.rootPresent = true;
            report.rootError = errno;
        }
        return report;
    }
    report.rootPresent = true;
    if (!ownedDirectory(st)) {
        // ENOTDIR also stands for a directory that belongs to another user.
        report.rootError = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return report;
    }
    FdGuard rootFd(::open(root.c_str(), kDirFlags));
    if (rootFd.get() < 0) {
        report.rootError = errno;
        return report;
    }
    struct stat opened {};
    if (::fstat(rootFd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        report.rootError = ESTALE;
        return report;
    }
    for (const auto& name : listNames(rootFd.get())) {
        // Directories renamed with the trash prefix pass this test too, so removals that were cut
        // short are finished here.
        if (!SessionDirectory::isValidSessionId(name))
            continue;
        report.entries.push_back(reclaimOne(rootFd.get(), name));
    }
    return report;
}

}  // namespace kestrin
