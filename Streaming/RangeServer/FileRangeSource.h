#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Streaming/RangeServer/RangeByteSource.h"
#include "Streaming/RangeServer/SerialQueue.h"

// A plain local file as a byte source. A read whose bytes are all in the page
// cache is done at once, on the calling thread and without waiting for the
// disk (preadv2 with RWF_NOWAIT), and completes before read() returns; every
// other read runs on the source's own queue "kestrin.range.file-source", one
// at a time in the order they were started, and completes there. So a
// caller's thread never blocks on the disk, and a cached chunk costs no
// thread hop. Usable from any thread. The descriptor stays open for the
// source's whole life. Delivered buffers are recycled (a few are kept), so a
// chunk costs no allocation. Cached bytes are also offered as file regions,
// which the server sends without copying them (the file is mapped only to
// ask the kernel which pages are in memory; nothing is read through it).
class FileRangeSource final : public RangeByteSource, public std::enable_shared_from_this<FileRangeSource> {
public:
    // How a read asks for bytes without waiting for the disk: reads into
    // `buffer` what the page cache holds of `size` bytes at `offset` and
    // returns the count (or -1); anything short of `size` sends the read to
    // the queue. readIfCached (preadv2 with RWF_NOWAIT) unless a test decides.
    using CachedRead = std::function<std::int64_t(int fd, void* buffer, std::size_t size, std::int64_t offset)>;
    static std::int64_t readIfCached(int fd, void* buffer, std::size_t size, std::int64_t offset);

    // Opens `path` read-only. On failure returns null and sets `error` to the
    // POSIX error (generic category; EIO when errno is not set).
    static std::shared_ptr<FileRangeSource> open(const std::string& path, std::error_code& error,
                                                 CachedRead cachedRead = &FileRangeSource::readIfCached);
    ~FileRangeSource() override;

    std::int64_t length() const override { return m_length; }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override;
    std::shared_ptr<RangeByteReader> openReader() override;
    std::optional<RangeFileRegion> residentRegion(std::int64_t offset, std::int64_t length) override;

    // The handle of one queued read: cancel() before the read started means
    // it never runs and its completion is never called; a running read
    // completes normally.
    class Handle final : public RangeReadCancellable {
    public:
        void cancel() override;
        // Moves pending -> running; false when the read was cancelled.
        bool begin();

    private:
        enum State : int { pending, running, cancelled };
        std::atomic<int> m_state{pending};
    };

    struct BufferPool;

private:
    FileRangeSource(int fd, std::int64_t length, CachedRead cachedRead);
    // A buffer of `length` bytes (contents unspecified) that returns to the
    // pool when the last holder of the delivered bytes lets it go.
    std::shared_ptr<std::vector<std::uint8_t>> takeBuffer(std::size_t length);

    const std::int64_t m_length;
    const int m_fd;
    const CachedRead m_cachedRead;
    void* m_map = nullptr;  // the whole file, PROT_READ; null when it cannot be mapped
    const std::shared_ptr<BufferPool> m_pool;
    SerialQueue m_queue{"kestrin.range.file-source"};
};
