// The relay behind kestrin-link: one Link per --link, each listening on
// 127.0.0.1 and relaying every accepted connection to its target with the
// link's round trip and rate.
//
// Each link has a pacer per direction shared by every connection of the
// link (they share its rate like one physical link): a virtual clock of when
// the link is free to serialise the next byte. A received segment of n bytes
// starts at max(arrival, the pacer's clock), takes n / rate, and leaves the
// relay half the round trip after it is serialised; so no byte leaves
// earlier than its arrival plus the one-way delay, and none faster than the
// rate.
//
// A frozen link writes nothing towards either side and passes no end or
// reset on, but keeps every connection open and keeps reading up to its
// queue limit; a connection accepted while frozen is connected to the target
// only at the thaw. The thaw retimes every held byte as if it arrived then.
// A change of rate retimes them the same way (a frozen link's at the thaw).
// A change of round trip holds for bytes that arrive from then on: each held
// byte keeps the one-way delay it arrived with, also when it is retimed, and
// no byte of a direction is due before the one ahead of it.
//
// Thread: everything runs on the one thread of the io_context.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrin::link {

using Clock = std::chrono::steady_clock;

struct LinkShape {
    int targetPort = 0;
    std::int64_t rttMs = 0;
    std::int64_t rate = 0;  // bytes per second
    // Each connection reaches the target from an address of its own
    // (127.0.0.2, .3, ... in turn) instead of 127.0.0.1.
    bool distinctSources = false;
};

// One direction's share of a link: when its wire is free next.
class Pacer {
public:
    explicit Pacer(std::int64_t rate) : m_rate(rate) {}

    // The time the last of n bytes arriving at `now` has been serialised.
    Clock::time_point serialise(Clock::time_point now, std::size_t n)
    {
        if (m_free < now) m_free = now;
        m_free += std::chrono::nanoseconds(static_cast<std::int64_t>(n) * 1'000'000'000 / m_rate);
        return m_free;
    }
    // Forgets what was serialised before: the wire is free from `now`.
    void restart(Clock::time_point now) { m_free = now; }
    std::int64_t rate() const { return m_rate; }
    void setRate(std::int64_t rate) { m_rate = rate; }

private:
    std::int64_t m_rate;
    Clock::time_point m_free{};
};

class Connection;

struct Link {
    LinkShape shape;
    Clock::duration oneWay;
    std::size_t queueLimit;  // bytes a direction may hold; it reads no more beyond
    Pacer up;                // accepted side → target
    Pacer down;              // target → accepted side
    boost::asio::ip::tcp::acceptor acceptor;
    // The open connections; each removes itself when it closes.
    std::vector<std::shared_ptr<Connection>> open;
    bool frozen = false;
    // Traffic so far, for the report at the end.
    std::int64_t connections = 0;
    std::int64_t upBytes = 0;
    std::int64_t downBytes = 0;

    Link(boost::asio::io_context& io, LinkShape const& s);

    // Listens on a free port of 127.0.0.1 and accepts from then on.
    boost::system::error_code listen();
    unsigned short port() const;
    // Each does nothing when the link already is in that state.
    void freeze();
    void thaw();
    // From now on the link serialises at `rate` and holds a direction's
    // limit at that rate; held bytes are retimed to leave at it.
    void setRate(std::int64_t rate);
    // Bytes that arrive from now on are delayed by rttMs / 2; the limit of
    // a direction follows the new round trip.
    void setRtt(std::int64_t rttMs);

private:
    void accept();
};

}  // namespace kestrin::link
