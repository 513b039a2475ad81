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

// Takes the place of planCap when prefetchCap sets no limit. It is so large that counting it down
// piece by piece does not reach zero.
constexpr i64 kUnlimited = std::numeric_limits<i64>::max() / 4;

// Divides by four, rounding up, for x >= 0. Budgets are multiplied by f quarters first, so any
// non-zero share keeps at least one piece.
i64 ceil4(i64 x) { return (x + 3) / 4; }

// Ceiling of num / den for den > 0; num <= 0 gives num / den rounded up too.
i64 ceilDiv(i64 num, i64 den) {
    // A divisor of zero or less is treated as one, so a consumer count that has run down cannot
    // cause a division by zero.
    if (den <= 0) den = 1;
    if (num <= 0) return -((-num) / den);
    return (num + den - 1) / den;
}

std::int32_t narrow(i64 v) {
    // Values outside 32 bits are clamped to the nearest limit instead of wrapping, so a huge
    // deadline stays positive.
    return static_cast<std::int32_t>(std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
}

enum class Role { active, idle, lingering };

// The consumer pointer refers into the book's map, which must not change while the plan is being
// made. The anchor is resolved once, so later steps need no new scan of the requests.
struct Served {
    std::uint64_t id;
    const DemandBook::Consumer* consumer;
    std::optional<i64> anchor;
    bool pending;  // has a pending request
    Role role;
};

using Wanted = DemandBook::Wanted;

// One run of DemandBook::plan: its numbered steps, in order, over the
// figures they share.
class PlanRun {
public:
    PlanRun(const DemandBook& book, const DemandBook::PlanInput& input) : book(book), input(input) {}

    // The order matters. Required pieces are counted before the free room is measured, the newest
    // activity is needed to sort the readers, and the reader counts are needed to set the budgets.
    // Serving then consumes those budgets, so one object can run only once. The filter for an
    // insufficient cache comes before listWanted, so dropped pieces are neither listed nor counted
    // as speculative.
    DemandBook::Plan run() {
        addRequired();
        measureRoom();
        findNewestActivity();
        sortConsumers();
        setBudgets();
        orderService();
        for (const Served& s : order) serve(s);
        keepHeadsOnlyWhenInsufficient();
        listWanted();
        return out;
    }

private:
    bool available(std::int32_t piece) const { return input.isAvailable ? input.isAvailable(piece) : false; }
    // Returns the existing entry or a new one with priority 0 and no deadline. Consumers wanting
    // the same piece thus share one entry and merge their demands in it.
    Wanted& entry(std::int32_t piece) { return m.try_emplace(piece, Wanted{piece, 0, -1, false, false}).first->second; }
    bool inFile(const std::optional<i64>& a) const { return a && *a >= 0 && *a < book.fileSize; }
    std::optional<i64> anchorFor(std::uint64_t id, const DemandBook::Consumer& c) const {
        // Gives the same answer as DemandBook::anchorOf, but reads the offsets from minOffset,
        // which sortConsumers must have filled before.
        if (auto it = minOffset.find(id); it != minOffset.end()) return it->second;
        if (c.hasPosition) return c.position;
        return std::nullopt;
    }

    // Required pieces, with deadlines growing from each reader's next piece.
    void addRequired() {
        const DemandLimits& limits = book.limits;
        for (const auto& [id, r] : book.requests) {
            i64 j = 0;
            for (std::int32_t p = std::max(limits.firstPiece, r.progress); p <= r.lastPiece; ++p) {
                if (available(p)) continue;
                // Only missing pieces advance j. With a step of 20 ms and pieces 5 to 8 needed, 6
                // being available, pieces 5, 7 and 8 get 0, 20 and 40 ms.
                const std::int32_t deadline = narrow(j++ * limits.deadlineStepMs);
                Wanted& w = entry(p);
                w.priority = 7;
                w.required = true;
                // When several reads need the piece, the earliest deadline wins; -1 means none was
                // set yet and must not take part in the minimum.
                w.deadlineMs = w.deadlineMs < 0 ? deadline : std::min(w.deadlineMs, deadline);
            }
        }
        // So far the map holds nothing but required pieces, so its size is their count.
        out.required = static_cast<std::int32_t>(m.size());
        for (const auto& [piece, w] : m) out.retained.emplace_back(piece, piece + 1);
    }

    // Room.
    void measureRoom() {
        // h may go negative when the reads need more than the capacity. It is kept for the
        // threshold checks, while hPlus serves the budget sums.
        h = static_cast<i64>(input.capacityPieces) - out.required;
        hPlus = std::max<i64>(0, h);
        level = std::clamp(input.level, 0, 3);
        // f is the share of the budgets in quarters: 4, 2, 1 and 0 for levels 0 to 3, that is all,
        // half, a quarter and nothing.
        f = DemandBook::kQuarters[static_cast<std::size_t>(level)];
    }

    // Newest activity of an open reader.
    void findNewestActivity() {
        now = book.clock();
        for (const auto& [id, c] : book.consumers)
            if (!c.closed && !c.isHold) newest = std::max(newest, c.lastActiveMs);
    }

    // Sort consumers into active, idle and lingering.
    void sortConsumers() {
        for (const auto& [rid, r] : book.requests) {
            auto [it, fresh] = minOffset.try_emplace(r.consumer, r.offset);
            if (!fresh) it->second = std::min(it->second, r.offset);
        }
        std::optional<std::size_t> primaryIdle;  // index into idle
        std::uint64_t primarySeq = 0;
        for (const auto& [id, c] : book.consumers) {
            const auto anchor = anchorFor(id, c);
            const bool pending = minOffset.count(id) != 0;
            if (c.closed) {
                // The book removes expired consumers only on certain calls, so some may still be
                // in the map and are skipped here.
                if (now - c.closedAtMs <= DemandBook::kLingerMs)
                    lingering.push_back(Served{id, &c, anchor, pending, Role::lingering});
                continue;
            }
            // Open holds with an anchor in the file count here as well, because they share the
            // total and the behind reserve with the readers.
            if (inFile(anchor)) ++openInFile;
            const bool reader = !c.isHold && inFile(anchor);
            if (reader) liveReader = true;
            // Activity is measured against the newest reader, not the current time. Readers last
            // used at 50 s and 45 s both stay active through a long pause, while one last used at
            // 39 s is idle.
            const bool recentlyUsed = c.lastSeq != 0 && newest - c.lastActiveMs <= DemandBook::kActiveWindowMs;
            if (reader && (pending || recentlyUsed)) {
                active.push_back(Served{id, &c, anchor, pending, Role::active});
                continue;
            }
            idle.push_back(Served{id, &c, anchor, pending, Role::idle});
            // The strict comparison keeps the earlier consumer on a tie, which is the one with the
            // smaller id since the map is walked in id order.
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
        activeCount = static_cast<i64>(active.size());
    }

    // Budgets.
    void setBudgets() {
        const DemandLimits& limits = book.limits;
        const i64 behindBudget = level > 1 ? 0 : std::min<i64>(hPlus / 4, limits.behind);
        // Even when pressure removes the normal behind budget, active readers get one piece each
        // behind them, up to half of the room.
        const i64 secondary = h < 2 ? 0 : std::min<i64>(hPlus / 2, activeCount);
        reserve0 = std::max(behindBudget, secondary);
        history0 = (level > 1 || h < 16) ? 0 : ceil4((hPlus / 8) * f);
        rest = std::max<i64>(0, hPlus - (history0 + reserve0));
        const i64 aheadRest = std::min<i64>(rest, limits.ahead);
        quota = std::max<i64>(0, ceil4(aheadRest * f));
        // Unlike quota, this never falls to zero, because it bounds the width over which
        // read-ahead priorities fall.
        window1 = std::max<i64>(1, ceil4(aheadRest * f));
        const bool capacityPrefetch = limits.capacityAhead > limits.ahead;
        i64 capacityRest = 0;
        i64 capacityQuota = 0;
        if (capacityPrefetch) {
            const i64 r15 = hPlus * 15 / 100;
            // Capacity prefetch leaves 15 percent of the room free, or two pieces when there are
            // fewer than 20. With 96 free and rest 76, 14 stay free and capacityRest is 62.
            const i64 keep = r15 >= 3 ? r15 : 2;
            capacityRest = std::max<i64>(0, rest - keep);
            capacityQuota = ceil4(std::min<i64>(capacityRest, limits.capacityAhead) * f);
        }
        effectiveAhead = std::max(quota, capacityQuota);
        n0 = openInFile;
        total = ceil4((capacityPrefetch ? std::max(aheadRest, capacityRest) : rest) * f);
        total0 = total;
        // Held back from the active readers, who are served first, so that idle readers and holds
        // still find something left. It takes at most half of total.
        idleShare = std::min<i64>(std::max<i64>(0, n0 - activeCount) * quota, total / 2);
        planCap = limits.prefetchCap > 0 ? limits.prefetchCap : kUnlimited;

        out.behindReserve = narrow(reserve0);
        out.effectiveAhead = narrow(effectiveAhead);
    }

    // Order of service.
    void orderService() {
        // The reader used last comes first and so has first claim on the shared budgets. The
        // stable sort leaves equal sequence numbers in id order.
        std::stable_sort(active.begin(), active.end(),
                         [](const Served& x, const Served& y) { return x.consumer->lastSeq > y.consumer->lastSeq; });
        order.reserve(active.size() + idle.size() + lingering.size());
        order.insert(order.end(), active.begin(), active.end());
        order.insert(order.end(), idle.begin(), idle.end());
        order.insert(order.end(), lingering.begin(), lingering.end());

        reserve = reserve0;
        history = history0;
        activeLeft = activeCount;
        inFileLeft = n0;
    }

    // Serve each consumer.
    void serve(const Served& s) {
        const DemandLimits& limits = book.limits;
        const DemandBook::Consumer& c = *s.consumer;
        const bool closed = c.closed;
        // Skips consumers without a place in the file, places already absorbed by another window,
        // and closed readers while a live one exists. At level 3 only consumers with a pending
        // read are served.
        if (!inFile(s.anchor) || absorbed.count(s.id) || (closed && liveReader) || (level >= 3 && !s.pending))
            return;
        const std::int32_t a = book.pieceOf(*s.anchor);

        i64 cap = 0, n = 0, personalCap = planCap, behindShare = 0;
        if (s.role == Role::lingering) {
            cap = effectiveAhead;
            n = std::min(total, cap);
            behindShare = reserve;
        } else if (s.role == Role::active) {
            // One active reader may use all of effectiveAhead; several divide it, but none is
            // capped below quota. With 50 and quota 32, two readers get a cap of 32 each.
            cap = std::max<i64>(quota, effectiveAhead / std::max<i64>(1, activeCount));
            // Dividing what is left by the readers still to be served passes on whatever earlier
            // ones did not use.
            n = std::min(ceilDiv(std::max<i64>(0, total - idleShare), activeLeft), cap);
            if (limits.prefetchCap > 0) personalCap = ceilDiv(planCap, activeLeft);
            behindShare = std::max<i64>(1, ceilDiv(reserve0, n0));
        } else {
            // A hold asks for its own number of pieces, scaled by the pressure level; an idle
            // reader asks for the plain quota.
            cap = c.isHold ? ceil4(std::min<i64>(c.holdPieces, rest) * f) : quota;
            n = std::min(ceilDiv(total, inFileLeft), cap);
            behindShare = ceilDiv(reserve0, n0);
        }
        n = std::max<i64>(0, n);

        // Pieces behind are limited by the share, by what remains of the reserve and by the start
        // of the file.
        const i64 b = std::max<i64>(0, std::min({behindShare, reserve, static_cast<i64>(a) - limits.firstPiece}));
        const i64 w = std::max<i64>(1, c.isHold ? n : std::min(window1, n));

        // Pull the window back over a lingering reader's place close by.
        i64 start = a;
        if (level < 2 && !c.isHold) {
            for (const Served& l : lingering) {
                if (l.id == s.id || absorbed.count(l.id) || !l.consumer->hasPosition) continue;
                const i64 p = book.pieceOf(std::min(book.fileSize - 1, l.consumer->position));
                // Absorbed places ahead of the reader only avoid being served twice; those behind
                // also pull the start back. With a = 100, a place at 70, n = 50 and quota = 32,
                // start becomes 82, so 32 pieces remain from the reader onwards.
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
            // With start 100, b 8, history0 12 and reserve0 8, the search runs from 92 down to 80.
            // If recent reads cover 70 to 99, hist is 12 and the kept range begins at 80.
            hist = std::min(from - book.recentRunStart(narrow(from), narrow(floor)), history);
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
            // An entry that another consumer created keeps the higher priority, and the earlier
            // deadline below; the limits are charged all the same.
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
            // The first piece is examined even with an exhausted total, so that an available or
            // required one still extends the kept range.
            if (piece > start && total <= 0) break;
            const std::int32_t p = narrow(piece);
            if (available(p)) {
                // Available pieces occupy cache room and are charged to total. Required ones are
                // not, because measureRoom has already subtracted them.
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
            // A lingering reader only extends the range to keep; nothing new is fetched for it.
            if (s.role == Role::lingering) continue;
            if (piece < a) {
                // Pieces before the reader wait until the walk is over, so they only get the
                // prefetch allowance that the pieces ahead leave unused.
                setAside.push_back(p);
                continue;
            }
            // Priority falls from 6 at the reader to 1, staying below the 7 of required pieces.
            // With w = 10, distance 0 gives 6, distance 2 gives 5 and distance 9 gives 2; further
            // out, add holds it at 1.
            if (planCap > 0 && added < personalCap) add(p, 6 - ((piece - a) * 5) / w);
        }
        std::sort(setAside.begin(), setAside.end());
        for (std::int32_t p : setAside)
            if (planCap > 0 && added < personalCap) add(p, 1);

        // The range runs from the history and the pieces behind to the last examined piece, and
        // includes the reader's own piece even when n is 0.
        out.retained.emplace_back(narrow(std::max<i64>(limits.firstPiece, start - hist - b)),
                                  narrow(std::max<i64>(static_cast<i64>(a) + 1, examinedEnd)));
        reserve -= b;
        // Closed consumers were not counted in n0, so they must not lower the number still to be
        // served.
        if (!closed) --inFileLeft;
        if (s.role == Role::active) --activeLeft;
    }

    // Insufficient cache: only the pieces readers wait for next.
    void keepHeadsOnlyWhenInsufficient() {
        if (!input.insufficient) return;
        const std::vector<std::int32_t> heads = book.headPieces();
        // Filters only the wanted pieces; the retained ranges and the required count stay as
        // computed. A head that is already available has no entry and is not added.
        std::erase_if(m, [&](const auto& kv) { return !std::binary_search(heads.begin(), heads.end(), kv.first); });
    }

    // Wanted list.
    void listWanted() {
        out.wanted.reserve(m.size());
        // The map is ordered by piece and has one entry for each, which gives the list its
        // promised order without sorting.
        for (const auto& [piece, w] : m) {
            out.wanted.push_back(w);
            if (!w.required) ++out.speculative;
        }
    }

    const DemandBook& book;
    const DemandBook::PlanInput& input;
    DemandBook::Plan out;
    std::map<std::int32_t, Wanted> m;

    // Room and pressure (step 2).
    i64 h = 0, hPlus = 0, f = 0;
    int level = 0;
    // Readers (steps 3 and 4).
    std::int64_t now = 0, newest = 0;
    std::map<std::uint64_t, std::int64_t> minOffset;
    std::vector<Served> active, idle, lingering;
    bool liveReader = false;
    i64 openInFile = 0, activeCount = 0;
    // Budgets (step 5).
    i64 reserve0 = 0, history0 = 0, rest = 0, quota = 0, window1 = 0, effectiveAhead = 0;
    i64 n0 = 0, total = 0, total0 = 0, idleShare = 0, planCap = 0;
    // Service (steps 6 and 7).
    std::vector<Served> order;
    // Running remainders of the budgets above, lowered after each consumer, while reserve0,
    // history0 and n0 keep their starting values for the share formulas.
    i64 reserve = 0, history = 0, activeLeft = 0, inFileLeft = 0;
    // Ids of lingering readers whose place another consumer's window has taken in. They are served
    // last, so the set is filled before their turn.
    std::set<std::uint64_t> absorbed;
};

}  // namespace

DemandBook::Plan DemandBook::plan(const PlanInput& input) const {
    // The run works on references to this book and the input, so both must stay unchanged until it
    // returns; the book itself is only read.
    return PlanRun(*this, input).run();
}

}  // namespace kestrin
