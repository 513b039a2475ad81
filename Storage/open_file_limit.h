#pragma once

// The process's limit of open descriptors. A streaming session keeps many
// files and sockets open at once (chunk files, peers, the range server's
// connections); the usual desktop soft limit of 1024 is far below what the
// system allows, so programs raise it to the hard limit when they start.

#include <cstdint>

namespace kestrin {

// Raises the soft RLIMIT_NOFILE to the hard limit (never lowers it). Returns
// the soft limit in force afterwards, or -1 when it cannot be read.
std::int64_t raiseOpenFileLimit();

}  // namespace kestrin
