// kestrin-link: TCP relays on 127.0.0.1 that give each connection a round
// trip and a rate, as a distant peer has, for loopback swarms in tests and
// benchmarks (the machines they run on have no netem), and that can go
// silent without closing, as a peer behind a dropped NAT mapping does.
// Developer and test tool; see --help. The relay itself is in relay.h.
#include "relay.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

namespace asio = boost::asio;
using boost::system::error_code;
using kestrin::link::Clock;
using kestrin::link::Link;
using kestrin::link::LinkShape;

namespace {

// The limits quoted here (1000, 60000, 5 ms, 250 ms) are typed by hand, so they must be changed
// together with the checks below and the constants of the relay. As an example of the holding
// limit, a link of 100000 bytes per second and 80 ms holds 100000 x (40 ms + 250 ms) = 29000 bytes
// in each direction.
constexpr char const* kUsage =
    "usage: kestrin-link --link TARGET_PORT:RTT_MS:RATE [--link ...]\n"
    "                    [--freeze-at I:MS] [--thaw-at I:MS] [--rate-at I:MS:RATE]\n"
    "                    [--rtt-at I:MS:RTT] [--signal-link I] [--distinct-sources]\n"
    "\n"
    "Relays TCP on 127.0.0.1 with a round trip and a rate per link, as a slow\n"
    "or distant peer would have. For each --link it listens on a free port of\n"
    "127.0.0.1 and prints that port on its own line, in the order given (the\n"
    "output is flushed once all are listening); every connection accepted there\n"
    "is relayed to 127.0.0.1:TARGET_PORT.\n"
    "\n"
    "Each direction of a link delays every byte by RTT_MS / 2 and serialises at\n"
    "RATE bytes per second, in segments of 5 ms on the link (64 bytes to 16 KiB);\n"
    "the connections of one link share its rate. A direction holds at most\n"
    "RATE x (RTT_MS / 2 + 250 ms) bytes and reads no more from its source until\n"
    "it has room. Half-close and close are passed on; a connection whose target\n"
    "refuses is closed.\n"
    "\n"
    "A frozen link goes silent as a peer behind a dropped NAT mapping does: it\n"
    "writes nothing towards either side and passes no end, close or reset on,\n"
    "but keeps its connections open and reads until a direction holds its\n"
    "limit. Connections accepted while it is frozen are held and connected to\n"
    "the target at the thaw. At the thaw every held byte leaves at the link's\n"
    "rate and round trip from then on, in order.\n"
    "\n"
    "options:\n"
    "  --link T:R:B       target port T, round trip R ms (0 or more), rate B\n"
    "                     bytes per second (at least 1000) (repeatable, at least\n"
    "                     one)\n"
    "  --freeze-at I:MS   freezes link I (0-based, in the order of --link) MS ms\n"
    "                     after the ports were printed (repeatable)\n"
    "  --thaw-at I:MS     thaws link I at MS ms (repeatable)\n"
    "  --rate-at I:MS:RATE  sets link I's rate to RATE bytes per second (at\n"
    "                     least 1000) at MS ms (repeatable): a peer that slows\n"
    "                     down; the bytes the link holds leave at the new rate\n"
    "                     from then on, and it holds no more than the new rate's\n"
    "                     limit\n"
    "  --rtt-at I:MS:RTT  sets link I's round trip to RTT ms (0 to 60000) at MS\n"
    "                     ms (repeatable): a path that gets longer or shorter;\n"
    "                     the bytes the link holds keep their time, those that\n"
    "                     arrive later get the new delay but never leave before\n"
    "                     the bytes ahead of them, and the limit of what a\n"
    "                     direction holds follows the new round trip\n"
    "  --signal-link I    SIGUSR1 freezes and SIGUSR2 thaws link I (repeatable);\n"
    "                     without it the signals act on every link\n"
    "  --distinct-sources each connection reaches its target from an address of\n"
    "                     its own (127.0.0.2, .3, ... in turn, 250 in all), as\n"
    "                     peers on different machines do: a seeder that takes\n"
    "                     one connection per address (rtorrent) takes them all\n"
    "  --help             show this text\n"
    "\n"
    "Each freeze or thaw that changes a link, and each change of rate or round\n"
    "trip, prints to standard error, in ms after the ports were printed:\n"
    "  freeze PORT T_MS\n"
    "  thaw PORT T_MS\n"
    "  rate PORT RATE T_MS\n"
    "  rtt PORT RTT T_MS\n"
    "Runs until SIGTERM or SIGINT, then prints one line per link, in order:\n"
    "  link PORT connections N up BYTES down BYTES\n"
    "(up: bytes delivered to the target, down: bytes delivered back). Exit\n"
    "status: 0 after a signal, 1 when a port cannot be opened, 2 bad arguments.\n";

// Bounds the MS of a scheduled change to 24 hours, 86400000 ms, so that adding it to the start
// time stays far from overflow.
constexpr std::int64_t kLongestScheduleMs = 24 * 3600 * 1000;
// Shared by parseLink and parseChange, so a link cannot be given a round trip later that it could
// not have started with.
constexpr std::int64_t kLongestRttMs = 60000;

// Takes the text only if all of it is a number that fits T. Empty text, a leading space or plus
// sign, and an overflow make from_chars report an error; "12x" parses as 12 but stops before the
// x, so the comparison with the end rejects it.
template <typename T>
bool parseNumber(std::string_view text, T& value)
{
    auto const* end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Splits at the first two colons: "6881:80:100000" becomes port 6881, round trip 80 ms and rate
// 100000. A third colon would stay in the rate's text and fail there as not a number.
std::optional<LinkShape> parseLink(std::string_view text)
{
    auto const first = text.find(':');
    // With no first colon the npos is carried over, so the single test below covers both a missing
    // first and a missing second colon.
    auto const second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    LinkShape shape;
    if (!parseNumber(text.substr(0, first), shape.targetPort) ||
        !parseNumber(text.substr(first + 1, second - first - 1), shape.rttMs) ||
        !parseNumber(text.substr(second + 1), shape.rate))
        return std::nullopt;
    // The relay casts the port to unsigned short when it connects, which loses nothing within this
    // range.
    if (shape.targetPort < 1 || shape.targetPort > 65535 || shape.rttMs < 0 || shape.rttMs > kLongestRttMs ||
        shape.rate < 1000)
        return std::nullopt;
    return shape;
}

// A scheduled freeze, thaw, change of rate or change of round trip of one
// link.
struct Change {
    enum class Kind { freeze, thaw, rate, rtt };
    std::size_t link = 0;
    // Counted from Switch::startClock, not from the start of the process.
    std::int64_t atMs = 0;
    Kind kind = Kind::freeze;
    std::int64_t value = 0;  // the rate, or the round trip in ms
};

// I:MS, or I:MS:VALUE for a change of rate or round trip.
std::optional<Change> parseChange(std::string_view text, Change::Kind kind)
{
    auto const colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The link, time and value keep their defaults until the numbers below are parsed.
    Change change{.kind = kind};
    std::string_view at = text.substr(colon + 1);
    // For "0:5000:20000" the text after the first colon is "5000:20000"; the part behind its colon
    // becomes the value, 20000, and the time is cut down to "5000".
    if (kind == Change::Kind::rate || kind == Change::Kind::rtt) {
        auto const second = at.find(':');
        if (second == std::string_view::npos || !parseNumber(at.substr(second + 1), change.value)) return std::nullopt;
        // The conditional binds more loosely than ||, so both round trip bounds belong to its last
        // branch and a rate is tested against 1000 alone.
        if (kind == Change::Kind::rate ? change.value < 1000 : change.value < 0 || change.value > kLongestRttMs)
            return std::nullopt;
        at = at.substr(0, second);
    }
    // A freeze or thaw with a surplus third part fails here, because its time text still contains
    // a colon. The link index is only parsed at this point; parseArguments compares it with the
    // number of links once all are known.
    if (!parseNumber(text.substr(0, colon), change.link) || !parseNumber(at, change.atMs) || change.atMs < 0 ||
        change.atMs > kLongestScheduleMs)
        return std::nullopt;
    return change;
}

struct Arguments {
    // A link's position in this vector is the index that the schedule, the signal links and Switch
    // use.
    std::vector<LinkShape> links;
    std::vector<Change> schedule;
    // Empty when no --signal-link was given; main then fills in every index.
    std::vector<std::size_t> signalLinks;
    bool distinctSources = false;
};

// The arguments, or the exit status: 0 after --help, 2 when they are bad.
std::optional<Arguments> parseArguments(int argc, char** argv, int& status)
{
    Arguments parsed;
    // Returning nullopt lets each caller report, set the status and leave in one statement, as
    // nullopt converts to the empty result.
    auto const bad = [&status](char const* what, char const* value) {
        std::fprintf(stderr, "kestrin-link: %s%s\n%s", what, value, kUsage);
        status = 2;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view const name = argv[i];
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            status = 0;
            return std::nullopt;
        }
        // An option that needs a value but stands last matches none of the branches that ask for
        // this, and ends in the final else with status 2.
        bool const hasValue = i + 1 < argc;
        if (name == "--link" && hasValue) {
            auto shape = parseLink(argv[++i]);
            // The index has already moved on to the value, so the message shows the rejected value
            // and not the option's name.
            if (!shape) return bad("bad --link ", argv[i]);
            parsed.links.push_back(*shape);
        } else if ((name == "--freeze-at" || name == "--thaw-at" || name == "--rate-at" || name == "--rtt-at") &&
                   hasValue) {
            Change::Kind const kind = name == "--freeze-at" ? Change::Kind::freeze
                                      : name == "--thaw-at" ? Change::Kind::thaw
                                      : name == "--rate-at" ? Change::Kind::rate
                                                            : Change::Kind::rtt;
            auto change = parseChange(argv[++i], kind);
            // The temporary string behind c_str() lives until the end of the full expression,
            // which is after bad has printed it.
            if (!change) return bad(("bad " + std::string(name) + " ").c_str(), argv[i]);
            parsed.schedule.push_back(*change);
        } else if (name == "--distinct-sources") {
            parsed.distinctSources = true;
        } else if (name == "--signal-link" && hasValue) {
            std::size_t link = 0;
            if (!parseNumber(std::string_view(argv[++i]), link)) return bad("bad --signal-link ", argv[i]);
            parsed.signalLinks.push_back(link);
        } else {
            return bad("unknown option ", argv[i]);
        }
    }
    if (parsed.links.empty()) return bad("at least one --link is required", "");
    // Indices are checked only after the loop, so that --freeze-at may come before the --link it
    // refers to. Switch relies on this check, as its at() would throw on a bad index.
    for (Change const& change : parsed.schedule)
        if (change.link >= parsed.links.size())
            return bad("no such link in --freeze-at, --thaw-at, --rate-at or --rtt-at", "");
    for (std::size_t link : parsed.signalLinks)
        if (link >= parsed.links.size()) return bad("no such link in --signal-link", "");
    return parsed;
}

// Freezes or thaws links and says so on standard error.
class Switch {
public:
    explicit Switch(std::vector<std::unique_ptr<Link>>& links) : m_links(links) {}

    // Has to run before a change is applied, since the times in the notes and the schedule's
    // deadlines are both measured from here.
    void startClock() { m_start = Clock::now(); }

    // A freeze is noted once it holds, a thaw before anything moves: no byte
    // of a link leaves while its last note says frozen.
    void set(Link& link, bool freeze)
    {
        // A repeated freeze or thaw leaves no note, so the notes of one link alternate between the
        // two.
        if (link.frozen == freeze) return;
        if (freeze) link.freeze();
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        std::fprintf(stderr, "%s %u %lld\n", freeze ? "freeze" : "thaw", static_cast<unsigned>(link.port()),
                     static_cast<long long>(ms));
        if (!freeze) link.thaw();
    }
    void set(std::size_t index, bool freeze) { set(*m_links.at(index), freeze); }
    void setRate(std::size_t index, std::int64_t rate)
    {
        Link& link = *m_links.at(index);
        // On a frozen link this changes the rate and the limit but moves no bytes; the thaw then
        // retimes what is held at the new rate. Unlike a freeze, setting the same value again is
        // still noted.
        link.setRate(rate);
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        std::fprintf(stderr, "rate %u %lld %lld\n", static_cast<unsigned>(link.port()), static_cast<long long>(rate),
                     static_cast<long long>(ms));
    }
    void setRtt(std::size_t index, std::int64_t rttMs)
    {
        Link& link = *m_links.at(index);
        // Done before the clock is read, so the noted time is never earlier than the change.
        link.setRtt(rttMs);
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        std::fprintf(stderr, "rtt %u %lld %lld\n", static_cast<unsigned>(link.port()), static_cast<long long>(rttMs),
                     static_cast<long long>(ms));
    }

    Clock::time_point start() const { return m_start; }

private:
    // Refers to main's vector, which must outlive this object.
    std::vector<std::unique_ptr<Link>>& m_links;
    Clock::time_point m_start{};
};

// Runs the --freeze-at, --thaw-at, --rate-at and --rtt-at changes in the
// order of their times (and of the command line for equal times).
class Schedule {
public:
    Schedule(asio::io_context& io, std::vector<Change> changes, Switch& to)
        : m_changes(std::move(changes)), m_switch(to), m_timer(io)
    {
        // The sort must be stable: with "--thaw-at 0:500 --freeze-at 0:500" the thaw runs first
        // and the link ends up frozen.
        std::stable_sort(m_changes.begin(), m_changes.end(),
                         [](Change const& a, Change const& b) { return a.atMs < b.atMs; });
    }

    void start() { next(); }

private:
    // Arms the one timer for the earliest change not yet run; its handler applies that change and
    // calls this again, until the list is used up. The handler captures this, so the object must
    // stay in place while a wait is pending.
    void next()
    {
        if (m_next == m_changes.size()) return;
        // An absolute deadline keeps a late handler from delaying the changes after it. One that
        // has already passed, such as the second of two changes at 1000 ms, completes as soon as
        // the loop gets to it.
        m_timer.expires_at(m_switch.start() + std::chrono::milliseconds(m_changes[m_next].atMs));
        m_timer.async_wait([this](error_code ec) {
            if (ec) return;
            // The reference stays valid after the index advances because the vector is not altered
            // once the constructor has sorted it.
            Change const& change = m_changes[m_next++];
            if (change.kind == Change::Kind::rate)
                m_switch.setRate(change.link, change.value);
            else if (change.kind == Change::Kind::rtt)
                m_switch.setRtt(change.link, change.value);
            else
                m_switch.set(change.link, change.kind == Change::Kind::freeze);
            next();
        });
    }

    std::vector<Change> m_changes;
    Switch& m_switch;
    asio::steady_timer m_timer;
    std::size_t m_next = 0;
};

// SIGUSR1 freezes and SIGUSR2 thaws the signal links.
void onFreezeSignals(asio::signal_set& signals, Switch& to, std::vector<std::size_t> const& links)
{
    // One wait delivers one signal, so the handler has to arm the next. The captured references
    // point to objects in main that live until io.run has returned.
    signals.async_wait([&signals, &to, &links](error_code ec, int number) {
        if (ec) return;
        for (std::size_t link : links) to.set(link, number == SIGUSR1);
        // Only starts another wait and returns, so the stack does not grow with the number of
        // signals.
        onFreezeSignals(signals, to, links);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    std::optional<Arguments> arguments = parseArguments(argc, argv, status);
    if (!arguments) return status;
    if (arguments->signalLinks.empty())
        for (std::size_t i = 0; i < arguments->links.size(); ++i) arguments->signalLinks.push_back(i);

    // A single thread runs this context, so handlers never overlap and the links' queues, flags
    // and counters need no locks.
    asio::io_context io(1);
    // Held by pointer because a listening link's pending accept captures its address, which must
    // not change when the vector grows.
    std::vector<std::unique_ptr<Link>> links;
    for (LinkShape shape : arguments->links) {
        shape.distinctSources = arguments->distinctSources;
        links.push_back(std::make_unique<Link>(io, shape));
        // Returning here, before the loop that prints, means a caller sees either every port or
        // none.
        if (error_code const ec = links.back()->listen()) {
            std::fprintf(stderr, "kestrin-link: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
            return 1;
        }
    }
    // Every signal is handled before a port is printed: a caller may signal
    // as soon as it has read them.
    asio::signal_set ending(io, SIGTERM, SIGINT);
    // Pending accepts would keep run() going for good, so it has to be stopped explicitly.
    ending.async_wait([&io](error_code, int) { io.stop(); });
    Switch freezer(links);
    // Registering the signals also replaces their default action, which would end the process.
    asio::signal_set freezing(io, SIGUSR1, SIGUSR2);
    onFreezeSignals(freezing, freezer, arguments->signalLinks);
    Schedule schedule(io, arguments->schedule, freezer);

    for (auto const& link : links) std::printf("%u\n", static_cast<unsigned>(link->port()));
    // Output to a pipe is buffered in full, so without the flush a caller waiting for the ports
    // would not get them.
    std::fflush(stdout);
    // Must precede schedule.start(), which computes its first deadline from this time.
    freezer.startClock();
    schedule.start();

    io.run();
    // The totals count bytes written to a socket; those a link still held when it was stopped are
    // left out.
    for (auto const& link : links)
        std::printf("link %u connections %lld up %lld down %lld\n", static_cast<unsigned>(link->port()),
                    static_cast<long long>(link->connections), static_cast<long long>(link->upBytes),
                    static_cast<long long>(link->downBytes));
    std::fflush(stdout);
    return 0;
}
