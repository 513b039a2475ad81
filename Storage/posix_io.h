#pragma once

// Whole reads and writes on a descriptor. A signal may interrupt a call
// (EINTR) and the kernel may move fewer bytes than asked; these loops retry
// and continue, so a caller sees either every byte, the end of the file, or
// the error that stopped the transfer. Header-only, so any layer can use it
// without linking the piece store.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kestrin {

namespace posix_io_detail {

// Calls `step(done)`, one read(2)- or write(2)-like call for the bytes from
// `done` on, until `length` bytes moved; EINTR is retried. Stops early when a
// call moves nothing. Returns the bytes moved, or -1 with errno set.
template <typename Step>
std::int64_t transferFully(std::size_t length, Step step)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

// A whole write's outcome as 0 or an errno (EIO when the kernel accepted no
// byte).
inline int writeResult(std::int64_t done, std::size_t length)
{
    if (done < 0)
        return errno;
    return static_cast<std::size_t>(done) < length ? EIO : 0;
}

}  // namespace posix_io_detail

// Reads up to `length` bytes at `offset` into `dest`. Returns the count read
// (less than `length` only at the end of the file), or -1 with errno set.
inline std::int64_t readFullyAt(int fd, void* dest, std::size_t length, std::int64_t offset)
{
    auto* out = static_cast<char*>(dest);
    return posix_io_detail::transferFully(length, [&](std::size_t done) {
        return ::pread(fd, out + done, length - done, static_cast<off_t>(offset + std::int64_t(done)));
    });
}

// Reads up to `length` bytes from the descriptor's position, as readFullyAt.
inline std::int64_t readFully(int fd, void* dest, std::size_t length)
{
    auto* out = static_cast<char*>(dest);
    return posix_io_detail::transferFully(length,
                                          [&](std::size_t done) { return ::read(fd, out + done, length - done); });
}

// Writes all `length` bytes at `offset`. Returns 0, or the errno of the
// failure (EIO when the kernel accepts no byte).
inline int writeAllAt(int fd, const void* data, std::size_t length, std::int64_t offset)
{
    const auto* in = static_cast<const char*>(data);
    return posix_io_detail::writeResult(posix_io_detail::transferFully(length, [&](std::size_t done) {
        return ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset + std::int64_t(done)));
    }), length);
}

// Writes all `length` bytes at the descriptor's position, as writeAllAt.
inline int writeAll(int fd, const void* data, std::size_t length)
{
    const auto* in = static_cast<const char*>(data);
    return posix_io_detail::writeResult(
        posix_io_detail::transferFully(length, [&](std::size_t done) { return ::write(fd, in + done, length - done); }),
        length);
}

}  // namespace kestrin
