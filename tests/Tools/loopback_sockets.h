// Plain sockets on 127.0.0.1 for the kestrin-link tests: a patterned byte
// stream to send and check, and targets that serve or hold the connections
// the relay makes.
//
// Header-only; POSIX. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrin::test::loopback {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The byte at offset i of every stream the tests send.
inline char patternAt(std::int64_t i)
{
    return static_cast<char>(i % 251);
}

// A blocking socket connected to 127.0.0.1:port, -1 on failure.
inline int connectTo(int port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    int const one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool sendAll(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends `size` bytes of the pattern from its offset `from`, in 64 KiB writes.
inline bool sendPattern(int fd, std::int64_t size, std::int64_t from = 0)
{
    std::vector<char> chunk(65536);
    for (std::int64_t at = 0; at < size;) {
        std::size_t const n = static_cast<std::size_t>(std::min<std::int64_t>(chunk.size(), size - at));
        for (std::size_t i = 0; i < n; ++i) chunk[i] = patternAt(from + at + static_cast<std::int64_t>(i));
        if (!sendAll(fd, chunk.data(), n)) return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

// What a receiver saw of one stream.
struct Received {
    std::int64_t bytes = 0;
    bool patternKept = true;  // every byte the pattern's
    bool ended = false;       // the sender's end (EOF) arrived
    Clock::time_point first{};
    Clock::time_point last{};
};

// Reads the pattern from its offset `from` until `want` bytes came, the
// sender's end, an error or the bound.
inline Received receive(int fd, std::int64_t want, Clock::duration bound, std::int64_t from = 0)
{
    Received r;
    auto const deadline = Clock::now() + bound;
    std::vector<char> buffer(1 << 20);
    while (r.bytes < want && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) continue;
        std::size_t const room = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), want - r.bytes));
        ssize_t const n = ::recv(fd, buffer.data(), room, 0);
        if (n <= 0) {
            r.ended = n == 0;
            break;
        }
        Clock::time_point const now = Clock::now();
        if (r.bytes == 0) r.first = now;
        r.last = now;
        for (ssize_t i = 0; i < n && r.patternKept; ++i)
            r.patternKept = buffer[static_cast<std::size_t>(i)] == patternAt(from + r.bytes + i);
        r.bytes += n;
    }
    return r;
}

inline Received receiveToEnd(int fd, Clock::duration bound)
{
    return receive(fd, std::numeric_limits<std::int64_t>::max(), bound);
}

// The target the link relays to: a listening socket on 127.0.0.1 whose
// accepted connections each run `serve` on a thread of their own.
class Target {
public:
    // receiveBuffer: SO_RCVBUF of the accepted sockets (0: the system's).
    explicit Target(std::function<void(int)> serve, int receiveBuffer = 0) : m_serve(std::move(serve))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 16) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] {
            while (!m_stopping) {
                pollfd entry{m_listener, POLLIN, 0};
                if (::poll(&entry, 1, 50) != 1) continue;
                int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                int const one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard lock(m_lock);
                m_workers.emplace_back([this, fd] {
                    m_serve(fd);
                    ::close(fd);
                });
            }
        });
    }
    ~Target()
    {
        m_stopping = true;
        m_acceptor.join();
        std::lock_guard lock(m_lock);
        for (std::thread& worker : m_workers) worker.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    std::function<void(int)> m_serve;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::vector<std::thread> m_workers;  // guarded by m_lock
    std::thread m_acceptor;
};

// A target whose connections the test drives itself: each accepted socket
// is handed over by next() and stays open until the target is destroyed.
class HeldTarget {
public:
    HeldTarget() : m_target([this](int fd) { hold(fd); }) {}
    ~HeldTarget()
    {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    HeldTarget(HeldTarget const&) = delete;
    HeldTarget& operator=(HeldTarget const&) = delete;

    int port() const { return m_target.port(); }
    // The next accepted socket, -1 when none comes within the bound.
    int next(Clock::duration bound)
    {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, bound, [this] { return !m_waiting.empty(); })) return -1;
        int const fd = m_waiting.front();
        m_waiting.pop_front();
        return fd;
    }
    // Connections accepted so far.
    int accepted()
    {
        std::lock_guard lock(m_lock);
        return m_accepted;
    }

private:
    void hold(int fd)
    {
        std::unique_lock lock(m_lock);
        m_waiting.push_back(fd);
        ++m_accepted;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::minutes(5), [this] { return m_released; });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<int> m_waiting;  // guarded by m_lock
    int m_accepted = 0;         // guarded by m_lock
    bool m_released = false;    // guarded by m_lock
    Target m_target;            // last: its threads use the members above
};

}  // namespace kestrin::test::loopback
