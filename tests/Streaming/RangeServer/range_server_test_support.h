#pragma once

// Test support for the range server: an in-memory byte source with
// injectable faults and a blocking loopback HTTP client with bounded waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Streaming/RangeServer/RangeByteSource.h"
#include "Streaming/RangeServer/RangeServer.h"
#include "Streaming/RangeServer/SerialQueue.h"

namespace rstest {

// Bytes 0..n-1 of a fixed pattern.
std::string patternBytes(std::size_t n);

// Drops a file's pages from the page cache (synced first, so they are
// clean) and checks that none is left; false when the file cannot be opened
// or some page stayed cached.
bool evictFromPageCache(const std::string& path);

// An in-memory source. Completions run on the source's own thread, like an
// engine's. Faults: a failing read, a short read, and holding completions
// until released.
class MemorySource final : public RangeByteSource, public std::enable_shared_from_this<MemorySource> {
public:
    explicit MemorySource(std::string data) : data(std::move(data)) {}

    std::int64_t length() const override { return static_cast<std::int64_t>(data.size()); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override;
    std::shared_ptr<RangeByteReader> openReader() override;

    // The read with this 0-based number fails (with a KestrinError::storage).
    std::atomic<int> failRead{-1};
    // The read with this number delivers only 10 bytes.
    std::atomic<int> shortRead{-1};
    // While set, completions wait in `held` until release().
    std::atomic<bool> hold{false};
    void release();
    int heldCount();
    // While set, read() itself blocks its caller (the server queue) until
    // openGate(), at most 10 s; `blocked` tells that a read is waiting there.
    std::atomic<bool> gate{false};
    std::atomic<bool> blocked{false};
    void openGate();

    std::atomic<int> reads{0};
    std::atomic<int> readersOpened{0};
    std::atomic<int> readersClosed{0};
    std::atomic<int> cancels{0};

    const std::string data;

private:
    friend class MemoryReader;
    std::mutex m_mutex;
    std::condition_variable m_gateOpened;
    std::deque<std::function<void()>> m_held;
    SerialQueue m_queue{"test.source"};
};

struct Response {
    int status = 0;
    std::string head;  // status line and headers, with the blank line
    std::string body;
    std::map<std::string, std::string> headers;  // names lower-cased
};

// A blocking client on 127.0.0.1; every receive gives up after `timeout`.
class Client {
public:
    // `receiveBuffer` (bytes, 0: the system's) is set before connecting.
    explicit Client(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                    int receiveBuffer = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(std::string_view bytes);
    // One response: its head and, unless `headRequest`, Content-Length body
    // bytes. Nothing when the connection ended or timed out first.
    std::optional<Response> readResponse(bool headRequest = false);
    // Everything until the server closes (or the timeout); `closed` tells which.
    std::string readToEnd(bool* closed = nullptr);
    // True when the server closed the connection (EOF or reset) within the timeout.
    bool waitClosed();
    // Closes the socket (an RST when `reset`, or when unread data is left).
    void close(bool reset = false);
    // Ends our stream with a FIN; the socket stays open for reading.
    void shutdownSend();

private:
    bool fill();
    int m_fd = -1;
    std::string m_pending;
};

// Polls `condition` every 5 ms, at most `limit`; true when it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The request path "/<token>/media" of a started server.
std::string mediaPath(RangeServer& server);

// "GET <path> HTTP/1.1\r\nHost: x\r\n<extra>\r\n"
std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET");

// Finds a record of the exported log by id; null json when absent.
nlohmann::json logEntry(const nlohmann::json& log, const char* list, std::int64_t id);

}  // namespace rstest
