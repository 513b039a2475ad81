/*
 * Opens a local file or an HTTP resource and serves bounded reads from it through one function.
 * InspectionSource::open() parses the URL and picks the source: a file is opened and measured with
 * fstat, an HTTP resource is probed with one small range request. The reader() function makes the
 * checks common to both, for cancellation, empty ranges and the end of the data, and then calls
 * the source's readRange(). An HTTP source has to be probed before its first read, which open()
 * does before handing it out.
 */
#include "Playback/Containers/InspectionSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Playback/Containers/InspectionURL.h"
#include "Playback/Containers/LoopbackRangeClient.h"
#include "Storage/posix_io.h"

namespace {

InspectionError fileError(const char* operation, int error)
{
    return {InspectionError::Kind::file, error, std::string(operation) + ": " + std::strerror(error)};
}

// Takes over the descriptor, which the destructor closes.
class FileSource final : public InspectionSource {
public:
    FileSource(int descriptor, std::int64_t length, std::stop_token stop)
        : InspectionSource(std::move(stop)), m_descriptor(descriptor), m_length(length) {}
    ~FileSource() override { ::close(m_descriptor); }

    std::optional<std::int64_t> length() const override { return m_length; }

protected:
    Outcome<Bytes> readRange(std::int64_t offset, std::int64_t count) override
    {
        // Never allocate beyond the file; a file that shrank gives a short read.
        const std::int64_t available = std::max<std::int64_t>(0, m_length - offset);
        Bytes bytes(static_cast<std::size_t>(std::min(count, available)));
        const std::int64_t done = kestrin::readFullyAt(m_descriptor, bytes.data(), bytes.size(), offset);
        if (done < 0) return fileError("read", errno);
        bytes.resize(static_cast<std::size_t>(done));
        return bytes;
    }

private:
    int m_descriptor;
    std::int64_t m_length;
};

class HttpSource final : public InspectionSource {
public:
    HttpSource(InspectionURL url, const LoopbackSession& session, std::stop_token stop)
        : InspectionSource(std::move(stop)), m_client(std::move(url), session) {}

    // Fills m_length and m_probe from one request for bytes 0 to 11; the length stays empty when
    // the answer names no total.
    Outcome<bool> probe()
    {
        auto first = m_client.fetch(0, 12, m_stop);
        if (!first) return first.error();
        m_length = completeLength(first->contentRange);
        m_probe = std::move(first->body);
        return true;
    }

    std::optional<std::int64_t> length() const override { return m_length; }

protected:
    Outcome<Bytes> readRange(std::int64_t offset, std::int64_t count) override
    {
        // With 12 probe bytes held, a read of 8 at offset 0 is copied from them, while 16 at
        // offset 0 or 4 at offset 4 goes to the server.
        if (offset == 0 && count <= std::int64_t(m_probe.size()))
            return Bytes(m_probe.begin(), m_probe.begin() + count);
        auto answer = m_client.fetch(offset, count, m_stop);
        if (!answer) return answer.error();
        return std::move(answer->body);
    }

private:
    LoopbackRangeClient m_client;
    Bytes m_probe;
    std::optional<std::int64_t> m_length;
};

} // namespace

RangeReader InspectionSource::reader()
{
    return [this](std::int64_t offset, std::int64_t count) -> Outcome<Bytes> {
        if (m_stop.stop_requested()) return InspectionError::cancellation();
        // Nothing to fetch: no bytes asked, or none left at the offset. Asking
        // the server would only earn a 416 and fail the whole inspection.
        const auto total = length();
        if (count <= 0 || offset < 0 || (total && offset >= *total)) return Bytes();
        // With a total of 100, a read of 16 at offset 96 becomes a read of 4. Without a total the
        // count goes out as asked.
        if (total) count = std::min(count, *total - offset);
        return readRange(offset, count);
    };
}

Outcome<std::unique_ptr<InspectionSource>> InspectionSource::open(const std::string& text,
                                                                  const LoopbackSession& session,
                                                                  std::stop_token stop)
{
    if (stop.stop_requested()) return InspectionError::cancellation();
    auto url = InspectionURL::parse(text);
    if (!url) return InspectionError{InspectionError::Kind::badURL, 0, "unsupported URL"};
    if (url->scheme == InspectionURL::Scheme::file) {
        const int descriptor = ::open(url->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return fileError("open", errno);
        struct stat info{};
        if (::fstat(descriptor, &info) != 0) {
            // close() may change errno, so the cause of the fstat failure is kept first.
            const int error = errno;
            ::close(descriptor);
            return fileError("stat", error);
        }
        // Only a regular file has an st_size that stands for its content; a directory or a pipe is
        // refused as EINVAL.
        if (!S_ISREG(info.st_mode)) {
            ::close(descriptor);
            return fileError("open", EINVAL);
        }
        return std::unique_ptr<InspectionSource>(new FileSource(descriptor, info.st_size, std::move(stop)));
    }
    auto source = std::make_unique<HttpSource>(std::move(*url), session, std::move(stop));
    auto probed = source->probe();
    if (!probed) return probed.error();
    return std::unique_ptr<InspectionSource>(std::move(source));
}
