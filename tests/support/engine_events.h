// The streamer's event log (StreamerOptions::eventsLog, kestrin-fetch
// --events) read back for swarm tests: reads and their ends, blocks
// requested from, received from and cancelled at each peer; and two checks
// of the waits: no read waits on the slowest link while a faster one is
// idle, and no read waits on a block a late peer owes.
//
// Times: a block event carries "atMs", when libtorrent posted its alert;
// its "tMs" is when the alert thread got round to it (up to its 50 ms poll
// later, more on a loaded machine), so "atMs" is used where there is one.
//
// Requests. A request (piece, block, peer) is outstanding ("owed") from its
// "blockRequested" (libtorrent picked the block for that peer; the request
// may wait a moment in the peer's unsent queue) until that block arrives from that peer, or from any peer
// when another one delivers it first (libtorrent then cancels it), or until
// a "cancel" (we cancelled it), "rejected" (the peer refused it) or "choked"
// (a peer without the fast extension choked us, which drops every request).
// libtorrent says nothing when it drops a request it picked but has not sent
// yet (a cancel, a choke or a disconnect empties the unsent queue), so such
// a request stays owed until its block arrives from someone: the log can
// only overstate what a peer owes, which makes a link look busier, never
// idler or later, than it was.
//
// A log with "alertsDropped" events misses events; the checks cannot be
// trusted on it, and tests report it (EngineEvents::alertsDropped).
//
// The idle check, precisely. For every read that took longer than
// `minWaitMs` from its "read" event to its "readDone", the block that ended
// the wait is the last block (of the pieces the read's range touches) to
// arrive between the two events. When it came from the slowest link, every
// faster link must have had a request outstanding at some time in the
// `windowMs` before that arrival. A faster link with no request outstanding
// in the whole window is idle. It counts against the engine only when it had
// delivered a block before the window: a link that never delivered may
// still be choking us (transmission-cli unchokes a new peer 7 to 12 s after
// it connects), and the log has no chokes. Both kinds are reported.
//
// The late-owner check ("no read waits on a block owed by a late peer while
// another unchoked peer has room"), precisely. It judges by the links'
// shapes (round trip, and rate over time: a link may slow part-way; given
// by the test), never by the engine's own estimates. For every read that
// took longer than `minWaitMs`, take the block E that ended it (as above),
// delivered at tE, and every peer Q that owed E during the read (the one
// that delivered it, and any that was asked for it and never delivered it:
// a frozen one), each from tA, the later of the read's start and E's
// request to Q, until tE or the end of that request. Q was late with E when
// either:
//   - silent: Q had delivered a block by tA, then delivered none for more
//     than `silentMs` at a stretch while it owed E (the stretch starting at
//     tA or at a delivery of Q); E was due from another peer by the
//     stretch's start + `silentMs`. (A peer that has never delivered may be
//     new or still choking us: only the next rule judges it.)
//   - slow: another peer P was serving at tA (it delivered a block in the
//     `servingMs` before tA, so it had unchoked us) with room (what it owed
//     at tA takes at most `roomMs` at its link's rate at tA), and would have
//     brought E by tP = tA + P's round trip, then (owed + 1) blocks at its
//     link's rate from then on; tE is more than `graceMs` after tP. E was
//     due from another peer by tA + `graceMs`. Q's own link must be the
//     slow one: kept at its link's pace, Q would not have brought E by
//     tP + `graceMs` either (tQ = the later of tA and E's request to Q +
//     Q's round trip, then the blocks Q owed at tA that were asked before
//     E, and E, at its link's rate from then on: a link that slows before
//     or while Q owes E makes Q slow). An owner whose link was fast and
//     then stopped (frozen, its rate unchanged) is judged by the silent
//     rule alone.
// When both hold, E was due by the earlier time. It is a fault when Q was
// late and E was not asked of any peer other than Q by the time it was due
// (a request made before the read counts from the read's start unless it
// was cancelled or rejected before tA). A read counts once: as a fault when
// one of its owners is, else as late when one was late.
//
// Peers are named by port: "127.0.0.1:PORT".
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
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
    std::vector<BlockEvent> ended;      // requests cancelled by us or rejected by the peer, in log order
    std::vector<ReadSpan> reads;        // in the order they began
    int unreadable = 0;                 // lines that are not a JSON object
    std::string firstUnreadable;        // the first of them, for the failure message
    int alertsDropped = 0;              // "alertsDropped" events: the log misses events
    std::vector<std::string> droppedTypes;  // the alert types they name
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

// A "read" event as a span; its "readDone" fills in doneMs and error.
inline ReadSpan readSpanOf(nlohmann::json const& j, std::int64_t t)
{
    ReadSpan r;
    r.request = j.value("request", std::uint64_t{0});
    r.offset = j.value("offset", std::int64_t{0});
    r.length = j.value("length", std::int64_t{0});
    r.askedMs = t;
    return r;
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
            if (events.unreadable++ == 0) events.firstUnreadable = line.substr(0, 300);
            continue;
        }
        std::string const ev = j["ev"].get<std::string>();
        std::int64_t const t = j["tMs"].get<std::int64_t>();
        if (ev == "blockRequested" || ev == "block" || ev == "cancel" || ev == "rejected" || ev == "choked") {
            BlockEvent const b{j.value("atMs", t), j.value("piece", 0), j.value("block", 0),
                               peerPort(j.value("peer", std::string()))};
            (ev == "block" ? events.arrived : ev == "blockRequested" ? events.requested : events.ended).push_back(b);
        } else if (ev == "alertsDropped") {
            ++events.alertsDropped;
            if (j.contains("types") && j["types"].is_array())
                for (auto const& type : j["types"])
                    if (type.is_string() &&
                        std::find(events.droppedTypes.begin(), events.droppedTypes.end(), type.get<std::string>()) ==
                            events.droppedTypes.end())
                        events.droppedTypes.push_back(type.get<std::string>());
        } else if (ev == "read") {
            ReadSpan const r = readSpanOf(j, t);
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

// The engine refills a peer's queue when it would run dry within a second
// (keeping a 200 ms margin), so on an idle machine a fast link never sits
// without a request for more than a few hundred ms. The window is 750 ms:
// a 2-core CI machine busy with the rest of the suite delays libtorrent's
// network thread and the relays by hundreds of ms, and a link idle for that
// long only because of the delay is no fault of the engine; a link left idle
// for the whole window still is.
struct IdleCheck {
    std::int64_t pieceSize = 0;   // must be set (the torrent's piece length)
    std::int64_t fileOffset = 0;  // of the streamed file in the torrent
    std::int64_t blockSize = 16384;
    std::int64_t minWaitMs = 100;
    std::int64_t windowMs = 750;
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
// block arrives from any peer (libtorrent cancels the others then) or the
// request is cancelled or rejected; `end` is absent while it is still
// outstanding at the end of the log.
struct RequestInterval {
    int port;
    std::int64_t start;
    std::optional<std::int64_t> end;
    std::int32_t piece = 0;
    std::int32_t block = 0;
};

inline std::vector<RequestInterval> requestIntervals(EngineEvents const& events)
{
    using Key = std::tuple<std::int32_t, std::int32_t, int>;  // piece, block, port
    std::vector<RequestInterval> intervals;
    // All events in time order; of the same ms, requests first, then ends.
    enum Kind { request, end, arrival };
    struct Step {
        std::int64_t t;
        Kind kind;
        BlockEvent const* e;
    };
    std::vector<Step> steps;
    for (BlockEvent const& e : events.requested) steps.push_back({e.tMs, request, &e});
    for (BlockEvent const& e : events.ended) steps.push_back({e.tMs, end, &e});
    for (BlockEvent const& e : events.arrived) steps.push_back({e.tMs, arrival, &e});
    std::stable_sort(steps.begin(), steps.end(),
                     [](Step const& a, Step const& b) { return a.t != b.t ? a.t < b.t : a.kind < b.kind; });
    std::map<Key, std::size_t> open;  // outstanding request → its interval
    for (Step const& s : steps) {
        Key const key{s.e->piece, s.e->block, s.e->port};
        if (s.kind == request) {
            if (open.count(key) == 0) {
                open[key] = intervals.size();
                intervals.push_back({s.e->port, s.t, std::nullopt, s.e->piece, s.e->block});
            }
            continue;
        }
        if (s.kind == end) {
            if (auto const it = open.find(key); it != open.end()) {
                intervals[it->second].end = s.t;
                open.erase(it);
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

// The block that ended a read's wait: the last one of the pieces its range
// touches to arrive between its "read" and its "readDone"; nullptr when none
// did (the read found its pieces there).
inline BlockEvent const* endingBlock(EngineEvents const& events, ReadSpan const& read, std::int64_t pieceSize,
                                     std::int64_t fileOffset)
{
    if (pieceSize <= 0)
        throw std::invalid_argument("the event checks need the torrent's piece size (it was " +
                                    std::to_string(pieceSize) + ")");
    if (!read.doneMs || read.length <= 0) return nullptr;
    std::int64_t const begin = fileOffset + read.offset;
    std::int32_t const firstPiece = static_cast<std::int32_t>(begin / pieceSize);
    std::int32_t const lastPiece = static_cast<std::int32_t>((begin + read.length - 1) / pieceSize);
    BlockEvent const* ending = nullptr;
    for (BlockEvent const& b : events.arrived) {
        if (b.piece < firstPiece || b.piece > lastPiece || b.tMs < read.askedMs || b.tMs > *read.doneMs) continue;
        if (ending == nullptr || b.tMs >= ending->tMs) ending = &b;
    }
    return ending;
}

inline IdleCheckResult checkSlowLinkWaits(EngineEvents const& events, IdleCheck const& check)
{
    if (check.pieceSize <= 0) throw std::invalid_argument("IdleCheck::pieceSize is not set");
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
        BlockEvent const* ending = endingBlock(events, read, check.pieceSize, check.fileOffset);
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

// What a test knows of a peer's link (round trip and rate, each direction):
// its rate from the start, then each change of rate at a time of the log.
struct LinkSpeed {
    struct Change {
        std::int64_t atMs = 0;
        std::int64_t rate = 0;
    };
    std::int64_t rttMs = 0;
    std::int64_t rate = 0;  // bytes per second, until the first change
    std::vector<Change> changes;  // in time order

    std::int64_t rateAt(std::int64_t t) const
    {
        std::int64_t now = rate;
        for (Change const& c : changes)
            if (c.atMs <= t) now = c.rate;
        return now;
    }
    // When `bytes` that start to leave at `from` have left, each stretch of
    // time at its rate; -1 when the link ends without a rate.
    std::int64_t sentBy(std::int64_t from, std::int64_t bytes) const
    {
        double t = static_cast<double>(from);
        double left = static_cast<double>(bytes);
        std::int64_t r = rateAt(from);
        for (Change const& c : changes) {
            if (c.atMs <= from) continue;
            if (r > 0 && t + left * 1000 / static_cast<double>(r) <= static_cast<double>(c.atMs)) break;
            left -= static_cast<double>(r) * (static_cast<double>(c.atMs) - t) / 1000;
            t = static_cast<double>(c.atMs);
            r = c.rate;
        }
        if (r <= 0) return -1;
        return static_cast<std::int64_t>(t + left * 1000 / static_cast<double>(r));
    }
};

struct LateOwnerCheck {
    std::int64_t pieceSize = 0;   // must be set (the torrent's piece length)
    std::int64_t fileOffset = 0;  // of the streamed file in the torrent
    std::int64_t blockSize = 16384;
    std::int64_t minWaitMs = 100;
    std::int64_t silentMs = 1500;
    std::int64_t servingMs = 1000;
    std::int64_t roomMs = 1000;
    std::int64_t graceMs = 1000;
    std::map<int, LinkSpeed> links;  // by port: the peers that may bring a block sooner
};

// A read that waited on a block an owner was late with.
struct LateOwnerWait {
    ReadSpan read;
    BlockEvent ending;              // the block that ended the wait, and the peer that delivered it
    int owner = 0;                  // the late peer that owed it (the deliverer or another)
    std::int64_t fromMs = 0;        // tA: when the read began waiting on it at that owner
    bool silent = false;            // the owner delivered nothing for more than silentMs
    std::int64_t silentFromMs = 0;  // the start of that stretch
    int better = 0;                 // a serving peer with room that would have brought it sooner (0: none)
    std::int64_t betterByMs = 0;    // when that one would have brought it
    std::int64_t dueMs = 0;         // when it was due from another peer
    std::optional<std::int64_t> askedElsewhereMs;  // when it was first asked of another peer (from the read's start)
};

struct LateOwnerResult {
    int longWaits = 0;                  // reads that waited more than minWaitMs
    std::vector<LateOwnerWait> late;    // ended by a late owner's block, asked of another peer in time
    std::vector<LateOwnerWait> faults;  // ended by a late owner's block, not asked of another peer in time
};

// Blocks `port` owed at `t`.
inline int owedAt(std::vector<RequestInterval> const& intervals, int port, std::int64_t t)
{
    return static_cast<int>(std::count_if(intervals.begin(), intervals.end(), [&](RequestInterval const& i) {
        return i.port == port && i.start <= t && (!i.end || *i.end > t);
    }));
}

// Whether the owner of `owing` (a request of the block E that ended `read`
// at `e.tMs`) was late with it, filled into `wait`; see the header comment.
inline bool judgeOwner(EngineEvents const& events, std::vector<RequestInterval> const& intervals,
                       LateOwnerCheck const& check, ReadSpan const& read, BlockEvent const& e,
                       RequestInterval const& owing, LateOwnerWait& wait)
{
    int const q = owing.port;
    std::int64_t const tA = std::max(read.askedMs, owing.start);
    std::int64_t const until = std::min(e.tMs, owing.end.value_or(e.tMs));
    wait = LateOwnerWait{read, e, q, tA, false, 0, 0, 0, 0, std::nullopt};

    // Silent: a stretch without a delivery of an owner that had been delivering.
    bool const hadDelivered = std::any_of(events.arrived.begin(), events.arrived.end(),
                                          [&](BlockEvent const& b) { return b.port == q && b.tMs <= tA; });
    if (hadDelivered) {
        std::int64_t last = tA;
        auto const stretch = [&](std::int64_t to) {
            if (!wait.silent && to - last > check.silentMs) {
                wait.silent = true;
                wait.silentFromMs = last;
            }
        };
        for (BlockEvent const& b : events.arrived) {
            if (b.port != q || b.tMs <= tA || b.tMs > until) continue;
            stretch(b.tMs);
            last = std::max(last, b.tMs);
        }
        stretch(until);
    }
    // Slow: a serving peer with room that would have brought it sooner,
    // and sooner than Q's own link would have.
    std::optional<std::int64_t> ownerBy;
    if (auto const own = check.links.find(q); own != check.links.end()) {
        auto const ahead = std::count_if(intervals.begin(), intervals.end(), [&](RequestInterval const& i) {
            return i.port == q && i.start <= owing.start && (!i.end || *i.end > tA) &&
                   !(i.piece == owing.piece && i.block == owing.block);
        });
        std::int64_t const by =
            own->second.sentBy(std::max(tA, owing.start + own->second.rttMs), (ahead + 1) * check.blockSize);
        if (by >= 0) ownerBy = by;
    }
    for (auto const& [port, link] : check.links) {
        std::int64_t const rate = link.rateAt(tA);
        if (port == q || rate <= 0) continue;
        bool const serving = std::any_of(events.arrived.begin(), events.arrived.end(), [&](BlockEvent const& b) {
            return b.port == port && b.tMs <= tA && b.tMs >= tA - check.servingMs;
        });
        if (!serving) continue;
        int const owed = owedAt(intervals, port, tA);
        if (owed * check.blockSize * 1000 / rate > check.roomMs) continue;
        std::int64_t const by = link.sentBy(tA + link.rttMs, (owed + 1) * check.blockSize);
        if (by < 0) continue;
        if (e.tMs > by + check.graceMs && (!ownerBy || *ownerBy > by + check.graceMs) &&
            (wait.better == 0 || by < wait.betterByMs)) {
            wait.better = port;
            wait.betterByMs = by;
        }
    }
    if (!wait.silent && wait.better == 0) return false;
    wait.dueMs = wait.silent ? wait.silentFromMs + check.silentMs : tA + check.graceMs;
    if (wait.better != 0) wait.dueMs = std::min(wait.dueMs, tA + check.graceMs);

    // Asked of another peer: a request of E made during the read, or one
    // made before it that was not cancelled before tA.
    for (RequestInterval const& r : intervals) {
        if (r.port == q || r.piece != e.piece || r.block != e.block || r.start > e.tMs) continue;
        if (r.end && *r.end < tA) continue;  // ended (cancelled, rejected) before
        std::int64_t const at = std::max(r.start, read.askedMs);
        if (!wait.askedElsewhereMs || at < *wait.askedElsewhereMs) wait.askedElsewhereMs = at;
    }
    return true;
}

inline LateOwnerResult checkLateOwners(EngineEvents const& events, LateOwnerCheck const& check)
{
    if (check.pieceSize <= 0) throw std::invalid_argument("LateOwnerCheck::pieceSize is not set");
    std::vector<RequestInterval> const intervals = requestIntervals(events);
    LateOwnerResult result;
    for (ReadSpan const& read : events.reads) {
        if (!read.doneMs || read.waitedMs() <= check.minWaitMs || read.length <= 0) continue;
        ++result.longWaits;
        BlockEvent const* ending = endingBlock(events, read, check.pieceSize, check.fileOffset);
        if (ending == nullptr) continue;
        std::optional<LateOwnerWait> late, fault;
        for (RequestInterval const& owing : intervals) {
            if (owing.piece != ending->piece || owing.block != ending->block || owing.start > ending->tMs ||
                (owing.end && *owing.end < read.askedMs))
                continue;
            LateOwnerWait wait;
            if (!judgeOwner(events, intervals, check, read, *ending, owing, wait)) continue;
            bool const inTime = wait.askedElsewhereMs && *wait.askedElsewhereMs <= wait.dueMs;
            if (!inTime && !fault) fault = wait;
            if (inTime && !late) late = wait;
        }
        if (fault)
            result.faults.push_back(*fault);
        else if (late)
            result.late.push_back(*late);
    }
    return result;
}

}  // namespace kestrin::test
