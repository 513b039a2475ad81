/*
 * Supplies both ends of a range server test: the bytes the server reads and the client that asks
 * for them. A read on the source first passes the gate, then takes its number, which decides
 * whether it fails or falls short, and its completion is either held or posted to the source's
 * queue. The client keeps received bytes in one buffer across calls, so answers that arrive
 * together are split correctly. Socket timeouts and attempt limits bound the waits, so a stuck
 * server makes a test fail instead of hang.
 */
#include "range_server_test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rstest {

// Each run of 26 bytes holds every letter once, because 7 and 26 share no factor, and i / 26
// shifts the next run by one letter. Index 0 gives 'a', 1 gives 'h' and 26 gives 'b'. The pattern
// repeats only after 676 bytes, so data served from a wrong offset shows up unless it is off by a
// multiple of that.
std::string patternBytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return out;
}

namespace {

// Whether any page of the open file is in the page cache; true when it
// cannot be told.
bool anyPageResident(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return true;
    // An empty file has no pages, and mmap refuses a length of zero, which would otherwise be
    // reported as resident.
    if (info.st_size == 0) return false;
    const auto length = static_cast<std::size_t>(info.st_size);
    // Mapping alone loads nothing. The bytes are never touched through the map, so the check does
    // not itself bring pages into the cache.
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return true;
    const long page = ::sysconf(_SC_PAGESIZE);
    // One entry per page, rounded up: with 4096-byte pages a file of 4097 bytes needs two.
    std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    const bool known = ::mincore(map, length, resident.data()) == 0;
    ::munmap(map, length);
    // Only the lowest bit of an entry is defined. If mincore failed, the entries are still zero
    // and would look evicted, so that case counts as resident.
    return !known || std::any_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
}

}  // namespace

// Dropping pages is only advice to the kernel, so each attempt is followed by a look at what is
// really left, and that look decides the result.
bool evictFromPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fdatasync(fd);
    // The kernel skips pages it cannot drop at that moment (still queued on
    // another CPU's LRU list, or under write-back on a busy machine): try
    // again until none is left, for at most about five seconds.
    bool evicted = false;
    for (int attempt = 0; attempt < 250 && !evicted; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        evicted = !anyPageResident(fd);
    }
    ::close(fd);
    return evicted;
}

namespace {

// Cancelling only counts the call. The completion of the read is still delivered, so the receiver
// has to cope with a result that arrives after its cancel.
class MemoryRead final : public RangeReadCancellable {
public:
    explicit MemoryRead(std::shared_ptr<MemorySource> source) : m_source(std::move(source)) {}
    void cancel() override { ++m_source->cancels; }

private:
    std::shared_ptr<MemorySource> m_source;
};

}  // namespace

// Forwards to the shared source, so read numbers and faults run across all readers together. It
// stays outside the unnamed namespace because the header names this class as a friend.
class MemoryReader final : public RangeByteReader {
public:
    explicit MemoryReader(std::shared_ptr<MemorySource> source) : m_source(std::move(source)) {
        ++m_source->readersOpened;
    }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override {
        return m_source->read(offset, length, std::move(completion));
    }
    void close() override {
        // The exchange lets only the first close() count, even when two threads call it.
        // Destroying a reader does not count as closing it.
        if (!m_closed.exchange(true)) ++m_source->readersClosed;
    }

private:
    std::shared_ptr<MemorySource> m_source;
    std::atomic<bool> m_closed{false};
};

std::shared_ptr<RangeReadCancellable> MemorySource::read(std::int64_t offset, std::int64_t length,
                                                         RangeReadCompletion completion) {
    if (gate) {
        std::unique_lock<std::mutex> guard(m_mutex);
        blocked = true;
        // The wait gives up the mutex, which lets openGate() take it. After 10 s the read goes on
        // even if the gate is still set.
        m_gateOpened.wait_for(guard, std::chrono::seconds(10), [this] { return !gate; });
        blocked = false;
    }
    // Numbers are taken after the gate, from 0, and failed reads use one up too.
    const int number = reads++;
    RangeReadResult result;
    if (number == failRead) {
        result = RangeReadFailure{KestrinError::storage(3, "disk went away")};
    } else {
        // Clamps to the data: on 1000 bytes, a read of 50 at 990 gives 10, and one starting past
        // the end gives an empty result, not a failure.
        const auto begin = static_cast<std::size_t>(std::min<std::int64_t>(offset, this->length()));
        std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(length, this->length() - begin));
        if (number == shortRead) count = std::min<std::size_t>(count, 10);
        result = RangeBytes(std::make_shared<std::vector<std::uint8_t>>(data.begin() + begin,
                                                                        data.begin() + begin + count));
    }
    // The completion never runs inside read(); it goes through the queue, now or after release().
    auto deliver = [completion = std::move(completion), result = std::move(result)] { completion(result); };
    if (hold) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_held.push_back(std::move(deliver));
    } else {
        m_queue.post(std::move(deliver));
    }
    return std::make_shared<MemoryRead>(shared_from_this());
}

std::shared_ptr<RangeByteReader> MemorySource::openReader() {
    return std::make_shared<MemoryReader>(shared_from_this());
}

// Posts the held completions in the order of their reads. It leaves `hold` as it is, so clear that
// first if later reads should pass; clearing it alone delivers nothing already held.
void MemorySource::release() {
    std::deque<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        held.swap(m_held);
    }
    for (auto& job : held) m_queue.post(std::move(job));
}

void MemorySource::openGate() {
    {
        // The flag changes under the mutex although it is atomic. Otherwise a reader that had just
        // tested it, but was not yet asleep, could miss the notification.
        std::lock_guard<std::mutex> guard(m_mutex);
        gate = false;
    }
    m_gateOpened.notify_all();
}

int MemorySource::heldCount() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_held.size());
}

// A failed socket or connect leaves m_fd at -1, which connected() reports; nothing is thrown.
Client::Client(std::uint16_t port, std::chrono::milliseconds timeout, int receiveBuffer) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    // TCP settles its window scaling during the handshake, so a small buffer has to be in place
    // before connect.
    if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval tv{};
    // Splits the timeout into seconds and microseconds: 2500 ms becomes 2 and 500000. Zero would
    // mean no timeout at all.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Client::~Client() {
    close();
}

bool Client::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error, where SIGPIPE would end the test program.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Client::fill() {
    char chunk[65536];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    m_pending.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Takes exactly one response from the buffer and leaves what follows for the next call, which is
// what makes pipelined requests testable.
std::optional<Response> Client::readResponse(bool headRequest) {
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    Response response;
    response.head = m_pending.substr(0, end + 4);
    m_pending.erase(0, end + 4);
    std::sscanf(response.head.c_str(), "HTTP/1.1 %d", &response.status);
    std::size_t lineStart = response.head.find("\r\n") + 2;
    // `end` is where the line break of the last header starts, so the position after that header
    // is end + 2 and stops the loop. A head with only a status line skips it altogether.
    while (lineStart < end) {
        const std::size_t lineEnd = response.head.find("\r\n", lineStart);
        const std::string line = response.head.substr(lineStart, lineEnd - lineStart);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it. A repeated header keeps its last value.
        response.headers[name] = line.substr(colon + 2);
        lineStart = lineEnd + 2;
    }
    std::size_t length = 0;
    if (!headRequest && response.headers.count("content-length")) {
        length = std::stoull(response.headers["content-length"]);
    }
    while (m_pending.size() < length) {
        if (!fill()) return std::nullopt;
    }
    response.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return response;
}

std::string Client::readToEnd(bool* closed) {
    bool ended = false;
    for (int i = 0; i < 100000; ++i) {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // A timeout shows as EAGAIN or EWOULDBLOCK and means the connection is still open. Zero is
        // an orderly close, and other errors, such as a reset, count as closed too.
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    if (closed) *closed = ended;
    std::string out;
    out.swap(m_pending);
    return out;
}

bool Client::waitClosed() {
    bool closed = false;
    readToEnd(&closed);
    return closed;
}

void Client::shutdownSend() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_WR);
}

void Client::close(bool reset) {
    if (m_fd < 0) return;
    if (reset) {
        // Lingering switched on with zero seconds makes close() drop unsent data and send an RST
        // in place of a FIN.
        linger option{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    ::close(m_fd);
    // Makes a second close(), such as the destructor's, do nothing; the descriptor number may
    // belong to another socket by then.
    m_fd = -1;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < 100000; ++i) {
        // Tested before the deadline, so the condition is evaluated at least once even with a
        // limit of zero.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string mediaPath(RangeServer& server) {
    const std::string url = server.url();
    // The search starts behind the scheme's own slashes, so the first one found begins the path.
    return url.substr(url.find('/', std::strlen("http://")));
}

std::string get(const std::string& path, const std::string& extra, const std::string& method) {
    // Each header in `extra` must bring its own line break; the final one here adds the blank line
    // that ends the head.
    return method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

nlohmann::json logEntry(const nlohmann::json& log, const char* list, std::int64_t id) {
    for (const auto& entry : log.at(list)) {
        if (entry.at("id") == id) return entry;
    }
    return nullptr;
}

}  // namespace rstest
