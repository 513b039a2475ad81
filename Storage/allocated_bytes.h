#pragma once

// Disk usage as the file system counts it (allocated blocks, not file sizes).

#include <cstdint>

namespace kestrin {

// Bytes allocated to `name` under the directory `dirFd` (AT_FDCWD: `name` is
// a path), and to everything below it when it is a directory. Symbolic links
// count as themselves and are never followed; what cannot be read counts 0.
std::int64_t allocatedBytesAt(int dirFd, const char* name);

}  // namespace kestrin
