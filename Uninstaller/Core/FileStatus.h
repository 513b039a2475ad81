#pragma once

// Small POSIX helpers shared by the safe remover and the seal check: an
// owned descriptor, a status read without following links (with the mount
// id where the kernel reports it) and a folder's entry names.

#include "Uninstaller/Core/SafeRemover.h"

#include <QByteArray>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace Uninstaller::detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    int release();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

struct FileStatus {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    std::int64_t size = 0;
    std::uint64_t mountID = 0;
    bool hasMountID = false;

    bool isFolder() const;
    bool isLink() const;
    bool isRegularFile() const;
    FileIdentity identity() const;
    bool sameEntry(const FileStatus& other) const { return device == other.device && inode == other.inode; }
    // Same device and, where both are known, the same mount: bind mounts
    // share the device of the folder they show.
    bool sameMount(const FileStatus& other) const;

    // Status of `name` in the folder `folderFD` (or AT_FDCWD), its last
    // component not followed. Returns 0 or the errno.
    static int read(int folderFD, const QByteArray& name, FileStatus& status);
    // Status of an open descriptor.
    static int read(int fd, FileStatus& status);
};

// Every entry name of the open folder `folderFD` except "." and "..", read
// through a duplicate so that `folderFD` stays usable. Returns 0 or the errno.
int readEntryNames(int folderFD, std::vector<QByteArray>& names);

} // namespace Uninstaller::detail
