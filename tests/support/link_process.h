// A kestrin-link child for tests and benchmarks: TCP relays on 127.0.0.1
// that give each connection a round trip and a rate, and can freeze a link
// (silent, nothing closed) and thaw it, or change its rate or round trip at
// a set time (see kestrin-link --help).
//
//   kestrin::test::LinkProcess links({{.targetPort = seeder, .rttMs = 80, .rate = 4'000'000}});
//   ASSERT_TRUE(links.running()) << links.error();
//   ... connect to 127.0.0.1:links.port(0) ...
//   links.freeze();  // SIGUSR1: every link, or the onSignal ones
//   auto const frozenAt = links.waitFor(kestrin::test::LinkEvent::freeze, 0, std::chrono::seconds(5));
//
// Thread: one thread at a time. The destructor stops the relay.
#pragma once

#include "support/tool_process.h"

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kestrin::test {

struct LinkShape {
    int targetPort = 0;     // relayed to 127.0.0.1:targetPort
    std::int64_t rttMs = 0;  // round trip: each direction delays by half
    std::int64_t rate = 0;   // bytes per second, each direction
    // Frozen and thawed this long after the relay printed its ports (-1: not
    // by time).
    std::int64_t freezeAtMs = -1;
    std::int64_t thawAtMs = -1;
    // From this long after the relay printed its ports, the link runs at
    // laterRate (-1: never).
    std::int64_t rateAtMs = -1;
    std::int64_t laterRate = 0;
    // From this long after the relay printed its ports, bytes that arrive
    // get the round trip laterRttMs (-1: never).
    std::int64_t rttAtMs = -1;
    std::int64_t laterRttMs = 0;
    bool onSignal = false;  // freeze() and thaw() act on it (on every link when none is)
};

enum class LinkEvent { freeze, thaw, rate, rtt };

// What one link carried, as the relay reports when it ends.
struct LinkTraffic {
    int port = 0;
    std::int64_t connections = 0;
    std::int64_t up = 0;    // bytes delivered to the target
    std::int64_t down = 0;  // bytes delivered back
};

class LinkProcess {
public:
    // extraArgs: further options, after those the shapes give.
    explicit LinkProcess(std::vector<LinkShape> const& links, std::vector<std::string> const& extraArgs = {})
        : m_links(links)
    {
        std::vector<std::string> args;
        for (std::size_t i = 0; i < links.size(); ++i) {
            LinkShape const& link = links[i];
            args.push_back("--link");
            args.push_back(std::to_string(link.targetPort) + ":" + std::to_string(link.rttMs) + ":" +
                           std::to_string(link.rate));
            std::string const index = std::to_string(i);
            if (link.freezeAtMs >= 0)
                args.insert(args.end(), {"--freeze-at", index + ":" + std::to_string(link.freezeAtMs)});
            if (link.thawAtMs >= 0) args.insert(args.end(), {"--thaw-at", index + ":" + std::to_string(link.thawAtMs)});
            if (link.rateAtMs >= 0)
                args.insert(args.end(), {"--rate-at", index + ":" + std::to_string(link.rateAtMs) + ":" +
                                                          std::to_string(link.laterRate)});
            if (link.rttAtMs >= 0)
                args.insert(args.end(), {"--rtt-at", index + ":" + std::to_string(link.rttAtMs) + ":" +
                                                         std::to_string(link.laterRttMs)});
            if (link.onSignal) args.insert(args.end(), {"--signal-link", index});
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (!m_process.start(toolPath("kestrin-link"), args)) {
            m_error = m_process.error();
            return;
        }
        for (std::size_t i = 0; i < links.size(); ++i) {
            auto const line = m_process.readLine(std::chrono::milliseconds(10000));
            int const port = line ? std::atoi(line->c_str()) : 0;
            if (port <= 0) {
                m_error = "kestrin-link printed no port for link " + std::to_string(i) + "; stderr: " +
                          m_process.standardError();
                m_ports.clear();
                m_process.terminate();
                return;
            }
            m_ports.push_back(port);
        }
        m_started = std::chrono::steady_clock::now();
    }
    LinkProcess(LinkProcess const&) = delete;
    LinkProcess& operator=(LinkProcess const&) = delete;

    bool running() const { return m_process.running() && m_ports.size() == m_links.size(); }
    std::string const& error() const { return m_error; }
    // The port on 127.0.0.1 of link i, in the order given.
    int port(std::size_t i) const { return m_ports.at(i); }
    std::vector<int> const& ports() const { return m_ports; }
    LinkShape const& shape(std::size_t i) const { return m_links.at(i); }
    // When the ports were read: the relay's freeze and thaw times count from
    // its printing them, a moment before.
    std::chrono::steady_clock::time_point started() const { return m_started; }
    // Freeze (SIGUSR1) or thaw (SIGUSR2) the onSignal links, or every link
    // when none is; true when the signal was sent. The relay acts on it a
    // moment later: waitFor() tells when.
    bool freeze() { return signal(SIGUSR1); }
    bool thaw() { return signal(SIGUSR2); }
    // Waits up to timeout for the relay's note of the nth (0: first) freeze,
    // thaw, change of rate or change of round trip of link i; its time in ms
    // after the relay printed its ports (the note's last figure).
    std::optional<std::int64_t> waitFor(LinkEvent event, std::size_t i, std::chrono::milliseconds timeout,
                                        int nth = 0)
    {
        char const* const names[] = {"freeze ", "thaw ", "rate ", "rtt "};
        std::string const prefix = names[static_cast<int>(event)] + std::to_string(port(i)) + " ";
        std::optional<std::int64_t> at;
        m_process.waitForError(
            [&](std::string const& err) {
                std::istringstream in(err);
                int seen = 0;
                // Whole lines only: getline fails on an unfinished last one.
                for (std::string line; std::getline(in, line) && !in.eof();)
                    if (line.rfind(prefix, 0) == 0 && seen++ == nth)
                        at = std::atoll(line.c_str() + line.rfind(' ') + 1);
                return at.has_value();
            },
            timeout);
        return at;
    }

    // Ends the relay; its exit code (0 after SIGTERM). It prints its
    // traffic on the way out: a relay of hundreds of links on a loaded
    // machine needs more than a few seconds for that before the SIGKILL.
    std::optional<int> stop() { return m_process.terminate(std::chrono::milliseconds(30000)); }
    // After stop(): each link's traffic, in the order given (empty when the
    // relay did not report).
    std::vector<LinkTraffic> traffic() const
    {
        std::vector<LinkTraffic> links;
        std::istringstream in(m_process.standardOutput());
        for (std::string line; std::getline(in, line);) {
            int port = 0;
            long long connections = 0, up = 0, down = 0;
            if (std::sscanf(line.c_str(), "link %d connections %lld up %lld down %lld", &port, &connections, &up,
                            &down) == 4)
                links.push_back({port, connections, up, down});
        }
        return links;
    }

private:
    bool signal(int number) { return m_process.running() && ::kill(m_process.pid(), number) == 0; }

    std::vector<LinkShape> m_links;
    std::vector<int> m_ports;
    std::chrono::steady_clock::time_point m_started{};
    ToolProcess m_process;
    std::string m_error;
};

}  // namespace kestrin::test
