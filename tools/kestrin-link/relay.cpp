#include "relay.h"

#include <algorithm>
#include <deque>

namespace kestrin::link {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Bytes a direction may hold beyond the one-way delay's worth.
constexpr std::chrono::milliseconds kQueueSlack{250};
// Read buffer of one direction.
constexpr std::size_t kReadSize = 64 * 1024;
// A received chunk is paced in segments of at most this much time on the
// link (and at least kMinSegment bytes), so a link releases bytes smoothly
// rather than a whole read at once; on a 1 KB/s link the first bytes of a
// large read leave 64 ms after it, not a whole 1460-byte packet's 1.46 s.
constexpr std::chrono::microseconds kSegmentTime{5000};
constexpr std::size_t kMinSegment = 64;
constexpr std::size_t kMaxSegment = 16 * 1024;
// Segments written in one gathered write at most.
constexpr std::size_t kMaxGather = 64;

}  // namespace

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
    }

    // Reading, and writing what is due (nothing while the link is frozen).
    void start()
    {
        read();
        pump();
    }
    void cancel() { m_timer.cancel(); }
    // After a retime: waits for the head's new time, and reads again when
    // the limit grew.
    void retimed()
    {
        m_timer.cancel();
        read();
    }
    // Reads again when the limit grew.
    void limitChanged() { read(); }
    bool finished() const { return m_finished; }

    // Gives the held segment `index` places from the head the time it leaves
    // when the link's wire starts again at `now`. False when there is none.
    bool retime(std::size_t index, Pacer& pacer, Clock::time_point now)
    {
        if (index >= m_queue.size()) return false;
        Segment& segment = m_queue[index];
        std::size_t const left = segment.bytes.size() - (index == 0 ? m_headWritten : 0);
        segment.due = pacer.serialise(now, left) + segment.oneWay;
        if (index > 0) segment.due = std::max(segment.due, m_queue[index - 1].due);
        return true;
    }

private:
    struct Segment {
        std::vector<char> bytes;
        Clock::time_point due;
        Clock::duration oneWay;  // the link's when the bytes arrived
    };

    void read();
    void received(std::size_t n);
    void pump();
    void consume(std::size_t written);
    void finish();

    Connection& m_owner;
    tcp::socket& m_source;
    tcp::socket& m_sink;
    Pacer& m_pacer;
    Link const& m_link;
    std::int64_t& m_delivered;  // the link's count of bytes written in this direction
    asio::steady_timer m_timer;
    std::vector<char> m_buffer;
    std::deque<Segment> m_queue;
    std::size_t m_held = 0;         // bytes in m_queue not yet written
    std::size_t m_headWritten = 0;  // bytes of m_queue.front() already written
    bool m_reading = false;
    bool m_waiting = false;          // m_timer armed for the queue's head
    bool m_waitingWritable = false;  // the sink's buffer was full
    bool m_sourceEnded = false;
    bool m_finished = false;  // the end passed on to the sink
    std::vector<asio::const_buffer> m_gather;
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

    // Connects to the target and relays; on a frozen link, from the thaw on.
    void start()
    {
        if (m_link.frozen) {
            m_connectAtThaw = true;
            return;
        }
        tcp::endpoint const target(asio::ip::address_v4::loopback(),
                                   static_cast<unsigned short>(m_link.shape.targetPort));
        if (m_link.shape.distinctSources) {
            // 127.0.0.2 to 127.0.0.251, the next one for each connection.
            static std::uint32_t next = 0;
            asio::ip::address_v4 const source((127u << 24) | (2 + next++ % 250));
            error_code ec;
            m_target.open(tcp::v4(), ec);
            if (!ec) m_target.bind(tcp::endpoint(source, 0), ec);
            if (ec) {
                close();
                return;
            }
        }
        m_target.async_connect(target, [self = shared_from_this()](error_code ec) {
            if (self->closed()) return;
            if (ec) {
                self->close();
                return;
            }
            error_code ignored;
            for (tcp::socket* socket : {&self->m_client, &self->m_target}) {
                socket->set_option(tcp::no_delay(true), ignored);
                socket->non_blocking(true, ignored);  // the directions write without blocking
            }
            self->m_relaying = true;
            self->m_up.start();
            self->m_down.start();
        });
    }

    // The link's wire runs again: held segments were retimed.
    void thawed()
    {
        if (m_closeAtThaw) {
            m_closeAtThaw = false;
            close();
        } else if (m_connectAtThaw) {
            m_connectAtThaw = false;
            start();
        } else if (m_relaying) {
            m_up.start();
            m_down.start();
        }
    }

    // Held segments were retimed (a change of rate).
    void retimed()
    {
        if (!m_relaying || closed()) return;
        m_up.retimed();
        m_down.retimed();
    }
    // The link's queue limit changed.
    void limitChanged()
    {
        if (!m_relaying || closed()) return;
        m_up.limitChanged();
        m_down.limitChanged();
    }

    // Ends both directions and both sockets (a reset or an error on either);
    // on a frozen link, at the thaw.
    void close()
    {
        if (m_closed) return;
        if (m_link.frozen) {
            m_closeAtThaw = true;
            return;
        }
        m_closed = true;
        m_up.cancel();
        m_down.cancel();
        error_code ignored;
        m_client.close(ignored);
        m_target.close(ignored);
        std::erase(m_link.open, shared_from_this());
    }
    // Also true while a close waits for the thaw: nothing more is relayed.
    bool closed() const { return m_closed || m_closeAtThaw; }

    // Called by a direction that passed its end on; the connection closes
    // once both have.
    void directionFinished()
    {
        if (m_up.finished() && m_down.finished()) close();
    }

    std::shared_ptr<Connection> self() { return shared_from_this(); }
    Direction& up() { return m_up; }
    Direction& down() { return m_down; }

private:
    tcp::socket m_client;
    tcp::socket m_target;
    Direction m_up;
    Direction m_down;
    Link& m_link;
    bool m_relaying = false;  // connected to the target
    bool m_connectAtThaw = false;
    bool m_closeAtThaw = false;
    bool m_closed = false;
};

void Direction::read()
{
    if (m_reading || m_sourceEnded || m_owner.closed() || m_held >= m_link.queueLimit) return;
    // No more than the queue has room for: on a slow link one read of the
    // whole buffer would be a minute of bytes.
    std::size_t const room = std::min(kReadSize, m_link.queueLimit - m_held);
    m_reading = true;
    m_source.async_read_some(asio::buffer(m_buffer.data(), room),
                             [this, keep = m_owner.self()](error_code ec, std::size_t n) {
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
    std::size_t const perSlice = static_cast<std::size_t>(m_pacer.rate() * kSegmentTime.count() / 1'000'000);
    std::size_t const segment = std::clamp(perSlice, kMinSegment, kMaxSegment);
    for (std::size_t at = 0; at < n;) {
        std::size_t const size = std::min(segment, n - at);
        // After a fall of the round trip a segment waits for the one ahead.
        Clock::time_point due = m_pacer.serialise(now, size) + m_link.oneWay;
        if (!m_queue.empty()) due = std::max(due, m_queue.back().due);
        m_queue.push_back({std::vector<char>(m_buffer.data() + at, m_buffer.data() + at + size), due, m_link.oneWay});
        m_held += size;
        at += size;
    }
    pump();
}

// Writes what is due until the sink's buffer is full, then waits for the
// sink or for the head's time; passes the end on after the last byte.
void Direction::pump()
{
    while (!m_waiting && !m_waitingWritable && !m_owner.closed() && !m_link.frozen) {
        if (m_queue.empty()) {
            if (m_sourceEnded) finish();
            return;
        }
        Clock::time_point const now = Clock::now();
        if (m_queue.front().due > now) {
            m_waiting = true;
            m_timer.expires_at(m_queue.front().due);
            // Cancelled by a close, or by a retime: then the head has a new time.
            m_timer.async_wait([this, keep = m_owner.self()](error_code) {
                m_waiting = false;
                if (m_owner.closed()) return;
                pump();
            });
            return;
        }
        m_gather.clear();
        for (Segment const& segment : m_queue) {
            if (segment.due > now || m_gather.size() == kMaxGather) break;
            std::size_t const skip = m_gather.empty() ? m_headWritten : 0;
            m_gather.push_back(asio::buffer(segment.bytes.data() + skip, segment.bytes.size() - skip));
        }
        // A write that cannot wait: a freeze must stop every byte at once.
        error_code ec;
        std::size_t const written = m_sink.write_some(m_gather, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            m_waitingWritable = true;
            m_sink.async_wait(tcp::socket::wait_write, [this, keep = m_owner.self()](error_code waitEc) {
                m_waitingWritable = false;
                if (m_owner.closed()) return;
                if (waitEc) {
                    m_owner.close();
                    return;
                }
                pump();
            });
            return;
        }
        if (ec) {
            m_owner.close();
            return;
        }
        consume(written);
        read();
    }
}

void Direction::consume(std::size_t written)
{
    m_held -= written;
    m_delivered += static_cast<std::int64_t>(written);
    while (written > 0) {
        std::size_t const left = m_queue.front().bytes.size() - m_headWritten;
        if (written < left) {
            m_headWritten += written;
            return;
        }
        written -= left;
        m_headWritten = 0;
        m_queue.pop_front();
    }
}

void Direction::finish()
{
    if (m_finished) return;
    m_finished = true;
    error_code ignored;
    m_sink.shutdown(tcp::socket::shutdown_send, ignored);
    m_owner.directionFinished();
}

namespace {

std::size_t queueLimitOf(std::int64_t rate, std::int64_t rttMs)
{
    return static_cast<std::size_t>(
        rate * (rttMs * 500 + std::chrono::duration_cast<std::chrono::microseconds>(kQueueSlack).count()) /
        1'000'000);
}

}  // namespace

Link::Link(asio::io_context& io, LinkShape const& s)
    : shape(s),
      oneWay(std::chrono::microseconds(s.rttMs * 500)),
      queueLimit(queueLimitOf(s.rate, s.rttMs)),
      up(s.rate),
      down(s.rate),
      acceptor(io)
{
}

error_code Link::listen()
{
    error_code ec;
    tcp::endpoint const local(asio::ip::address_v4::loopback(), 0);
    acceptor.open(local.protocol(), ec);
    if (!ec) acceptor.bind(local, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) accept();
    return ec;
}

unsigned short Link::port() const
{
    error_code ignored;
    return acceptor.local_endpoint(ignored).port();
}

void Link::accept()
{
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (!ec) {
            ++connections;
            open.push_back(std::make_shared<Connection>(std::move(socket), *this));
            open.back()->start();
        }
        if (ec != asio::error::operation_aborted) accept();
    });
}

void Link::freeze()
{
    frozen = true;
}

namespace {

// Retimes the held segments of every direction from `now`, one segment of
// each in turn, as connections share a wire.
template <typename Side>
void retime(std::vector<std::shared_ptr<Connection>> const& connections, Side side, Pacer& pacer,
            Clock::time_point now)
{
    pacer.restart(now);
    for (std::size_t index = 0;; ++index) {
        bool any = false;
        for (auto const& connection : connections) any |= side(*connection).retime(index, pacer, now);
        if (!any) return;
    }
}

}  // namespace

void Link::thaw()
{
    if (!frozen) return;
    frozen = false;
    Clock::time_point const now = Clock::now();
    std::vector<std::shared_ptr<Connection>> const connections = open;  // thawed() may close one
    retime(connections, [](Connection& c) -> Direction& { return c.up(); }, up, now);
    retime(connections, [](Connection& c) -> Direction& { return c.down(); }, down, now);
    for (auto const& connection : connections) connection->thawed();
}

void Link::setRate(std::int64_t rate)
{
    shape.rate = rate;
    queueLimit = queueLimitOf(rate, shape.rttMs);
    up.setRate(rate);
    down.setRate(rate);
    if (frozen) return;  // the thaw retimes
    Clock::time_point const now = Clock::now();
    retime(open, [](Connection& c) -> Direction& { return c.up(); }, up, now);
    retime(open, [](Connection& c) -> Direction& { return c.down(); }, down, now);
    std::vector<std::shared_ptr<Connection>> const connections = open;
    for (auto const& connection : connections) connection->retimed();
}

void Link::setRtt(std::int64_t rttMs)
{
    shape.rttMs = rttMs;
    oneWay = std::chrono::microseconds(rttMs * 500);
    queueLimit = queueLimitOf(shape.rate, rttMs);
    std::vector<std::shared_ptr<Connection>> const connections = open;
    for (auto const& connection : connections) connection->limitChanged();
}

}  // namespace kestrin::link
