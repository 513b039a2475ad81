// The streamer's event log (StreamerOptions::eventsLog, kestrin-fetch
// --events) read back for swarm tests: reads and their ends, blocks
// requested from and received from each peer; and the check that no read
// waits on the slowest link while a faster one is idle.
//
// The idle check, precisely. For every read that took longer than
// `minWaitMs` from its "read" event to its "readDone", the block that ended
// the wait is the last block (of the pieces the read's range touches) to
// arrive between the two events. When it came from the slowest link, every
// faster link must have had a request outstanding at some time in the
// `windowMs` before that arrival. A request (piece, block, peer) is
// outstanding from its "blockRequested" until that block arrives from that
// peer, or from any peer when another one delivers it first (libtorrent then
// cancels it). A faster link with no request outstanding in the whole window
// is idle. It counts against the engine only when it had delivered a block
// before the window: a link that never delivered may still be choking us
// (transmission-cli unchokes a new peer 7 to 12 s after it connects), and
// the log has no chokes. Both kinds are reported.
//
// Peers are named by port: "127.0.0.1:PORT" in the log.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kestrin::test {

struct BlockEvent {
    std::int64_t tMs = 0;
    std::int32_t piece = 0;
    std::int32_t block = 0;
    int port = 0;  // the peer's port on 127.0.0.1
};

struct ReadSpan {
    std::uint64_t request = 0;
    std::int64_t offset = 0;  // in the file
    std::int64_t length = 0;
    std::int64_t askedMs = 0;           // its "read"
    std::optional<std::int64_t> doneMs;  // its "readDone"
    int error = 0;

    std::int64_t waitedMs() const { return doneMs ? *doneMs - askedMs : -1; }
};

struct EngineEvents {
    std::vector<BlockEvent> requested;  // in log order
    std::vector<BlockEvent> arrived;    // in log order
    std::vector<ReadSpan> reads;        // in the order they began
    int unreadable = 0;                 // lines that are not a JSON object
};

// The port of "127.0.0.1:PORT" (or "[::1]:PORT"), 0 when there is none.
inline int peerPort(std::string const& peer)
{
    auto const colon = peer.rfind(':');
    if (colon == std::string::npos) return 0;
    try {
        return std::stoi(peer.substr(colon + 1));
    } catch (...) {
        return 0;
    }
}

inline EngineEvents parseEngineEvents(std::istream& in)
{
    EngineEvents events;
    std::map<std::uint64_t, std::size_t> readAt;  // request → index in reads
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        nlohmann::json const j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("ev") || !j.contains("tMs")) {
            ++events.unreadable;
            continue;
        }
        std::string const ev = j["ev"].get<std::string>();
        std::int64_t const t = j["tMs"].get<std::int64_t>();
        if (ev == "blockRequested" || ev == "block") {
            BlockEvent const b{t, j.value("piece", 0), j.value("block", 0), peerPort(j.value("peer", std::string()))};
            (ev == "block" ? events.arrived : events.requested).push_back(b);
        } else if (ev == "read") {
            ReadSpan r;
            r.request = j.value("request", std::uint64_t{0});
            r.offset = j.value("offset", std::int64_t{0});
            r.length = j.value("length", std::int64_t{0});
            r.askedMs = t;
            readAt[r.request] = events.reads.size();
            events.reads.push_back(r);
        } else if (ev == "readDone") {
            auto const it = readAt.find(j.value("request", std::uint64_t{0}));
            if (it == readAt.end()) continue;
            events.reads[it->second].doneMs = t;
            events.reads[it->second].error = j.value("error", 0);
        }
    }
    return events;
}

struct IdleCheck {
    std::int64_t pieceSize = 0;
    std::int64_t fileOffset = 0;  // of the streamed file in the torrent
    std::int64_t blockSize = 16384;
    std::int64_t minWaitMs = 100;
    std::int64_t windowMs = 250;
    int slowestPort = 0;
    std::vector<int> fasterPorts;
};

// One read that waited and whose last block came from the slowest link.
struct SlowLinkWait {
    ReadSpan read;
    BlockEvent ending;
    std::vector<int> idleFaster;         // faster links idle in the window
    std::vector<int> idleServingFaster;  // those of them that had delivered a block before it: the faults
};

struct IdleCheckResult {
    int longWaits = 0;                 // reads that waited more than minWaitMs
    int endedBySlowest = 0;            // of those, ended by a block of the slowest link
    std::vector<SlowLinkWait> faults;  // ended by the slowest link while a faster serving link was idle
    std::vector<SlowLinkWait> idleNeverServed;  // only links that had not delivered yet were idle
};

// A request to one peer: outstanding from its "blockRequested" until that
// block arrives from any peer (libtorrent cancels the others then); `end`
// is absent while it is still outstanding at the end of the log.
struct RequestInterval {
    int port;
    std::int64_t start;
    std::optional<std::int64_t> end;
};

inline std::vector<RequestInterval> requestIntervals(EngineEvents const& events)
{
    using Key = std::tuple<std::int32_t, std::int32_t, int>;  // piece, block, port
    std::vector<RequestInterval> intervals;
    // All events in time order; arrivals after requests of the same ms.
    struct Step {
        std::int64_t t;
        bool arrival;
        BlockEvent const* e;
    };
    std::vector<Step> steps;
    for (BlockEvent const& e : events.requested) steps.push_back({e.tMs, false, &e});
    for (BlockEvent const& e : events.arrived) steps.push_back({e.tMs, true, &e});
    std::stable_sort(steps.begin(), steps.end(), [](Step const& a, Step const& b) {
        return a.t != b.t ? a.t < b.t : (!a.arrival && b.arrival);
    });
    std::map<Key, std::size_t> open;  // outstanding request → its interval
    for (Step const& s : steps) {
        if (!s.arrival) {
            Key const key{s.e->piece, s.e->block, s.e->port};
            if (open.count(key) == 0) {
                open[key] = intervals.size();
                intervals.push_back({s.e->port, s.t, std::nullopt});
            }
            continue;
        }
        for (auto it = open.lower_bound(Key{s.e->piece, s.e->block, 0});
             it != open.end() && std::get<0>(it->first) == s.e->piece && std::get<1>(it->first) == s.e->block;) {
            intervals[it->second].end = s.t;
            it = open.erase(it);
        }
    }
    return intervals;
}

// The most blocks one peer owed at once. A request never answered to the
// end of the log counts until the last event.
inline int longestQueue(EngineEvents const& events, int port)
{
    std::vector<std::pair<std::int64_t, int>> steps;  // time, +1 or -1
    std::int64_t last = 0;
    for (BlockEvent const& e : events.arrived) last = std::max(last, e.tMs);
    for (BlockEvent const& e : events.requested) last = std::max(last, e.tMs);
    for (RequestInterval const& i : requestIntervals(events)) {
        if (i.port != port) continue;
        steps.emplace_back(i.start, 1);
        steps.emplace_back(i.end.value_or(last + 1), -1);
    }
    std::sort(steps.begin(), steps.end(), [](auto const& a, auto const& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;  // ends first
    });
    int owed = 0, most = 0;
    for (auto const& [t, d] : steps) most = std::max(most, owed += d);
    return most;
}

// What a peer behind a link of `rate` bytes a second may owe at once when
// the engine keeps `seconds` of its measured rate in its queue (at least
// 512 KiB); a quarter more covers a rate measured over a burst. The queue
// limit is a second; pieces a read waits for may be asked for up to twice
// the queue (libtorrent's allowance for time-critical pieces).
inline int queueAllowance(std::int64_t rate, int seconds = 1, std::int64_t blockSize = 16384)
{
    return static_cast<int>(std::max<std::int64_t>(32, rate * seconds * 5 / 4 / blockSize));
}

inline IdleCheckResult checkSlowLinkWaits(EngineEvents const& events, IdleCheck const& check)
{
    std::vector<RequestInterval> const intervals = requestIntervals(events);
    auto const busyIn = [&](int port, std::int64_t from, std::int64_t to) {
        return std::any_of(intervals.begin(), intervals.end(), [&](RequestInterval const& i) {
            return i.port == port && i.start <= to && (!i.end || *i.end > from);
        });
    };
    auto const servedBefore = [&](int port, std::int64_t t) {
        return std::any_of(events.arrived.begin(), events.arrived.end(),
                           [&](BlockEvent const& b) { return b.port == port && b.tMs < t; });
    };

    IdleCheckResult result;
    for (ReadSpan const& read : events.reads) {
        if (!read.doneMs || read.waitedMs() <= check.minWaitMs || read.length <= 0) continue;
        ++result.longWaits;
        std::int64_t const begin = check.fileOffset + read.offset;
        std::int32_t const firstPiece = static_cast<std::int32_t>(begin / check.pieceSize);
        std::int32_t const lastPiece = static_cast<std::int32_t>((begin + read.length - 1) / check.pieceSize);
        BlockEvent const* ending = nullptr;
        for (BlockEvent const& b : events.arrived) {
            if (b.piece < firstPiece || b.piece > lastPiece || b.tMs < read.askedMs || b.tMs > *read.doneMs) continue;
            if (ending == nullptr || b.tMs >= ending->tMs) ending = &b;
        }
        if (ending == nullptr || ending->port != check.slowestPort) continue;
        ++result.endedBySlowest;
        SlowLinkWait wait{read, *ending, {}, {}};
        std::int64_t const from = ending->tMs - check.windowMs;
        for (int port : check.fasterPorts) {
            if (busyIn(port, from, ending->tMs)) continue;
            wait.idleFaster.push_back(port);
            if (servedBefore(port, from)) wait.idleServingFaster.push_back(port);
        }
        if (!wait.idleServingFaster.empty())
            result.faults.push_back(wait);
        else if (!wait.idleFaster.empty())
            result.idleNeverServed.push_back(wait);
    }
    return result;
}

}  // namespace kestrin::test
