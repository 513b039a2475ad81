/*
 * Sums allocated blocks recursively, opening each directory relative to its parent's descriptor so
 * that no path strings are built.
 */
#include "Storage/allocated_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace kestrin {

std::int64_t allocatedBytesAt(int dirFd, const char* name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // st_blocks counts 512-byte units whatever the file system's own block size: 8 units are 4096
    // bytes.
    std::int64_t total = static_cast<std::int64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode)) return total;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return total;
    // On success the stream owns `fd` and closedir closes it; only the failure branch closes it
    // directly.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return total;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view child(entry->d_name);
        if (child == "." || child == "..") continue;
        total += allocatedBytesAt(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
    return total;
}

}  // namespace kestrin
