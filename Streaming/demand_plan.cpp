// DemandBook::plan: from the book's consumers and requests to wanted pieces,
// priorities, deadlines and retained ranges. Budget arithmetic is done in
// 64 bits: capacities reach 2^30 pieces and are scaled by up to 4.

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "Streaming/demand_book.h"

namespace kestrin {

namespace {

using i64 = std::int64_t;

constexpr i64 kUnlimited = std::numeric_limits<i64>::max() / 4;

i64 ceil4(i64 x) { return (x + 3) / 4; }

// Ceiling of num / den for den > 0; num <= 0 gives num / den rounded up too.
i64 ceilDiv(i64 num, i64 den) {
    if (den <= 0) den = 1;
    if (num <= 0) return -((-num) / den);
    return (num + den - 1) / den;
}

std::int32_t narrow(i64 v) {
    return static_cast<std::int32_t>(std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
}

enum class Role { active, idle, lingering };

struct Served {
    std::uint64_t id;
    const DemandBook::Consumer* consumer;
    std::optional<i64> anchor;
    bool pending;  // has a pending request
    Role role;
};

}  // namespace

DemandBook::Plan DemandBook::plan(const PlanInput& input) const {
    Plan out;
    std::map<std::int32_t, Wanted> m;
    auto available = [&](std::int32_t piece) { return input.isAvailable ? input.isAvailable(piece) : false; };
    auto entry = [&](std::int32_t piece) -> Wanted& {
        return m.try_emplace(piece, Wanted{piece, 0, -1, false, false}).first->second;
    };

    // 1. Required pieces, with deadlines growing from each reader's next piece.
    for (const auto& [id, r] : requests) {
        i64 j = 0;
        for (std::int32_t p = std::max(limits.firstPiece, r.progress); p <= r.lastPiece; ++p) {
            if (available(p)) continue;
            const std::int32_t deadline = narrow(j++ * limits.deadlineStepMs);
            Wanted& w = entry(p);
            w.priority = 7;
            w.required = true;
            w.deadlineMs = w.deadlineMs < 0 ? deadline : std::min(w.deadlineMs, deadline);
        }
    }
    out.required = static_cast<std::int32_t>(m.size());
    for (const auto& [piece, w] : m) out.retained.emplace_back(piece, piece + 1);

    // 2. Room.
    const i64 h = static_cast<i64>(input.capacityPieces) - out.required;
    const i64 hPlus = std::max<i64>(0, h);
    const int level = std::clamp(input.level, 0, 3);
    const i64 f = kQuarters[static_cast<std::size_t>(level)];

    // 3. Newest activity of an open reader.
    const std::int64_t now = clock();
    std::int64_t newest = 0;
    for (const auto& [id, c] : consumers)
        if (!c.closed && !c.isHold) newest = std::max(newest, c.lastActiveMs);

    // 4. Sort consumers into active, idle and lingering.
    std::map<std::uint64_t, std::int64_t> minOffset;
    for (const auto& [rid, r] : requests) {
        auto [it, fresh] = minOffset.try_emplace(r.consumer, r.offset);
        if (!fresh) it->second = std::min(it->second, r.offset);
    }
    auto anchorFor = [&](std::uint64_t id, const Consumer& c) -> std::optional<i64> {
        if (auto it = minOffset.find(id); it != minOffset.end()) return it->second;
        if (c.hasPosition) return c.position;
        return std::nullopt;
    };
    auto inFile = [&](const std::optional<i64>& a) { return a && *a >= 0 && *a < fileSize; };

    std::vector<Served> active, idle, lingering;
    std::optional<std::size_t> primaryIdle;  // index into idle
    std::uint64_t primarySeq = 0;
    bool liveReader = false;
    i64 openInFile = 0;
    for (const auto& [id, c] : consumers) {
        const auto anchor = anchorFor(id, c);
        const bool pending = minOffset.count(id) != 0;
        if (c.closed) {
            if (now - c.closedAtMs <= kLingerMs) lingering.push_back(Served{id, &c, anchor, pending, Role::lingering});
            continue;
        }
        if (inFile(anchor)) ++openInFile;
        const bool reader = !c.isHold && inFile(anchor);
        if (reader) liveReader = true;
        const bool recentlyUsed = c.lastSeq != 0 && newest - c.lastActiveMs <= kActiveWindowMs;
        if (reader && (pending || recentlyUsed)) {
            active.push_back(Served{id, &c, anchor, pending, Role::active});
            continue;
        }
        idle.push_back(Served{id, &c, anchor, pending, Role::idle});
        if (reader && (!primaryIdle || c.lastSeq > primarySeq)) {
            primaryIdle = idle.size() - 1;
            primarySeq = c.lastSeq;
        }
    }
    // The primary reader (the open reader used last, smaller id on a tie) is
    // served as active when nobody else is; then it can only be in `idle`.
    if (active.empty() && primaryIdle) {
        Served moved = idle[*primaryIdle];
        moved.role = Role::active;
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(*primaryIdle));
        active.push_back(moved);
    }
    const i64 activeCount = static_cast<i64>(active.size());

    // 5. Budgets.
    const i64 behindBudget = level > 1 ? 0 : std::min<i64>(hPlus / 4, limits.behind);
    const i64 secondary = h < 2 ? 0 : std::min<i64>(hPlus / 2, activeCount);
    const i64 reserve0 = std::max(behindBudget, secondary);
    const i64 history0 = (level > 1 || h < 16) ? 0 : ceil4((hPlus / 8) * f);
    const i64 rest = std::max<i64>(0, hPlus - (history0 + reserve0));
    const i64 aheadRest = std::min<i64>(rest, limits.ahead);
    const i64 quota = std::max<i64>(0, ceil4(aheadRest * f));
    const i64 window1 = std::max<i64>(1, ceil4(aheadRest * f));
    const bool capacityPrefetch = limits.capacityAhead > limits.ahead;
    i64 capacityRest = 0;
    i64 capacityQuota = 0;
    if (capacityPrefetch) {
        const i64 r15 = hPlus * 15 / 100;
        const i64 keep = r15 >= 3 ? r15 : 2;
        capacityRest = std::max<i64>(0, rest - keep);
        capacityQuota = ceil4(std::min<i64>(capacityRest, limits.capacityAhead) * f);
    }
    const i64 effectiveAhead = std::max(quota, capacityQuota);
    const i64 n0 = openInFile;
    i64 total = ceil4((capacityPrefetch ? std::max(aheadRest, capacityRest) : rest) * f);
    const i64 total0 = total;
    const i64 idleShare = std::min<i64>(std::max<i64>(0, n0 - activeCount) * quota, total / 2);
    i64 planCap = limits.prefetchCap > 0 ? limits.prefetchCap : kUnlimited;

    out.behindReserve = narrow(reserve0);
    out.effectiveAhead = narrow(effectiveAhead);

    // 6. Order of service.
    std::stable_sort(active.begin(), active.end(),
                     [](const Served& x, const Served& y) { return x.consumer->lastSeq > y.consumer->lastSeq; });
    std::vector<Served> order;
    order.reserve(active.size() + idle.size() + lingering.size());
    order.insert(order.end(), active.begin(), active.end());
    order.insert(order.end(), idle.begin(), idle.end());
    order.insert(order.end(), lingering.begin(), lingering.end());

    i64 reserve = reserve0;
    i64 history = history0;
    i64 activeLeft = activeCount;
    i64 inFileLeft = n0;
    std::set<std::uint64_t> absorbed;

    i64 keeperFrom = -1;  // where the first waiting (or just served) reader stopped looking ahead
    bool keeperWaiting = false;

    // 7. Serve each consumer.
    for (const Served& s : order) {
        const Consumer& c = *s.consumer;
        const bool closed = c.closed;
        if (!inFile(s.anchor) || absorbed.count(s.id) || (closed && liveReader) || (level >= 3 && !s.pending))
            continue;
        const std::int32_t a = pieceOf(*s.anchor);

        i64 cap = 0, n = 0, personalCap = planCap, behindShare = 0;
        if (s.role == Role::lingering) {
            cap = effectiveAhead;
            n = std::min(total, cap);
            behindShare = reserve;
        } else if (s.role == Role::active) {
            cap = std::max<i64>(quota, effectiveAhead / std::max<i64>(1, activeCount));
            n = std::min(ceilDiv(std::max<i64>(0, total - idleShare), activeLeft), cap);
            if (limits.prefetchCap > 0) personalCap = ceilDiv(planCap, activeLeft);
            behindShare = std::max<i64>(1, ceilDiv(reserve0, n0));
        } else {
            cap = c.isHold ? ceil4(std::min<i64>(c.holdPieces, rest) * f) : quota;
            n = std::min(ceilDiv(total, inFileLeft), cap);
            behindShare = ceilDiv(reserve0, n0);
        }
        n = std::max<i64>(0, n);

        const i64 b = std::max<i64>(0, std::min({behindShare, reserve, static_cast<i64>(a) - limits.firstPiece}));
        const i64 w = std::max<i64>(1, c.isHold ? n : std::min(window1, n));

        // Pull the window back over a lingering reader's place close by.
        i64 start = a;
        if (level < 2 && !c.isHold) {
            for (const Served& l : lingering) {
                if (l.id == s.id || absorbed.count(l.id) || !l.consumer->hasPosition) continue;
                const i64 p = pieceOfClamped(l.consumer->position);
                if (p >= a - cap && p <= a + cap) {
                    absorbed.insert(l.id);
                    start = std::min(start, p);
                }
            }
            // Reach back only as far as this reader's count exceeds the plain
            // quota: never before a - (n - Q), never before the absorbed place.
            if (start < a) start = std::max(start, a - n + std::min(quota, n));
        }

        // History: the sequential run that led here stays cached.
        i64 hist = 0;
        if (history > 0 && !c.isHold) {
            const i64 from = start - b;
            const i64 floor = std::max<i64>(limits.firstPiece, start - (history0 + reserve0));
            hist = std::min(from - recentRunStart(narrow(from), narrow(floor)), history);
            hist = std::max<i64>(0, hist);
            history -= hist;
            out.historyPieces += narrow(hist);
        }

        // Read-ahead walk.
        i64 added = 0;
        std::vector<std::int32_t> setAside;
        i64 examinedEnd = start + 1;
        const bool deadlines = limits.windowDeadlines && s.role == Role::active && !c.isHold;
        auto add = [&](std::int32_t piece, i64 priority) {
            Wanted& e = entry(piece);
            e.priority = narrow(std::max<i64>(1, std::max<i64>(e.priority, priority)));
            if (c.isHold) e.hold = true;
            if (deadlines && piece >= a) {
                const std::int32_t due = narrow((static_cast<i64>(piece) - a) * limits.deadlineStepMs);
                e.deadlineMs = e.deadlineMs < 0 ? due : std::min(e.deadlineMs, due);
            }
            --planCap;
            ++added;
        };
        for (i64 piece = start; piece < start + n && piece <= limits.lastPiece; ++piece) {
            if (piece > start && total <= 0) break;
            const std::int32_t p = narrow(piece);
            if (available(p)) {
                --total;
                examinedEnd = piece + 1;
                continue;
            }
            if (auto it = m.find(p); it != m.end() && it->second.required) {
                examinedEnd = piece + 1;
                continue;
            }
            if (total <= 0) break;
            --total;
            examinedEnd = piece + 1;
            if (s.role == Role::lingering) continue;
            if (piece < a) {
                setAside.push_back(p);
                continue;
            }
            if (planCap > 0 && added < personalCap) add(p, 6 - ((piece - a) * 5) / w);
        }
        std::sort(setAside.begin(), setAside.end());
        for (std::int32_t p : setAside)
            if (planCap > 0 && added < personalCap) add(p, 1);

        out.retained.emplace_back(narrow(std::max<i64>(limits.firstPiece, start - hist - b)),
                                  narrow(std::max<i64>(static_cast<i64>(a) + 1, examinedEnd)));
        if (keeperFrom < 0 && !c.isHold &&
            (s.pending || (s.role == Role::active && now - c.lastActiveMs <= kSpareGraceMs))) {
            keeperFrom = std::max<i64>(static_cast<i64>(a) + 1, examinedEnd);
            keeperWaiting = s.pending;
        }
        reserve -= b;
        if (!closed) --inFileLeft;
        if (s.role == Role::active) --activeLeft;
    }

    // 8. Insufficient cache: only the pieces readers wait for next.
    if (input.insufficient) {
        const std::vector<std::int32_t> heads = headPieces();
        std::erase_if(m, [&](const auto& kv) { return !std::binary_search(heads.begin(), heads.end(), kv.first); });
    }

    // 9. While a read waits, a peer must always have something to send us:
    // a peer left with nothing wanted is told NOT_INTERESTED, and several
    // clients (rtorrent, aria2) choke it at once and unchoke it again only at
    // their next choke round, ten seconds or more later, when the next read
    // needs it. The pieces a read waits for and its window can all be under
    // way and finish between two plans, so one more piece not yet started,
    // the first after the window (else the nearest before it), stays wanted
    // and retained, when the budget has room for it. For a moment after a read
    // (the reader's next one is usually on its way) the first piece after the
    // window that is not there yet stays wanted, started or not, but no new
    // one is taken once those close by are all there.
    const auto started = [&](std::int32_t piece) { return input.isStarted ? input.isStarted(piece) : false; };
    const auto spare = [&](i64 piece) {
        const std::int32_t p = narrow(piece);
        return !available(p) && !m.count(p) && (!keeperWaiting || !started(p));
    };
    const i64 room = hPlus - out.historyPieces - (reserve0 - reserve) - (total0 - total);
    if (limits.spareWhileWaiting && !input.insufficient && keeperFrom >= 0 && room >= 1) {
        const i64 reach = keeperWaiting ? 1024 : kSpareGracePieces;
        i64 keeper = -1;
        for (i64 piece = keeperFrom; piece <= std::min<i64>(limits.lastPiece, keeperFrom + reach - 1); ++piece)
            if (spare(piece)) {
                keeper = piece;
                break;
            }
        for (i64 piece = keeperFrom - 1; keeperWaiting && keeper < 0 && piece >= std::max<i64>(limits.firstPiece, keeperFrom - 1024); --piece)
            if (spare(piece)) keeper = piece;
        if (keeper >= 0) {
            m.emplace(narrow(keeper), Wanted{narrow(keeper), 1, -1, false, false});
            out.retained.emplace_back(narrow(keeper), narrow(keeper + 1));
            out.keeper = narrow(keeper);
        }
    }

    // 10. Wanted list.
    out.wanted.reserve(m.size());
    for (const auto& [piece, w] : m) {
        out.wanted.push_back(w);
        if (!w.required) ++out.speculative;
    }
    return out;
}

}  // namespace kestrin
