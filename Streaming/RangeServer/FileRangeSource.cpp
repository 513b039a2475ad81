#include "Streaming/RangeServer/FileRangeSource.h"

#include "Storage/posix_io.h"
#include "Storage/thread_safety.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::error_code posixError(int number) {
    return std::error_code(number > 0 ? number : EIO, std::generic_category());
}

// A POSIX failure as a read's error: internalFailure with the system error's
// text, as KestrinError::bridge gives for any std::exception.
KestrinError systemFailure(std::error_code error) {
    return KestrinError::internalFailure(std::system_error(error).what());
}

// Buffers kept for reuse: one per connection the server admits, so a steady
// stream of chunks allocates nothing.
constexpr std::size_t kPooledBuffers = 4;

}  // namespace

struct FileRangeSource::BufferPool {
    kestrin::Mutex mutex;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free GUARDED_BY(mutex);
};

std::shared_ptr<std::vector<std::uint8_t>> FileRangeSource::takeBuffer(std::size_t length) {
    std::unique_ptr<std::vector<std::uint8_t>> buffer;
    {
        kestrin::MutexLock guard(m_pool->mutex);
        if (!m_pool->free.empty()) {
            buffer = std::move(m_pool->free.back());
            m_pool->free.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<std::vector<std::uint8_t>>();
    // Within the capacity kept from an earlier chunk, only growth is filled.
    buffer->resize(length);
    return std::shared_ptr<std::vector<std::uint8_t>>(
        buffer.release(), [pool = std::weak_ptr<BufferPool>(m_pool)](std::vector<std::uint8_t>* used) {
            std::unique_ptr<std::vector<std::uint8_t>> owned(used);
            if (auto kept = pool.lock()) {
                kestrin::MutexLock guard(kept->mutex);
                if (kept->free.size() < kPooledBuffers) kept->free.push_back(std::move(owned));
            }
        });
}

std::int64_t FileRangeSource::readIfCached(int fd, void* buffer, std::size_t size, std::int64_t offset) {
    iovec part{buffer, size};
    ssize_t n;
    do {
        n = ::preadv2(fd, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::shared_ptr<FileRangeSource> FileRangeSource::open(const std::string& path, std::error_code& error,
                                                       CachedRead cachedRead) {
    error.clear();
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = posixError(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = posixError(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        // open(2) allows a directory read-only; its reads would fail with
        // EISDIR, so refuse it here with that code.
        ::close(fd);
        error = posixError(EISDIR);
        return nullptr;
    }
    return std::shared_ptr<FileRangeSource>(new FileRangeSource(fd, status.st_size, std::move(cachedRead)));
}

FileRangeSource::FileRangeSource(int fd, std::int64_t length, CachedRead cachedRead)
    : m_length(length), m_fd(fd), m_cachedRead(std::move(cachedRead)), m_pool(std::make_shared<BufferPool>()) {
    if (length > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) m_map = map;
    }
}

FileRangeSource::~FileRangeSource() {
    if (m_map) ::munmap(m_map, static_cast<std::size_t>(m_length));
    ::close(m_fd);
}

std::optional<RangeFileRegion> FileRangeSource::residentRegion(std::int64_t offset, std::int64_t length) {
    // Regions end inside the file; a read near its end keeps its short-read rules.
    if (!m_map || offset < 0 || length <= 0 || length > m_length - offset) return std::nullopt;
    static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    const std::int64_t first = offset / page * page;
    const auto pages = static_cast<std::size_t>((offset + length - first + page - 1) / page);
    constexpr std::size_t kMaxPages = 1024;
    if (pages > kMaxPages) return std::nullopt;
    unsigned char resident[kMaxPages];
    if (::mincore(static_cast<char*>(m_map) + first, static_cast<std::size_t>(offset + length - first), resident) != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < pages; ++i)
        if ((resident[i] & 1) == 0) return std::nullopt;
    return RangeFileRegion{shared_from_this(), m_fd, offset};
}

void FileRangeSource::Handle::cancel() {
    int expected = pending;
    m_state.compare_exchange_strong(expected, cancelled);
}

bool FileRangeSource::Handle::begin() {
    int expected = pending;
    return m_state.compare_exchange_strong(expected, running);
}

std::shared_ptr<RangeReadCancellable> FileRangeSource::read(std::int64_t offset, std::int64_t length,
                                                            RangeReadCompletion completion) {
    auto handle = std::make_shared<Handle>();
    if (offset < 0 || length < 0) {
        completion(RangeReadFailure{systemFailure(posixError(EINVAL))});
        return handle;
    }
    const auto size = static_cast<std::size_t>(std::min(length, std::max<std::int64_t>(m_length - offset, 0)));

    // Bytes in the page cache: read them here, never waiting for the disk.
    if (size > 0 && handle->begin()) {
        auto buffer = takeBuffer(size);
        if (m_cachedRead(m_fd, buffer->data(), size, offset) == static_cast<std::int64_t>(size)) {
            completion(RangeBytes(std::move(buffer)));
            return handle;
        }
        // Not all cached (or the kernel cannot tell): the queue reads it.
        handle = std::make_shared<Handle>();
    }

    // The job holds the source, so the descriptor stays open until it ran.
    m_queue.post([self = shared_from_this(), handle, offset, length, completion = std::move(completion)] {
        if (!handle->begin()) return;
        std::shared_ptr<std::vector<std::uint8_t>> buffer;
        try {
            buffer = self->takeBuffer(static_cast<std::size_t>(length));
        } catch (const std::bad_alloc&) {
            completion(RangeReadFailure{systemFailure(posixError(ENOMEM))});
            return;
        }
        // Only the end of the file makes a read come back shorter than asked.
        const std::int64_t done = kestrin::readFullyAt(self->m_fd, buffer->data(), buffer->size(), offset);
        if (done < 0) {
            completion(RangeReadFailure{systemFailure(posixError(errno))});
            return;
        }
        buffer->resize(static_cast<std::size_t>(done));
        completion(RangeBytes(std::move(buffer)));
    });
    return handle;
}

std::shared_ptr<RangeByteReader> FileRangeSource::openReader() {
    return std::make_shared<SourceReader>(shared_from_this());
}
