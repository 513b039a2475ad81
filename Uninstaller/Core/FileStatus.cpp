/*
 * Wraps descriptors, statx and directory streams so that callers can work relative to open
 * folders. Both status reads go through one statx helper that fills the same structure, whose
 * comparisons then tell entries and mounts apart. Failures come back as errno values, with 0 for
 * success.
 */
#include "Uninstaller/Core/FileStatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Uninstaller::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Moving an object onto itself would otherwise close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool FileStatus::isFolder() const { return S_ISDIR(mode); }
bool FileStatus::isLink() const { return S_ISLNK(mode); }
bool FileStatus::isRegularFile() const { return S_ISREG(mode); }

FileIdentity FileStatus::identity() const
{
    return FileIdentity{static_cast<std::int64_t>(device), static_cast<std::uint64_t>(inode)};
}

bool FileStatus::sameMount(const FileStatus& other) const
{
    if (device != other.device)
        return false;
    // If either mount id is unknown, the equal device alone decides.
    return !(hasMountID && other.hasMountID) || mountID == other.mountID;
}

namespace {

int readStatx(int folderFD, const char* name, int flags, FileStatus& status)
{
    struct statx buffer;
    if (::statx(folderFD, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, &buffer) != 0)
        return errno;
    status.device = makedev(buffer.stx_dev_major, buffer.stx_dev_minor);
    status.inode = buffer.stx_ino;
    status.owner = buffer.stx_uid;
    status.mode = buffer.stx_mode;
    status.size = static_cast<std::int64_t>(buffer.stx_size);
    // The kernel reports in stx_mask which fields it filled in; without this bit the mount id has
    // no meaning and is stored as 0.
    status.hasMountID = (buffer.stx_mask & STATX_MNT_ID) != 0;
    status.mountID = status.hasMountID ? buffer.stx_mnt_id : 0;
    return 0;
}

} // namespace

int FileStatus::read(int folderFD, const QByteArray& name, FileStatus& status)
{
    return readStatx(folderFD, name.constData(), AT_SYMLINK_NOFOLLOW, status);
}

int FileStatus::read(int fd, FileStatus& status)
{
    // With AT_EMPTY_PATH the empty name makes statx describe the descriptor itself.
    return readStatx(fd, "", AT_EMPTY_PATH, status);
}

int readEntryNames(int folderFD, std::vector<QByteArray>& names)
{
    // closedir() closes the descriptor it was given, hence the duplicate. Both share one read
    // position, so the rewind below is needed for a second call on the same folder to see every
    // entry.
    const int duplicate = ::fcntl(folderFD, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return errno;
    DIR* stream = ::fdopendir(duplicate);
    if (!stream) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(duplicate);
        return error;
    }
    ::rewinddir(stream);
    int error = 0;
    for (;;) {
        // readdir() returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return error;
}

} // namespace Uninstaller::detail
