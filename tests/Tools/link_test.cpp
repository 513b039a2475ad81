// kestrin-link through real sockets on 127.0.0.1, against a target server in
// the test: the round trip and the rate in each direction come out as asked
// (within 10 %), also at a few KB/s, the connections of one link share its
// rate, a receiver that stops reading stops the sender (and every byte
// arrives once it reads again), a frozen link passes nothing and closes
// nothing until it thaws, a link that slows down carries its new rate, a
// change of round trip holds for the bytes after it, half-close passes
// through, a refused target closes the accepted connection and SIGTERM ends
// the relay.
#include "Tools/loopback_sockets.h"
#include "support/link_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using kestrin::test::LinkEvent;
using kestrin::test::LinkProcess;
using kestrin::test::LinkShape;
using namespace kestrin::test::loopback;
using namespace std::chrono_literals;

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

// `count` one-byte round trips on fd in ms, shortest first (empty when one
// failed).
std::vector<double> roundTripsMs(int fd, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        char byte = 'x';
        Clock::time_point const sent = Clock::now();
        if (!sendAll(fd, &byte, 1) || ::recv(fd, &byte, 1, 0) != 1) return {};
        times.push_back(secondsSince(sent, Clock::now()) * 1000);
    }
    std::sort(times.begin(), times.end());
    return times;
}

struct Shape {
    char const* name;
    std::int64_t rttMs;
    std::int64_t rate;
    std::int64_t bytes;  // sent each way: two seconds' worth
};

std::string shapeName(::testing::TestParamInfo<Shape> const& info) { return info.param.name; }

class LinkShapes : public ::testing::TestWithParam<Shape> {};

// The round trip of a one-byte echo is the link's (judged by the shortest of
// seven: a loaded machine only ever adds to one, by a few ms at times, while
// a relay's error shows in every one); each direction carries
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
    std::vector<double> const rtts = roundTripsMs(probe, 7);
    ::close(probe);
    ASSERT_EQ(rtts.size(), 7u);
    std::printf("[ link     ] %s: round trip %.1f ms shortest, %.1f ms median (asked %lld)\n", shape.name,
                rtts.front(), rtts[3], static_cast<long long>(shape.rttMs));
    double const asked = static_cast<double>(shape.rttMs);
    EXPECT_GE(rtts.front(), 0.9 * asked);
    EXPECT_LE(rtts.front(), 1.1 * asked + 4.0);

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

struct SlowRate {
    char const* name;
    std::int64_t rate;
};

std::string slowRateName(::testing::TestParamInfo<SlowRate> const& info) { return info.param.name; }

class SlowLinks : public ::testing::TestWithParam<SlowRate> {};

// At a few KB/s both directions of one connection still carry their rate
// at once (two seconds' worth each, its last byte within 25 % of its time),
// and the first bytes of a large write leave one small segment after the
// one-way delay, not a packet's time later (1460 bytes take 1.46 s at
// 1 KB/s).
TEST_P(SlowLinks, CarryTheirRateAndStartAtOnce)
{
    constexpr std::int64_t kRttMs = 60;
    SlowRate const slow = GetParam();
    std::int64_t const bytes = 2 * slow.rate;
    double const oneWay = kRttMs / 2000.0;
    double const expected = oneWay + static_cast<double>(bytes) / static_cast<double>(slow.rate);

    // Sends the pattern and its end on a thread of its own while it reads
    // the other way to the end.
    auto const sendWhileReceiving = [bytes](int fd) {
        std::thread sender([&] {
            sendPattern(fd, bytes);
            ::shutdown(fd, SHUT_WR);
        });
        Received const received = receiveToEnd(fd, 30s);
        sender.join();
        return received;
    };
    std::promise<std::pair<Received, Clock::time_point>> upSeen;  // and when the target began to send
    Target both([&](int fd) {
        Clock::time_point const downStart = Clock::now();
        upSeen.set_value({sendWhileReceiving(fd), downStart});
    });
    LinkProcess links({{both.port(), kRttMs, slow.rate}});
    ASSERT_TRUE(links.running()) << links.error();
    int const fd = connectTo(links.port(0));
    ASSERT_GE(fd, 0);
    Clock::time_point const upStart = Clock::now();
    Received const down = sendWhileReceiving(fd);
    ::close(fd);
    auto result = upSeen.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    auto const [up, downStart] = result.get();

    struct Way {
        char const* name;
        Received const& received;
        Clock::time_point start;
    };
    for (Way const& way : {Way{"up", up, upStart}, Way{"down", down, downStart}}) {
        SCOPED_TRACE(way.name);
        EXPECT_EQ(way.received.bytes, bytes);
        EXPECT_TRUE(way.received.patternKept);
        EXPECT_TRUE(way.received.ended);
        double const firstAfter = secondsSince(way.start, way.received.first);
        double const lastAfter = secondsSince(way.start, way.received.last);
        std::printf("[ link     ] %s %s: first bytes after %.3f s, last after %.3f s (asked %.3f s): %.0f B/s\n",
                    slow.name, way.name, firstAfter, lastAfter, expected,
                    static_cast<double>(bytes) / (lastAfter - oneWay));
        EXPECT_LT(firstAfter, oneWay + 0.5);
        EXPECT_NEAR(lastAfter, expected, 0.25 * expected);
    }
    EXPECT_EQ(links.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowLinks,
                         ::testing::Values(SlowRate{"slowest_1KBps", 1000}, SlowRate{"slow_8KBps", 8000}),
                         slowRateName);

// A link that slows down (--rate-at): fast before the change; from it on,
// the new rate (within 25 %), the bytes it already held included, every
// byte in order.
TEST(Link, ARateChangeHoldsFromThenOn)
{
    constexpr std::int64_t kRate = 1'000'000;
    constexpr std::int64_t kSlowRate = 20'000;
    constexpr std::int64_t kChangeAtMs = 1000;
    constexpr std::int64_t kBytes = 4'000'000;  // more than the link carries in the test
    Target source([](int fd) { sendPattern(fd, kBytes); });
    LinkShape shape{source.port(), 20, kRate};
    shape.rateAtMs = kChangeAtMs;
    shape.laterRate = kSlowRate;
    LinkProcess links({shape});
    ASSERT_TRUE(links.running()) << links.error();
    int const fd = connectTo(links.port(0));
    ASSERT_GE(fd, 0);
    auto const until = [&](std::int64_t ms) {
        return links.started() + std::chrono::milliseconds(ms) - Clock::now();
    };
    Received const before = receive(fd, kBytes, until(kChangeAtMs - 200));
    Received const settling = receive(fd, kBytes, until(kChangeAtMs + 500), before.bytes);
    Received const after = receive(fd, kBytes, 2s, before.bytes + settling.bytes);
    ::close(fd);
    double const rateAfter = static_cast<double>(after.bytes) / 2.0;
    std::printf("[ link     ] %lld bytes in the %lld ms before the change, %.0f B/s from 0.5 s after it on (asked "
                "%lld)\n",
                static_cast<long long>(before.bytes), static_cast<long long>(kChangeAtMs - 200), rateAfter,
                static_cast<long long>(kSlowRate));
    EXPECT_TRUE(before.patternKept && settling.patternKept && after.patternKept);
    EXPECT_GE(before.bytes, kRate / 2) << "the link was slow before the change";
    EXPECT_NEAR(rateAfter, static_cast<double>(kSlowRate), 0.25 * kSlowRate);
    EXPECT_EQ(links.stop(), 0);
}

struct RttChange {
    char const* name;
    std::int64_t fromMs;
    std::int64_t toMs;
};

std::string rttChangeName(::testing::TestParamInfo<RttChange> const& info) { return info.param.name; }

class LinkRttChanges : public ::testing::TestWithParam<RttChange> {};

// A change of round trip (--rtt-at), longer or shorter: a one-byte echo
// takes the old round trip before it and the new one after it (shortest of
// three each, within 10 % + 4 ms). Stamps the target sends every 5 ms across
// the change arrive whole and in order; those sent before it keep the old
// one-way delay (bytes on the link are not retimed: after a fall none of
// them leaves early), those sent after it take at least the new one, and
// about the new one once the bytes ahead of them have left.
TEST_P(LinkRttChanges, HoldForTheBytesThatArriveAfterIt)
{
    RttChange const change = GetParam();
    constexpr std::int64_t kChangeAtMs = 2000;
    constexpr std::int64_t kRate = 10'000'000;
    constexpr auto kSlack = std::chrono::milliseconds(30);
    constexpr auto kStampEvery = std::chrono::milliseconds(5);
    auto const stampFor = std::chrono::milliseconds(kChangeAtMs + 1500);

    std::mutex lock;
    std::vector<Clock::time_point> sent;  // guarded by lock
    Target echoing(echo);
    Target stamping([&](int fd) {
        Clock::time_point const first = Clock::now();
        for (std::uint64_t i = 0; Clock::now() - first < stampFor; ++i) {
            {
                std::lock_guard guard(lock);
                sent.push_back(Clock::now());
            }
            if (!sendAll(fd, reinterpret_cast<char const*>(&i), sizeof i)) return;
            std::this_thread::sleep_for(kStampEvery);
        }
        ::shutdown(fd, SHUT_WR);
        char byte;
        ::recv(fd, &byte, 1, 0);  // until the client closes
    });
    std::vector<LinkShape> shapes;
    for (int port : {echoing.port(), stamping.port()}) {
        LinkShape shape{port, change.fromMs, kRate};
        shape.rttAtMs = kChangeAtMs;
        shape.laterRttMs = change.toMs;
        shapes.push_back(shape);
    }
    LinkProcess links(shapes);
    ASSERT_TRUE(links.running()) << links.error();

    // Each stamp's arrival, in the order read; false when one came out of
    // order or missing.
    std::vector<Clock::time_point> arrived;
    bool inOrder = true;
    int const stamps = connectTo(links.port(1));
    ASSERT_GE(stamps, 0);
    std::thread receiver([&] {
        std::uint64_t stamp = 0;
        std::size_t have = 0;
        for (auto const deadline = Clock::now() + stampFor + 30s; Clock::now() < deadline;) {
            pollfd entry{stamps, POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1) continue;
            ssize_t const n = ::recv(stamps, reinterpret_cast<char*>(&stamp) + have, sizeof stamp - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
            if (have < sizeof stamp) continue;
            have = 0;
            inOrder = inOrder && stamp == arrived.size();
            arrived.push_back(Clock::now());
        }
    });

    int const probe = connectTo(links.port(0));
    ASSERT_GE(probe, 0);
    std::vector<double> const before = roundTripsMs(probe, 3);
    Clock::time_point const probedBefore = Clock::now();
    std::optional<std::int64_t> const changedAt = links.waitFor(LinkEvent::rtt, 0, 10s);
    std::optional<std::int64_t> const stampsChangedAt = links.waitFor(LinkEvent::rtt, 1, 10s);
    // After the bytes of the old round trip have left.
    std::this_thread::sleep_until(links.started() + std::chrono::milliseconds(kChangeAtMs + change.fromMs + 100));
    std::vector<double> const after = roundTripsMs(probe, 3);
    ::close(probe);
    receiver.join();
    ::close(stamps);
    EXPECT_EQ(links.stop(), 0);

    ASSERT_TRUE(changedAt && stampsChangedAt) << "no rtt note";
    EXPECT_GE(*changedAt, kChangeAtMs);
    EXPECT_LT(*changedAt, kChangeAtMs + 1000);
    ASSERT_LT(probedBefore, links.started() + std::chrono::milliseconds(*changedAt))
        << "the round trips before the change took past it: the machine is too slow for this test";
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    std::printf("[ link     ] %s: round trip %.1f ms before the change (was %lld), %.1f ms after (asked %lld)\n",
                change.name, before.front(), static_cast<long long>(change.fromMs), after.front(),
                static_cast<long long>(change.toMs));
    for (auto const& [measured, asked] : {std::pair{before.front(), change.fromMs}, std::pair{after.front(), change.toMs}}) {
        EXPECT_GE(measured, 0.9 * static_cast<double>(asked));
        EXPECT_LE(measured, 1.1 * static_cast<double>(asked) + 4.0);
    }

    std::lock_guard guard(lock);
    EXPECT_TRUE(inOrder) << "stamps came out of order or went missing";
    ASSERT_EQ(arrived.size(), sent.size());
    Clock::time_point const changed = links.started() + std::chrono::milliseconds(*stampsChangedAt);
    auto const ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    struct Side {
        char const* name;
        double oneWayMs;
        double shortest = 1e9;
        double longest = 0;
        double earliest = 1e9;  // the least one-way delay, of every stamp of that side
        int stamps = 0;
    };
    Side old{"before", static_cast<double>(change.fromMs) / 2};
    Side next{"after", static_cast<double>(change.toMs) / 2};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        double const oneWay = ms(arrived[i] - sent[i]);
        Side* side = sent[i] <= changed - kSlack ? &old : sent[i] >= changed + kSlack ? &next : nullptr;
        if (side == nullptr) continue;
        ++side->stamps;
        side->earliest = std::min(side->earliest, oneWay);
        side->longest = std::max(side->longest, oneWay);
        // Settled: the bytes sent a one-way delay before them have left.
        if (side == &old || sent[i] >= changed + std::chrono::milliseconds(change.fromMs / 2 + 50))
            side->shortest = std::min(side->shortest, oneWay);
    }
    for (Side const& side : {old, next}) {
        std::printf("[ link     ] %s: %d stamps sent %s the change: one way %.1f to %.1f ms, settled at least "
                    "%.1f ms (asked %.1f)\n",
                    change.name, side.stamps, side.name, side.earliest, side.longest, side.shortest, side.oneWayMs);
        EXPECT_GT(side.stamps, 50) << side.name;
        EXPECT_GE(side.earliest, side.oneWayMs - 1.0) << side.name << ": a stamp left before its delay";
        EXPECT_LE(side.shortest, 1.1 * side.oneWayMs + 4.0) << side.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, LinkRttChanges,
                         ::testing::Values(RttChange{"rise_40_to_600", 40, 600}, RttChange{"fall_600_to_40", 600, 40}),
                         rttChangeName);

// A link whose round trip grows holds more (its limit follows the round
// trip): at 4 MB/s from 40 to 1000 ms, it still carries 4 MB/s (within
// 25 %) once the change has settled, where the old limit (1.08 MB for 500 ms
// one way) would hold it near 2 MB/s.
TEST(Link, ALongerRoundTripKeepsTheRate)
{
    constexpr std::int64_t kRate = 4'000'000;
    constexpr std::int64_t kChangeAtMs = 500;
    constexpr std::int64_t kBytes = 40'000'000;  // more than the link carries in the test
    Target source([](int fd) { sendPattern(fd, kBytes); });
    LinkShape shape{source.port(), 40, kRate};
    shape.rttAtMs = kChangeAtMs;
    shape.laterRttMs = 1000;
    LinkProcess links({shape});
    ASSERT_TRUE(links.running()) << links.error();
    int const fd = connectTo(links.port(0));
    ASSERT_GE(fd, 0);
    Received const settling = receive(fd, kBytes, links.started() + std::chrono::milliseconds(kChangeAtMs + 1500) -
                                                      Clock::now());
    Received const after = receive(fd, kBytes, 2s, settling.bytes);
    ::close(fd);
    double const rateAfter = static_cast<double>(after.bytes) / 2.0;
    std::printf("[ link     ] round trip 40 -> 1000 ms at %lld B/s: %.0f B/s from 1.5 s after the change on\n",
                static_cast<long long>(kRate), rateAfter);
    EXPECT_TRUE(settling.patternKept && after.patternKept);
    EXPECT_NEAR(rateAfter, static_cast<double>(kRate), 0.25 * kRate);
    EXPECT_EQ(links.stop(), 0);
}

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

// Sends the pattern from its offset `from` without blocking until no write
// completes for `quiet` (or the bound passes): what the relay and the kernel
// buffers between take in before the sender is stopped.
struct Pushed {
    std::int64_t bytes = 0;
    bool stalled = false;
};

Pushed pushUntilStalled(int fd, std::int64_t from, Clock::duration quiet, Clock::duration bound)
{
    Pushed pushed;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> chunk(65536);
    Clock::time_point lastProgress = Clock::now();
    for (auto const deadline = Clock::now() + bound; Clock::now() < deadline;) {
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = patternAt(from + pushed.bytes + static_cast<std::int64_t>(i));
        ssize_t const n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) {
            pushed.bytes += n;
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (Clock::now() - lastProgress > quiet) {
            pushed.stalled = true;
            break;
        }
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, 50);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return pushed;
}

// One byte from a to b and one back, each within the bound.
bool exchangeByte(int a, int b, Clock::duration bound)
{
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        char byte = 'k';
        if (!sendAll(from, &byte, 1)) return false;
        pollfd entry{to, POLLIN, 0};
        int const ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
        if (::poll(&entry, 1, ms) != 1 || ::recv(to, &byte, 1, 0) != 1) return false;
    }
    return true;
}

// Polls the sockets until `over()` or the bound; what first came on one of
// them (bytes, an end or a reset), empty when nothing did.
std::string firstActivity(std::vector<int> const& fds, std::function<bool()> const& over, Clock::duration bound)
{
    for (auto const deadline = Clock::now() + bound; Clock::now() < deadline && !over();) {
        std::vector<pollfd> entries;
        for (int fd : fds) entries.push_back({fd, POLLIN, 0});
        if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].revents != 0)
                return "socket " + std::to_string(i) + " polled " + std::to_string(entries[i].revents);
    }
    return {};
}

struct FreezeWay {
    char const* name;
    bool bySignal;  // else by --freeze-at and --thaw-at
};

std::string freezeWayName(::testing::TestParamInfo<FreezeWay> const& info) { return info.param.name; }

class LinkFreezes : public ::testing::TestWithParam<FreezeWay> {};

// While a link is frozen nothing arrives on its connections either way, none
// is closed or reset and no end passes (a poll sees nothing), a sender is
// stopped once the relay holds its queue limit and the kernel buffers are
// full, a new connection is held without reaching the target, and another
// link carries on. After the thaw every byte sent arrives once, in order, at
// the link's rate and one-way delay, and the held connection reaches the
// target.
TEST_P(LinkFreezes, NothingPassesUntilTheThawAndNothingIsLost)
{
    constexpr std::int64_t kRate = 4'000'000;
    constexpr std::int64_t kRttMs = 40;
    constexpr std::int64_t kFreezeAtMs = 1000;
    constexpr std::int64_t kThawAtMs = 4000;
    constexpr std::int64_t kBefore = 1000;  // bytes each way before the freeze
    constexpr std::int64_t kDown = 20000;   // bytes down during the freeze
    constexpr int kSmallBuffer = 65536;
    FreezeWay const way = GetParam();
    HeldTarget frozenSide;
    HeldTarget otherSide;
    LinkShape frozen{frozenSide.port(), kRttMs, kRate};
    if (way.bySignal) {
        frozen.onSignal = true;
    } else {
        frozen.freezeAtMs = kFreezeAtMs;
        frozen.thawAtMs = kThawAtMs;
    }
    LinkProcess links({frozen, {otherSide.port(), kRttMs, kRate}});
    ASSERT_TRUE(links.running()) << links.error();

    int const client = connectTo(links.port(0));
    ASSERT_GE(client, 0);
    ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
    int const server = frozenSide.next(5s);
    int const quietClient = connectTo(links.port(0));  // carries only its end, sent while frozen
    int const quietServer = frozenSide.next(5s);
    int const otherClient = connectTo(links.port(1));
    int const otherServer = otherSide.next(5s);
    ASSERT_GE(server, 0);
    ASSERT_GE(quietClient, 0);
    ASSERT_GE(quietServer, 0);
    ASSERT_GE(otherClient, 0);
    ASSERT_GE(otherServer, 0);
    ASSERT_TRUE(sendPattern(client, kBefore));
    ASSERT_TRUE(sendPattern(server, kBefore));
    ASSERT_EQ(receive(server, kBefore, 5s).bytes, kBefore);
    ASSERT_EQ(receive(client, kBefore, 5s).bytes, kBefore);

    if (way.bySignal) {
        ASSERT_TRUE(links.freeze());
    }
    std::optional<std::int64_t> const frozeAt = links.waitFor(LinkEvent::freeze, 0, 10s);
    ASSERT_TRUE(frozeAt) << "no freeze noted";
    auto const thawNoted = [&] { return links.waitFor(LinkEvent::thaw, 0, 0ms).has_value(); };
    ASSERT_FALSE(thawNoted()) << "the scheduled freeze came too late to test; the machine is too slow";

    Pushed const up = pushUntilStalled(client, kBefore, 500ms, 10s);
    ASSERT_TRUE(sendPattern(server, kDown, kBefore));
    ::shutdown(server, SHUT_WR);  // its end, too, waits for the thaw
    ::shutdown(quietServer, SHUT_WR);
    int const late = connectTo(links.port(0));
    ASSERT_GE(late, 0);
    ASSERT_TRUE(sendPattern(late, kBefore));
    EXPECT_TRUE(exchangeByte(otherClient, otherServer, 2s)) << "the other link stopped too";
    // Watched until the thaw: 1 s by signal, the scheduled one by time.
    int acceptedWhileFrozen = 0;
    auto const thawed = [&] {
        int const accepted = frozenSide.accepted();  // before the look: then it was frozen when counted
        if (thawNoted()) return true;
        acceptedWhileFrozen = accepted;
        return false;
    };
    std::string const activity =
        firstActivity({client, server, quietClient, late}, thawed, way.bySignal ? 1s : 10s);
    EXPECT_TRUE(activity.empty() || thawNoted()) << "while frozen: " << activity;
    EXPECT_EQ(acceptedWhileFrozen, 2) << "the connection made while frozen reached the target (0: the thaw "
                                         "came before it could be watched)";
    std::int64_t const relayBound = kRate * (kRttMs / 2 + 250) / 1000;
    std::printf("[ link     ] %s: frozen at %lld ms, the sender stopped after %lld bytes (relay bound %lld)\n",
                way.name, static_cast<long long>(*frozeAt), static_cast<long long>(up.bytes),
                static_cast<long long>(relayBound));
    EXPECT_TRUE(up.stalled) << "writes kept completing into a frozen link: " << up.bytes << " bytes";
    EXPECT_GE(up.bytes, relayBound);

    Clock::time_point const thawSent = Clock::now();
    if (way.bySignal) {
        ASSERT_TRUE(links.thaw());
    }
    std::optional<std::int64_t> const thawedAt = links.waitFor(LinkEvent::thaw, 0, 10s);
    ASSERT_TRUE(thawedAt) << "no thaw noted";
    if (!way.bySignal) {
        EXPECT_GE(*frozeAt, kFreezeAtMs);
        EXPECT_LT(*frozeAt, kFreezeAtMs + 1000);
        EXPECT_GE(*thawedAt, kThawAtMs);
        EXPECT_LT(*thawedAt, kThawAtMs + 1000);
    }

    Received const upAfter = receive(server, up.bytes, 60s, kBefore);
    Received const downAfter = receive(client, kDown, 10s, kBefore);
    int const lateServer = frozenSide.next(10s);
    ASSERT_GE(lateServer, 0) << "the connection made while frozen never reached the target";
    Received const lateAfter = receive(lateServer, kBefore, 10s);
    for (auto const& [name, received, sent] : {std::tuple{"up", upAfter, up.bytes},
                                               std::tuple{"down", downAfter, kDown},
                                               std::tuple{"late", lateAfter, kBefore}}) {
        EXPECT_EQ(received.bytes, sent) << name;
        EXPECT_TRUE(received.patternKept) << name;
    }
    double const upSeconds = secondsSince(upAfter.first, upAfter.last);
    double const expected = static_cast<double>(up.bytes) / kRate;
    std::printf("[ link     ] %s: after the thaw %lld bytes up in %.3f s (at the rate %.3f s), the first after "
                "%.1f ms\n",
                way.name, static_cast<long long>(up.bytes), upSeconds, expected,
                secondsSince(thawSent, upAfter.first) * 1000);
    EXPECT_GT(upSeconds, 0.8 * expected);
    EXPECT_LT(upSeconds, 1.5 * expected);
    if (way.bySignal) {
        EXPECT_GE(secondsSince(thawSent, upAfter.first) * 1000, kRttMs / 2 - 1);
    }

    // Nothing more comes, and the ends pass as before.
    ::shutdown(client, SHUT_WR);
    ::shutdown(late, SHUT_WR);
    for (int fd : {server, client, quietClient, lateServer}) {
        Received const rest = receiveToEnd(fd, 10s);
        EXPECT_EQ(rest.bytes, 0);
        EXPECT_TRUE(rest.ended);
    }
    ::close(client);
    ::close(quietClient);
    ::close(late);
    ::close(otherClient);
    EXPECT_EQ(links.stop(), 0);
    std::vector<kestrin::test::LinkTraffic> const traffic = links.traffic();
    ASSERT_EQ(traffic.size(), 2u);
    EXPECT_EQ(traffic[0].connections, 3);
    EXPECT_EQ(traffic[0].up, kBefore + up.bytes + kBefore);
    EXPECT_EQ(traffic[0].down, kBefore + kDown);
    EXPECT_EQ(traffic[1].connections, 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkFreezes,
                         ::testing::Values(FreezeWay{"by_signal", true}, FreezeWay{"by_time", false}),
                         freezeWayName);

// Several --freeze-at and --thaw-at, given in any order, act in the order of
// their times, and of the command line for equal times; a freeze of a frozen
// link changes nothing and is not noted.
TEST(Link, ScheduledFreezesAndThawsComeInTheOrderOfTheirTimes)
{
    Target echoing(echo);
    LinkProcess links({{echoing.port(), 0, 1'000'000}, {echoing.port(), 0, 1'000'000}},
                      {"--thaw-at", "0:600", "--freeze-at", "0:400", "--thaw-at", "0:200", "--freeze-at", "0:100",
                       "--freeze-at", "0:150", "--freeze-at", "1:800", "--thaw-at", "1:800"});
    ASSERT_TRUE(links.running()) << links.error();
    struct Note {
        LinkEvent event;
        std::size_t link;
        int nth;
        std::int64_t atMs;
    };
    std::int64_t previous = 0;
    for (Note const& note : {Note{LinkEvent::freeze, 0, 0, 100}, Note{LinkEvent::thaw, 0, 0, 200},
                             Note{LinkEvent::freeze, 0, 1, 400}, Note{LinkEvent::thaw, 0, 1, 600},
                             Note{LinkEvent::freeze, 1, 0, 800}, Note{LinkEvent::thaw, 1, 0, 800}}) {
        std::optional<std::int64_t> const at = links.waitFor(note.event, note.link, 5s, note.nth);
        ASSERT_TRUE(at) << "no note for the change at " << note.atMs << " ms of link " << note.link;
        EXPECT_GE(*at, note.atMs);
        EXPECT_LT(*at, note.atMs + 1000);
        EXPECT_GE(*at, previous);
        previous = *at;
    }
    EXPECT_FALSE(links.waitFor(LinkEvent::freeze, 0, 0ms, 2));
    // Link 1 was frozen and thawed at once, in that order: it carries bytes.
    int const fd = connectTo(links.port(1));
    ASSERT_GE(fd, 0);
    char byte = 'e';
    pollfd entry{fd, POLLIN, 0};
    EXPECT_TRUE(sendAll(fd, &byte, 1) && ::poll(&entry, 1, 2000) == 1 && ::recv(fd, &byte, 1, 0) == 1);
    ::close(fd);
    EXPECT_EQ(links.stop(), 0);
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
// range, a freeze or thaw that is not LINK:MS, a change of round trip that
// is not LINK:MS:RTT (RTT 0 to 60000), and a link index beyond the links are
// refused with status 2.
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
                                           {{"--link", "80:20:1000000", "--rate"}, 2},
                                           {{"--link", "80:20:1000000", "--freeze-at", "1:100"}, 2},
                                           {{"--link", "80:20:1000000", "--freeze-at", "0"}, 2},
                                           {{"--link", "80:20:1000000", "--freeze-at", "0:x"}, 2},
                                           {{"--link", "80:20:1000000", "--thaw-at", "0:-1"}, 2},
                                           {{"--link", "80:20:1000000", "--rtt-at", "0:100"}, 2},
                                           {{"--link", "80:20:1000000", "--rtt-at", "0:100:-1"}, 2},
                                           {{"--link", "80:20:1000000", "--rtt-at", "0:100:60001"}, 2},
                                           {{"--link", "80:20:1000000", "--rtt-at", "1:100:40"}, 2},
                                           {{"--link", "80:20:1000000", "--rtt-at", "0:x:40"}, 2},
                                           {{"--link", "80:20:1000000", "--signal-link", "1"}, 2},
                                           {{"--link", "80:20:1000000", "--signal-link"}, 2}}) {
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
