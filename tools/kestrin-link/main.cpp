// kestrin-link: TCP relays on 127.0.0.1 that give each connection a round
// trip and a rate, as a distant peer has, for loopback swarms in tests and
// benchmarks (the machines they run on have no netem). Developer and test
// tool; see --help.
//
// One thread, one io_context. Each link has a pacer per direction shared by
// every connection of the link (they share its rate like one physical link):
// a virtual clock of when the link is free to serialise the next byte. A
// received segment of n bytes starts at max(arrival, the pacer's clock),
// takes n / rate, and leaves the relay half the round trip after it is
// serialised; so no byte leaves earlier than its arrival plus the one-way
// delay, and none faster than the rate.
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr char const* kUsage =
    "usage: kestrin-link --link TARGET_PORT:RTT_MS:RATE [--link ...]\n"
    "\n"
    "Relays TCP on 127.0.0.1 with a round trip and a rate per link, as a slow\n"
    "or distant peer would have. For each --link it listens on a free port of\n"
    "127.0.0.1 and prints that port on its own line, in the order given (the\n"
    "output is flushed once all are listening); every connection accepted there\n"
    "is relayed to 127.0.0.1:TARGET_PORT.\n"
    "\n"
    "Each direction of a link delays every byte by RTT_MS / 2 and serialises at\n"
    "RATE bytes per second; the connections of one link share its rate. A\n"
    "direction stops reading from its source while it holds more than\n"
    "RATE x (RTT_MS / 2 + 250 ms) bytes. Half-close and close are passed on; a\n"
    "connection whose target refuses is closed.\n"
    "\n"
    "options:\n"
    "  --link T:R:B   target port T, round trip R ms (0 or more), rate B bytes\n"
    "                 per second (at least 1000) (repeatable, at least one)\n"
    "  --help         show this text\n"
    "\n"
    "Runs until SIGTERM or SIGINT, then prints one line per link, in order:\n"
    "  link PORT connections N up BYTES down BYTES\n"
    "(up: bytes delivered to the target, down: bytes delivered back). Exit\n"
    "status: 0 after a signal, 1 when a port cannot be opened, 2 bad arguments.\n";

// Bytes a direction may hold beyond the one-way delay's worth.
constexpr std::chrono::milliseconds kQueueSlack{250};
// Read buffer of one direction.
constexpr std::size_t kReadSize = 64 * 1024;
// A received chunk is paced in segments of at most this much time on the
// link (and at least kMinSegment bytes), so a slow link releases bytes
// smoothly rather than a whole read at once.
constexpr std::chrono::microseconds kSegmentTime{5000};
constexpr std::size_t kMinSegment = 1460;
constexpr std::size_t kMaxSegment = 16 * 1024;
// Segments written in one gathered write at most.
constexpr std::size_t kMaxGather = 64;

struct LinkShape {
    int targetPort = 0;
    std::int64_t rttMs = 0;
    std::int64_t rate = 0;  // bytes per second
};

template <typename T>
bool parseNumber(std::string_view text, T& value)
{
    auto const* end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::optional<LinkShape> parseLink(std::string_view text)
{
    auto const first = text.find(':');
    auto const second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    LinkShape shape;
    if (!parseNumber(text.substr(0, first), shape.targetPort) ||
        !parseNumber(text.substr(first + 1, second - first - 1), shape.rttMs) ||
        !parseNumber(text.substr(second + 1), shape.rate))
        return std::nullopt;
    if (shape.targetPort < 1 || shape.targetPort > 65535 || shape.rttMs < 0 || shape.rttMs > 60000 || shape.rate < 1000)
        return std::nullopt;
    return shape;
}

// One direction's share of a link: when its wire is free next.
class Pacer {
public:
    explicit Pacer(std::int64_t rate) : m_rate(rate) {}

    // The time the last of n bytes arriving now has been serialised.
    Clock::time_point serialise(Clock::time_point now, std::size_t n)
    {
        if (m_free < now) m_free = now;
        m_free += std::chrono::nanoseconds(static_cast<std::int64_t>(n) * 1'000'000'000 / m_rate);
        return m_free;
    }
    std::int64_t rate() const { return m_rate; }

private:
    std::int64_t m_rate;
    Clock::time_point m_free{};
};

struct Link {
    LinkShape shape;
    Clock::duration oneWay;
    std::size_t queueLimit;  // bytes a direction may hold before it stops reading
    Pacer up;                // accepted side → target
    Pacer down;              // target → accepted side
    tcp::acceptor acceptor;
    // Traffic so far, for the report at the end.
    std::int64_t connections = 0;
    std::int64_t upBytes = 0;
    std::int64_t downBytes = 0;

    Link(asio::io_context& io, LinkShape const& s)
        : shape(s),
          oneWay(std::chrono::microseconds(s.rttMs * 500)),
          queueLimit(static_cast<std::size_t>(
              s.rate * (s.rttMs * 500 + std::chrono::duration_cast<std::chrono::microseconds>(kQueueSlack).count()) /
              1'000'000)),
          up(s.rate),
          down(s.rate),
          acceptor(io)
    {
    }
};

class Connection;

// One direction of a connection: reads its source, holds the bytes until
// their time, writes them to its sink.
class Direction {
public:
    Direction(Connection& owner, tcp::socket& source, tcp::socket& sink, Pacer& pacer, Link const& link,
              std::int64_t& delivered)
        : m_owner(owner),
          m_source(source),
          m_sink(sink),
          m_pacer(pacer),
          m_link(link),
          m_delivered(delivered),
          m_timer(source.get_executor())
    {
        m_buffer.resize(kReadSize);
        std::size_t const perSlice =
            static_cast<std::size_t>(pacer.rate() * kSegmentTime.count() / 1'000'000);
        m_segment = std::clamp(perSlice, kMinSegment, kMaxSegment);
    }

    void start() { read(); }
    void cancel() { m_timer.cancel(); }
    bool finished() const { return m_finished; }

private:
    struct Segment {
        std::vector<char> bytes;
        Clock::time_point due;
    };

    void read();
    void received(std::size_t n);
    void pump();
    void written(error_code ec, std::size_t count);
    void finish();

    Connection& m_owner;
    tcp::socket& m_source;
    tcp::socket& m_sink;
    Pacer& m_pacer;
    Link const& m_link;
    std::int64_t& m_delivered;  // the link's count of bytes written in this direction
    asio::steady_timer m_timer;
    std::vector<char> m_buffer;
    std::size_t m_segment = kMinSegment;
    std::deque<Segment> m_queue;
    std::size_t m_held = 0;  // bytes in m_queue
    bool m_reading = false;
    bool m_writing = false;
    bool m_waiting = false;  // m_timer armed for the queue's head
    bool m_sourceEnded = false;
    bool m_finished = false;  // the end passed on to the sink
    std::vector<asio::const_buffer> m_gather;
    std::size_t m_gathered = 0;  // segments in the write under way
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket accepted, Link& link)
        : m_client(std::move(accepted)),
          m_target(m_client.get_executor()),
          m_up(*this, m_client, m_target, link.up, link, link.upBytes),
          m_down(*this, m_target, m_client, link.down, link, link.downBytes),
          m_link(link)
    {
    }

    void start()
    {
        tcp::endpoint const target(asio::ip::address_v4::loopback(), static_cast<unsigned short>(m_link.shape.targetPort));
        m_target.async_connect(target, [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->close();
                return;
            }
            error_code ignored;
            self->m_client.set_option(tcp::no_delay(true), ignored);
            self->m_target.set_option(tcp::no_delay(true), ignored);
            self->m_up.start();
            self->m_down.start();
        });
    }

    // Ends both directions and both sockets (a reset or an error on either).
    void close()
    {
        if (m_closed) return;
        m_closed = true;
        m_up.cancel();
        m_down.cancel();
        error_code ignored;
        m_client.close(ignored);
        m_target.close(ignored);
    }
    bool closed() const { return m_closed; }

    // Called by a direction that passed its end on; the connection closes
    // once both have.
    void directionFinished()
    {
        if (m_up.finished() && m_down.finished()) close();
    }

    std::shared_ptr<Connection> self() { return shared_from_this(); }

private:
    tcp::socket m_client;
    tcp::socket m_target;
    Direction m_up;
    Direction m_down;
    Link& m_link;
    bool m_closed = false;
};

void Direction::read()
{
    if (m_reading || m_sourceEnded || m_owner.closed() || m_held > m_link.queueLimit) return;
    m_reading = true;
    m_source.async_read_some(asio::buffer(m_buffer), [this, keep = m_owner.self()](error_code ec, std::size_t n) {
        m_reading = false;
        if (m_owner.closed()) return;
        if (ec == asio::error::eof) {
            m_sourceEnded = true;
            pump();
            return;
        }
        if (ec) {
            m_owner.close();
            return;
        }
        received(n);
        read();
    });
}

void Direction::received(std::size_t n)
{
    Clock::time_point const now = Clock::now();
    for (std::size_t at = 0; at < n;) {
        std::size_t const size = std::min(m_segment, n - at);
        Clock::time_point const due = m_pacer.serialise(now, size) + m_link.oneWay;
        m_queue.push_back({std::vector<char>(m_buffer.data() + at, m_buffer.data() + at + size), due});
        m_held += size;
        at += size;
    }
    pump();
}

// Writes what is due, or waits for the head's time, or passes the end on.
void Direction::pump()
{
    if (m_writing || m_waiting || m_owner.closed()) return;
    if (m_queue.empty()) {
        if (m_sourceEnded) finish();
        return;
    }
    Clock::time_point const now = Clock::now();
    if (m_queue.front().due > now) {
        m_waiting = true;
        m_timer.expires_at(m_queue.front().due);
        m_timer.async_wait([this, keep = m_owner.self()](error_code ec) {
            m_waiting = false;
            if (ec || m_owner.closed()) return;
            pump();
        });
        return;
    }
    m_gather.clear();
    for (Segment const& segment : m_queue) {
        if (segment.due > now || m_gather.size() == kMaxGather) break;
        m_gather.push_back(asio::buffer(segment.bytes));
    }
    m_gathered = m_gather.size();
    m_writing = true;
    asio::async_write(m_sink, m_gather, [this, keep = m_owner.self()](error_code ec, std::size_t count) {
        written(ec, count);
    });
}

void Direction::written(error_code ec, std::size_t)
{
    m_writing = false;
    if (m_owner.closed()) return;
    if (ec) {
        m_owner.close();
        return;
    }
    for (std::size_t i = 0; i < m_gathered; ++i) {
        m_held -= m_queue.front().bytes.size();
        m_delivered += static_cast<std::int64_t>(m_queue.front().bytes.size());
        m_queue.pop_front();
    }
    m_gathered = 0;
    read();
    pump();
}

void Direction::finish()
{
    if (m_finished) return;
    m_finished = true;
    error_code ignored;
    m_sink.shutdown(tcp::socket::shutdown_send, ignored);
    m_owner.directionFinished();
}

void accept(Link& link)
{
    link.acceptor.async_accept([&link](error_code ec, tcp::socket socket) {
        if (!ec) {
            ++link.connections;
            std::make_shared<Connection>(std::move(socket), link)->start();
        }
        if (ec != asio::error::operation_aborted) accept(link);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<LinkShape> shapes;
    for (int i = 1; i < argc; ++i) {
        std::string_view const name = argv[i];
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (name == "--link" && i + 1 < argc) {
            auto shape = parseLink(argv[++i]);
            if (!shape) {
                std::fprintf(stderr, "kestrin-link: bad --link %s\n%s", argv[i], kUsage);
                return 2;
            }
            shapes.push_back(*shape);
            continue;
        }
        std::fprintf(stderr, "kestrin-link: unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }
    if (shapes.empty()) {
        std::fprintf(stderr, "kestrin-link: at least one --link is required\n%s", kUsage);
        return 2;
    }

    asio::io_context io(1);
    std::vector<std::unique_ptr<Link>> links;
    for (LinkShape const& shape : shapes) {
        auto link = std::make_unique<Link>(io, shape);
        error_code ec;
        tcp::endpoint const local(asio::ip::address_v4::loopback(), 0);
        link->acceptor.open(local.protocol(), ec);
        if (!ec) link->acceptor.bind(local, ec);
        if (!ec) link->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            std::fprintf(stderr, "kestrin-link: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
            return 1;
        }
        links.push_back(std::move(link));
    }
    for (auto const& link : links) std::printf("%u\n", static_cast<unsigned>(link->acceptor.local_endpoint().port()));
    std::fflush(stdout);

    for (auto& link : links) accept(*link);
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&io](error_code, int) { io.stop(); });
    io.run();
    for (auto const& link : links)
        std::printf("link %u connections %lld up %lld down %lld\n",
                    static_cast<unsigned>(link->acceptor.local_endpoint().port()),
                    static_cast<long long>(link->connections), static_cast<long long>(link->upBytes),
                    static_cast<long long>(link->downBytes));
    std::fflush(stdout);
    return 0;
}
