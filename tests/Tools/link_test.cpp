// kestrin-link through real sockets on 127.0.0.1, against a target server in
// the test: the round trip and the rate in each direction come out as asked
// (within 10 %), the connections of one link share its rate, a receiver that
// stops reading stops the sender (and every byte arrives once it reads
// again), half-close passes through, a refused target closes the accepted
// connection and SIGTERM ends the relay.
#include "support/link_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kestrin::test::LinkProcess;
using kestrin::test::LinkShape;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The byte at offset i of every stream the tests send.
char patternAt(std::int64_t i)
{
    return static_cast<char>(i % 251);
}

// A blocking socket connected to 127.0.0.1:port, -1 on failure.
int connectTo(int port)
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

bool sendAll(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends `size` bytes of the pattern in 64 KiB writes.
bool sendPattern(int fd, std::int64_t size)
{
    std::vector<char> chunk(65536);
    for (std::int64_t at = 0; at < size;) {
        std::size_t const n = static_cast<std::size_t>(std::min<std::int64_t>(chunk.size(), size - at));
        for (std::size_t i = 0; i < n; ++i) chunk[i] = patternAt(at + static_cast<std::int64_t>(i));
        if (!sendAll(fd, chunk.data(), n)) return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

// What a receiver saw of one stream, read to its end (or to the deadline).
struct Received {
    std::int64_t bytes = 0;
    bool patternKept = true;  // every byte the pattern's
    bool ended = false;       // the sender's end (EOF) arrived
    Clock::time_point first{};
    Clock::time_point last{};
};

Received receiveToEnd(int fd, Clock::duration bound)
{
    Received r;
    auto const deadline = Clock::now() + bound;
    std::vector<char> buffer(1 << 20);
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) continue;
        ssize_t const n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            r.ended = n == 0;
            break;
        }
        Clock::time_point const now = Clock::now();
        if (r.bytes == 0) r.first = now;
        r.last = now;
        for (ssize_t i = 0; i < n && r.patternKept; ++i)
            r.patternKept = buffer[static_cast<std::size_t>(i)] == patternAt(r.bytes + i);
        r.bytes += n;
    }
    return r;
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

// Echoes every byte back; passes the end on.
void echo(int fd)
{
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 30000) != 1) return;
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !sendAll(fd, buffer, static_cast<std::size_t>(n))) break;
    }
    ::shutdown(fd, SHUT_WR);
}

// The median of `count` one-byte round trips on fd, in ms.
double roundTripMs(int fd, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        char byte = 'x';
        Clock::time_point const sent = Clock::now();
        if (!sendAll(fd, &byte, 1) || ::recv(fd, &byte, 1, 0) != 1) return -1;
        times.push_back(secondsSince(sent, Clock::now()) * 1000);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Shape {
    char const* name;
    std::int64_t rttMs;
    std::int64_t rate;
    std::int64_t bytes;  // sent each way: two seconds' worth
};

std::string shapeName(::testing::TestParamInfo<Shape> const& info) { return info.param.name; }

class LinkShapes : public ::testing::TestWithParam<Shape> {};

// The round trip of a one-byte echo is the link's; each direction carries
// `bytes` in bytes / rate from first to last byte, every byte in order, and
// the end of the stream follows the last byte.
TEST_P(LinkShapes, RoundTripAndRateInBothDirections)
{
    Shape const shape = GetParam();
    Target echoing(echo);
    std::promise<Received> upSeen;
    Target sink([&](int fd) { upSeen.set_value(receiveToEnd(fd, 30s)); });
    Target source([&](int fd) {
        sendPattern(fd, shape.bytes);
        ::shutdown(fd, SHUT_WR);
        char byte;
        ::recv(fd, &byte, 1, 0);  // until the client closes
    });
    LinkProcess links({{echoing.port(), shape.rttMs, shape.rate},
                       {sink.port(), shape.rttMs, shape.rate},
                       {source.port(), shape.rttMs, shape.rate}});
    ASSERT_TRUE(links.running()) << links.error();

    int const probe = connectTo(links.port(0));
    ASSERT_GE(probe, 0);
    double const rtt = roundTripMs(probe, 7);
    ::close(probe);
    std::printf("[ link     ] %s: round trip %.1f ms (asked %lld)\n", shape.name, rtt,
                static_cast<long long>(shape.rttMs));
    EXPECT_NEAR(rtt, static_cast<double>(shape.rttMs), 0.1 * static_cast<double>(shape.rttMs));

    double const expected = static_cast<double>(shape.bytes) / static_cast<double>(shape.rate);
    int const uploader = connectTo(links.port(1));
    ASSERT_GE(uploader, 0);
    ASSERT_TRUE(sendPattern(uploader, shape.bytes));
    ::shutdown(uploader, SHUT_WR);
    char byte;
    EXPECT_EQ(::recv(uploader, &byte, 1, 0), 0);  // the sink's end, after it read ours
    ::close(uploader);
    std::future<Received> upResult = upSeen.get_future();
    ASSERT_EQ(upResult.wait_for(30s), std::future_status::ready);
    Received const up = upResult.get();
    EXPECT_TRUE(up.ended);
    EXPECT_TRUE(up.patternKept);
    EXPECT_EQ(up.bytes, shape.bytes);
    double const upSeconds = secondsSince(up.first, up.last);

    int const downloader = connectTo(links.port(2));
    ASSERT_GE(downloader, 0);
    Received const down = receiveToEnd(downloader, 30s);
    ::close(downloader);
    EXPECT_TRUE(down.ended);
    EXPECT_TRUE(down.patternKept);
    EXPECT_EQ(down.bytes, shape.bytes);
    double const downSeconds = secondsSince(down.first, down.last);

    std::printf("[ link     ] %s: %lld bytes up in %.3f s, down in %.3f s (asked %.3f s)\n", shape.name,
                static_cast<long long>(shape.bytes), upSeconds, downSeconds, expected);
    EXPECT_NEAR(upSeconds, expected, 0.1 * expected);
    EXPECT_NEAR(downSeconds, expected, 0.1 * expected);
    EXPECT_EQ(links.stop(), 0);
    // The relay's own report at its end: 7 bytes each way on the echo link.
    std::vector<kestrin::test::LinkTraffic> const traffic = links.traffic();
    ASSERT_EQ(traffic.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(traffic[i].port, links.port(i));
        EXPECT_EQ(traffic[i].connections, 1);
    }
    EXPECT_EQ(traffic[0].up, 7);
    EXPECT_EQ(traffic[0].down, 7);
    EXPECT_EQ(traffic[1].up, shape.bytes);
    EXPECT_EQ(traffic[2].down, shape.bytes);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LinkShapes,
                         ::testing::Values(Shape{"far_2MBps", 100, 2'000'000, 4'000'000},
                                           Shape{"near_8MBps", 20, 8'000'000, 16'000'000},
                                           Shape{"farthest_1MBps", 200, 1'000'000, 2'000'000}),
                         shapeName);

// Two connections of one link share its rate, as on one physical link: two
// uploads of 2 MB at once take as long as one of 4 MB.
TEST(Link, ConnectionsOfOneLinkShareItsRate)
{
    constexpr std::int64_t kRate = 2'000'000;
    constexpr std::int64_t kEach = 2'000'000;
    std::mutex lock;
    std::vector<Received> seen;
    Target sink([&](int fd) {
        Received const r = receiveToEnd(fd, 30s);
        std::lock_guard guard(lock);
        seen.push_back(r);
    });
    LinkProcess links({{sink.port(), 40, kRate}});
    ASSERT_TRUE(links.running()) << links.error();
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i)
        senders.emplace_back([&] {
            int const fd = connectTo(links.port(0));
            if (fd < 0) return;
            sendPattern(fd, kEach);
            ::shutdown(fd, SHUT_WR);
            char byte;
            ::recv(fd, &byte, 1, 0);
            ::close(fd);
        });
    for (std::thread& sender : senders) sender.join();
    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 2u);
    Clock::time_point first = Clock::time_point::max();
    Clock::time_point last{};
    for (Received const& r : seen) {
        EXPECT_EQ(r.bytes, kEach);
        EXPECT_TRUE(r.patternKept);
        first = std::min(first, r.first);
        last = std::max(last, r.last);
    }
    double const seconds = secondsSince(first, last);
    double const expected = 2.0 * kEach / kRate;
    std::printf("[ link     ] two connections, %lld bytes each: %.3f s (asked %.3f s)\n",
                static_cast<long long>(kEach), seconds, expected);
    EXPECT_NEAR(seconds, expected, 0.1 * expected);
}

// The third figure of /proc/sys/net/ipv4/<name> (the largest buffer the
// kernel grows a socket's to), 0 when it cannot be read.
std::int64_t largestSocketBuffer(char const* name)
{
    std::ifstream in(std::string("/proc/sys/net/ipv4/") + name);
    std::int64_t least = 0, initial = 0, largest = 0;
    in >> least >> initial >> largest;
    return largest;
}

// A receiver that does not read stops the sender once the relay holds its
// bound (rate x (half the round trip + 250 ms)) and the sockets' buffers are
// full; when it reads again, every byte sent arrives, in order.
TEST(Link, AReceiverThatStopsReadingStopsTheSender)
{
    constexpr std::int64_t kRate = 2'000'000;
    constexpr std::int64_t kRttMs = 100;
    constexpr int kSmallBuffer = 65536;
    std::atomic<bool> mayRead{false};
    std::promise<Received> seen;
    Target late(
        [&](int fd) {
            for (auto const until = Clock::now() + 60s; !mayRead && Clock::now() < until;)
                std::this_thread::sleep_for(10ms);
            seen.set_value(receiveToEnd(fd, 60s));
        },
        kSmallBuffer);
    LinkProcess links({{late.port(), kRttMs, kRate}});
    ASSERT_TRUE(links.running()) << links.error();

    int const fd = connectTo(links.port(0));
    ASSERT_GE(fd, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Writes until none completes for a second (at most 20 s).
    std::int64_t sent = 0;
    std::vector<char> chunk(65536);
    Clock::time_point lastProgress = Clock::now();
    auto const deadline = Clock::now() + 20s;
    bool stalled = false;
    while (Clock::now() < deadline) {
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternAt(sent + static_cast<std::int64_t>(i));
        ssize_t const n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            lastProgress = Clock::now();
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
        if (Clock::now() - lastProgress > 1s) {
            stalled = true;
            break;
        }
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, 50);
    }
    // What the relay may hold, and what the four kernel buffers between the
    // sender and the receiver may (the kernel doubles a SO_*BUF it is given).
    std::int64_t const relayBound = kRate * (kRttMs / 2 + 250) / 1000;
    std::int64_t const kernelBound =
        4 * kSmallBuffer + largestSocketBuffer("tcp_rmem") + largestSocketBuffer("tcp_wmem");
    std::printf("[ link     ] the sender stopped after %lld bytes (relay bound %lld, kernel buffers up to %lld)\n",
                static_cast<long long>(sent), static_cast<long long>(relayBound), static_cast<long long>(kernelBound));
    EXPECT_TRUE(stalled) << "writes kept completing for 20 s: " << sent << " bytes";
    EXPECT_LE(sent, relayBound + kernelBound);

    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::shutdown(fd, SHUT_WR);
    mayRead = true;
    char byte;
    ::recv(fd, &byte, 1, 0);  // the receiver's end, once it read everything
    ::close(fd);
    std::future<Received> result = seen.get_future();
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    Received const received = result.get();
    links.stop();
    EXPECT_TRUE(received.ended);
    EXPECT_TRUE(received.patternKept);
    EXPECT_EQ(received.bytes, sent);
}

// A connection whose target refuses is closed: the client reads its end.
TEST(Link, ARefusedTargetClosesTheAcceptedConnection)
{
    int const closedPort = [] {
        Target gone([](int) {});
        return gone.port();
    }();
    LinkProcess links({{closedPort, 20, 1'000'000}});
    ASSERT_TRUE(links.running()) << links.error();
    int const fd = connectTo(links.port(0));
    ASSERT_GE(fd, 0);
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    EXPECT_EQ(links.stop(), 0);
}

// --help prints the usage; a link that is not PORT:RTT:RATE, or one out of
// range, is refused with status 2.
TEST(Link, Arguments)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    for (Case const& c : std::vector<Case>{{{"--help"}, 0},
                                           {{}, 2},
                                           {{"--link", "80:20"}, 2},
                                           {{"--link", "80:20:x"}, 2},
                                           {{"--link", "0:20:1000000"}, 2},
                                           {{"--link", "80:-5:1000000"}, 2},
                                           {{"--link", "80:20:10"}, 2},
                                           {{"--link", "80:20:1000000", "--rate"}, 2}}) {
        kestrin::test::ToolRun const run = kestrin::test::runTool("kestrin-link", c.args, 10s);
        std::string joined;
        for (std::string const& a : c.args) joined += a + " ";
        EXPECT_EQ(run.exitCode, c.exitCode) << joined << run.err;
        if (c.exitCode == 0) {
            EXPECT_NE(run.out.find("usage: kestrin-link"), std::string::npos);
        }
    }
}

}  // namespace
