// The policy thread of the torrent streamer: plans, cache pressure and
// eviction, plus the pins and checks built on them.
#include "Streaming/torrent_streamer.h"

#include "Storage/atomic_extremes.h"

#include <algorithm>
#include <climits>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include <nlohmann/json.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

// Decides which pieces to fetch, which to keep and which to give up so that the store stays within
// its budget. policyLoop waits for a signal or a timeout and runs maintain under planningMutex,
// which plans, settles earlier evictions, measures pressure and then chooses new victims. Eviction
// takes two stages: maintain asks for a piece to be forgotten and records its generation, and a
// later pass of settleEvictions looks at what became of it. Pressure reports are queued during the
// pass and given to the observer after planningMutex is released. The remaining methods pin pieces
// for a caller or compare libtorrent's view of the pieces with the store's.
bool inRanges(const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges, std::int32_t piece) {
    // The end of a range is not part of it: {3, 6} holds pieces 3, 4 and 5.
    for (const auto& [first, end] : ranges)
        if (piece >= first && piece < end) return true;
    return false;
}

}  // namespace

void TorrentStreamer::policyLoop() {
    using Clock = std::chrono::steady_clock;
    // Until this time the loop wakes every 5 ms, afterwards every 50 ms. A signal or unfinished
    // work moves it to 500 ms ahead, so evictions and parked writes are followed closely.
    Clock::time_point hotUntil = Clock::now();
    while (!stopping()) {
        bool signalled = false;
        {
            MutexLock lock(wake->mutex);
            const Clock::time_point now = Clock::now();
            const Clock::time_point deadline = now + (now < hotUntil ? std::chrono::milliseconds(5)
                                                                     : std::chrono::milliseconds(50));
            // The deadline is fixed before the loop, so a wake-up without cause does not lengthen
            // the wait.
            while (!wake->signalled && !stopping())
                if (lock.waitUntil(wake->cv, deadline) == std::cv_status::timeout) break;
            signalled = wake->signalled;
            // Cleared before maintain runs. A signal that arrives during the pass therefore stays
            // set and starts another pass at once.
            wake->signalled = false;
        }
        if (stopping()) break;
        {
            MutexLock lock(planningMutex);
            maintain();
            if (signalled || policyBusy()) hotUntil = Clock::now() + std::chrono::milliseconds(500);
        }
        std::deque<CachePressureReport> reports;
        std::function<void(const CachePressureReport&)> observer;
        {
            // Reports wait for an observer: a change made before one was set
            // (a budget below one piece, found at start) still reaches it.
            MutexLock lock(pressureMutex);
            observer = pressureObserver;
            if (observer) reports.swap(pressureQueue);
        }
        // Called with no lock held, so an observer may itself call cachePressure or
        // setCachePressureObserver, which take pressureMutex. It runs on the policy thread, and a
        // slow one delays the next pass.
        if (observer)
            for (const CachePressureReport& report : reports) observer(report);
    }
}

// Counts evictions still expected to free space. Records marked ignored are left out, or maintain
// would go on relying on space that is not coming.
std::int32_t TorrentStreamer::pendingEvictions() const {
    std::int32_t count = 0;
    for (const auto& [piece, record] : evictions)
        if (!record.ignored) ++count;
    return count;
}

bool TorrentStreamer::companionPinned(std::int32_t piece) const {
    return companionPins.find(piece) != companionPins.end();
}

bool TorrentStreamer::policyBusy() {
    return stats.activeReads.load() > 0 || pendingEvictions() > 0 || diskPressure.load() || pressureLevel.load() > 0 ||
           insufficient.load() || hub->parkedWritesNow.load() > 0 || !unmarkedPieces.empty();
}

// Tries again to make written pieces available that could not be marked before. A piece leaves the
// list when marking succeeds or when its state is no longer written.
void TorrentStreamer::retryMarkAvailable() {
    if (unmarkedPieces.empty()) return;
    bool madeAvailable = false;
    for (auto it = unmarkedPieces.begin(); it != unmarkedPieces.end();) {
        const std::int32_t piece = *it;
        if (store->markAvailable(piece) == StoreStatus::ok) {
            madeAvailable = madeAvailable || store->state(piece) == PieceState::available;
            it = unmarkedPieces.erase(it);
        } else if (store->state(piece) != PieceState::written) {
            // Discarded or stored anew since: a later hash pass marks it again.
            it = unmarkedPieces.erase(it);
        } else {
            ++it;  // the write lease is still held
        }
    }
    // Passing through arrivalMutex before notifying closes a gap: a waiter that has tested its
    // condition but not yet begun to wait still holds the mutex, so the notification cannot fall
    // between the two.
    if (madeAvailable) {
        { MutexLock lock(arrivalMutex); }
        arrivalCv.notify_all();
    }
}

DemandBook::Plan TorrentStreamer::applyPlan() {
    DemandBook::PlanInput input;
    input.isAvailable = [this](std::int32_t piece) { return storeAvailable(piece); };
    // Companion files use up part of the same limit but hold no pieces, so their charge is not
    // available to the plan.
    const std::int64_t room = store->reservableLimit() - store->companionCharges();
    // Whole pieces that fit: 100 MiB of room with 4 MiB pieces gives 25. Negative room gives 0,
    // the inner max prevents division by zero, and the upper bound keeps the result within 32
    // bits.
    input.capacityPieces = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(room / std::max<std::int64_t>(1, nominalPieceLength), 0, std::int64_t{1} << 30));
    input.level = pressureLevel.load();
    input.insufficient = insufficient.load();

    DemandBook::Plan plan = book->plan(input);
    // Runs before the companion pieces are added, so those do not enter requiredCount or
    // requiredFlags.
    noteRequired(plan);

    if (!companionPins.empty()) {
        for (const auto& [piece, count] : companionPins) {
            const bool listed = std::any_of(plan.wanted.begin(), plan.wanted.end(),
                                            [piece = piece](const DemandBook::Wanted& w) { return w.piece == piece; });
            // An available piece needs no download, and one already in the plan keeps the entry
            // the plan gave it.
            if (listed || storeAvailable(piece)) continue;
            plan.wanted.push_back(DemandBook::Wanted{piece, 7, -1, false, false});
        }
        // The pinned pieces were appended at the end; sorting gives the scheduler one list in
        // ascending piece order.
        std::sort(plan.wanted.begin(), plan.wanted.end(),
                  [](const DemandBook::Wanted& a, const DemandBook::Wanted& b) { return a.piece < b.piece; });
    }

    PieceScheduler::Engine engine;
    engine.inProgress = [this](int piece) {
        const PieceState state = store->state(piece);
        return state == PieceState::reserved || state == PieceState::filling || state == PieceState::written;
    };
    engine.isAvailable = [this](int piece) { return storeAvailable(piece); };
    scheduler->apply(plan, engine);

    stats.planRuns.fetch_add(1);
    raiseTo<std::uint64_t>(stats.maxWantedPieces, plan.wanted.size());
    // A negative count cast to unsigned would become a huge number and remain as the maximum for
    // good, hence the max with 0.
    raiseTo<std::uint64_t>(stats.maxRequiredPieces, static_cast<std::uint64_t>(std::max(0, plan.required)));
    raiseTo<std::uint64_t>(stats.maxSpeculativePieces, static_cast<std::uint64_t>(std::max(0, plan.speculative)));
    raiseTo<std::uint64_t>(stats.maxEffectiveAhead, static_cast<std::uint64_t>(std::max(0, plan.effectiveAhead)));
    lowerTo<std::uint64_t>(stats.minEffectiveAhead, static_cast<std::uint64_t>(std::max(0, plan.effectiveAhead)));
    return plan;
}

void TorrentStreamer::noteRequired(const DemandBook::Plan& plan) {
    std::vector<std::int32_t> list;
    for (const DemandBook::Wanted& wanted : plan.wanted)
        if (wanted.required || wanted.hold) list.push_back(wanted.piece);
    requiredCount.store(static_cast<std::int32_t>(list.size()));
    if (list == requiredList) return;
    // Old flags are cleared before new ones are set. The other way round, a piece in both lists
    // would end up cleared.
    for (std::int32_t piece : requiredList) requiredFlags[static_cast<std::size_t>(piece)].store(0);
    for (std::int32_t piece : list) requiredFlags[static_cast<std::size_t>(piece)].store(1);
    requiredList = std::move(list);
}

// Runs with planningMutex held, and the order of steps matters. Marking comes first so that the
// plan sees pieces that have just become available, and evictions are settled before their records
// decide what may be chosen again.
void TorrentStreamer::maintain() {
    retryMarkAvailable();
    const DemandBook::Plan plan = applyPlan();
    settleEvictions();
    reconnectForUnownedPieces(plan);
    // What must not be chosen as a victim: pieces the plan keeps, pieces a companion fetch waits
    // for, and pieces with an eviction record, including those marked ignored.
    const auto retained = [this, &plan](int piece) REQUIRES(planningMutex) {
        return inRanges(plan.retained, piece) || companionPinned(piece) || evictions.count(piece) != 0;
    };
    // Stands before the early return below, so pressure is also observed on passes that evict
    // nothing.
    updatePressure(plan, retained);

    const std::int64_t reserved = store->stats().reservedNow;
    const std::int64_t limit = store->reservableLimit() - store->companionCharges();
    const bool starved = hub->parkedWritesNow.load() > 0;
    const bool signalled = diskPressure.exchange(false);
    // Eviction starts above 85 percent of the limit and aims at 60, so one round makes room for a
    // while instead of running at every new piece.
    if (!starved && !signalled && reserved <= limit * 85 / 100) return;

    const std::int64_t unit = nominalPieceLength <= 4096 ? 4096 : nominalPieceLength;
    const std::int64_t inFlight = pendingEvictions();
    // Pieces already asked for are still in reserved and are taken off here. With a limit of 1000
    // MiB, 900 reserved, 4 MiB pieces and 10 evictions pending, 900 - 40 - 600 leaves 260 MiB, or
    // 65 pieces.
    std::int64_t toFree = reserved - inFlight * unit - limit * 60 / 100;
    // With parked writes there must be room for two pieces, which matters for small budgets. With
    // a limit of 10 MiB, 8 reserved and 4 MiB pieces the line above gives 2 MiB, this one gives 6,
    // so two pieces go instead of one.
    if (starved) toFree = std::max(toFree, reserved + 2 * unit - limit - inFlight * unit);

    // The play position comes first and must stay there, as the evictPiece event reports the front
    // element as play.
    std::vector<std::int32_t> anchorPieces{pieceOfOffset(playOffset.load())};
    const std::vector<DemandBook::AnchorInfo> anchors = book->anchors();
    for (const DemandBook::AnchorInfo& anchor : anchors)
        if (anchor.piece != -1) anchorPieces.push_back(anchor.piece);

    // Rounded up to whole pieces and never more than the torrent has.
    const std::int32_t count =
        toFree <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>((toFree + unit - 1) / unit, numPieces));
    if (count == 0) return;
    const std::vector<std::int32_t> victims = store->pickVictims(
        retained, [&anchorPieces](int piece) { return DemandBook::evictionRank(piece, anchorPieces); }, count);
    if (victims.empty()) return;

    const double now = nowMsExact();
    for (std::int32_t piece : victims) {
        scheduler->release(piece);
        // The generation is noted before the piece is forgotten, so that settleEvictions can tell
        // this copy from one stored later.
        evictions[piece] = EvictionRecord{store->generation(piece), now, false};
        evictionMarks[static_cast<std::size_t>(piece)].store(1);
        handle.forget_piece(lt::piece_index_t(piece));
        wire->had[static_cast<std::size_t>(piece)].store(0);
    }
    stats.evictionsRequested.fetch_add(static_cast<std::int64_t>(victims.size()));
    if (!eventsOn()) return;
    event("evict", {{"pieces", victims.size()}, {"first", victims.front()}, {"reserved", reserved}});

    // The first cause that holds is named: parked writes, then the threshold, then a disk pressure
    // signal. reserved is still the figure from before this round.
    const char* cause = starved ? "starved" : (reserved > limit * 85 / 100 ? "threshold" : "signal");
    nlohmann::ordered_json retainedRanges = nlohmann::ordered_json::array();
    for (const auto& [from, to] : plan.retained) retainedRanges.push_back({from, to});
    nlohmann::ordered_json anchorList = nlohmann::ordered_json::array();
    for (const auto& anchor : anchors)
        anchorList.push_back(
            {{"id", anchor.id}, {"piece", anchor.piece}, {"active", anchor.active}, {"hold", anchor.hold}});
    for (std::int32_t piece : victims) {
        event("evictPiece", {{"piece", piece},
                             {"cause", cause},
                             {"level", pressureLevel.load()},
                             {"limit", limit},
                             {"play", anchorPieces.front()},
                             {"retained", retainedRanges},
                             {"anchors", anchorList}});
    }
}

// Closes the records of earlier evictions. A piece that is absent in the recorded generation was
// freed and is audited; a different generation means the piece was stored anew, so the record no
// longer applies. Other records stay for the next pass.
void TorrentStreamer::settleEvictions() {
    for (auto it = evictions.begin(); it != evictions.end();) {
        const std::int32_t piece = it->first;
        EvictionRecord& record = it->second;
        const PieceState state = store->state(piece);
        const std::uint64_t generation = store->generation(piece);
        if (state == PieceState::absent) {
            if (generation == record.generation) auditForgotten(piece, record.generation);
            it = evictions.erase(it);
            continue;
        }
        if (generation != record.generation) {
            it = evictions.erase(it);
            continue;
        }
        // After more than 2000 ms with the piece still available and libtorrent still claiming it,
        // the request counts as ignored. The record stays, which keeps the piece from being chosen
        // again, but pendingEvictions no longer counts it.
        if (state == PieceState::available && !record.ignored && nowMsExact() - record.requestedMs > 2000 &&
            handle.have_piece(lt::piece_index_t(piece))) {
            record.ignored = true;
            stats.evictionsIgnored.fetch_add(1);
            evictionMarks[static_cast<std::size_t>(piece)].store(0);
            if (eventsOn()) event("evictionIgnored", {{"piece", piece}});
        }
        ++it;
    }
}

void TorrentStreamer::reconnectForUnownedPieces(const DemandBook::Plan& plan) {
    // A peer that took us for a seed (every piece announced once, the
    // evicted ones too) closes the connection; libtorrent keeps it in its
    // peer list but, having been finished, does not connect to it again.
    constexpr double kCheckEveryMs = 500;
    constexpr double kReconnectEveryMs = 3000;
    const double now = nowMsExact();
    if (now < nextOwnerCheckMs) return;
    nextOwnerCheckMs = now + kCheckEveryMs;
    std::vector<std::int32_t> missing;
    for (const DemandBook::Wanted& wanted : plan.wanted)
        if (!storeAvailable(wanted.piece)) missing.push_back(wanted.piece);
    if (missing.empty()) return;
    std::vector<int> owners;
    try {
        handle.piece_availability(owners);
    } catch (const std::exception&) {
        return;
    }
    std::int32_t unowned = -1;
    std::size_t unownedCount = 0;
    for (std::int32_t piece : missing) {
        const auto i = static_cast<std::size_t>(piece);
        // Unowned means that no connected peer has the piece. A piece beyond the end of the list
        // is passed over, because nothing is known about it.
        if (i >= owners.size() || owners[i] != 0) continue;
        if (unowned < 0) unowned = piece;
        ++unownedCount;
    }
    if (unowned < 0 || now < nextReconnectMs) return;
    // Set before the attempt, so a failed one also waits 3000 ms. The availability check above
    // goes on every 500 ms in between.
    nextReconnectMs = now + kReconnectEveryMs;
    try {
        // Never added to a session; it serves to obtain the peers that applySwarmPolicy puts into
        // it, which are then connected directly.
        lt::add_torrent_params known;
        applySwarmPolicy(known, options.network);
        for (const lt::tcp::endpoint& peer : known.peers) handle.connect_peer(peer);
        handle.connect_known_peers();
    } catch (const std::exception&) {
        return;
    }
    if (eventsOn()) event("reconnect", {{"piece", unowned}, {"unowned", unownedCount}});
}

void TorrentStreamer::auditForgotten(std::int32_t piece, std::uint64_t generation) {
    stats.availabilityAudits.fetch_add(1);
    // The store is read after libtorrent has answered. A piece downloaded again in the meantime is
    // then no longer absent in the old generation and does not count as false.
    if (handle.have_piece(lt::piece_index_t(piece)) && store->state(piece) == PieceState::absent &&
        store->generation(piece) == generation) {
        stats.falseAvailability.fetch_add(1);
        if (eventsOn()) event("falseAvailability", {{"piece", piece}});
    }
}

void TorrentStreamer::updatePressure(const DemandBook::Plan&, const std::function<bool(int)>& retained) {
    const double t = nowMsExact();
    if (t < nextPressureDueMs) return;
    nextPressureDueMs = t + pressureObservationIntervalMs(numPieces);

    const PieceStore::CapacityView view = store->capacityView(retained, firstPiece, lastPiece);
    const std::int64_t workingSet =
        workingSetBytes(book->headPieces(), [this](std::int32_t piece) { return store->pieceSize(piece); });

    PressureObservation o;
    o.nowMs = t;
    o.usableBytes = view.usableBytes;
    o.pieceBytes = view.largestPieceBytes;
    o.neededBytes = workingSet;
    o.starved = hub->parkedWritesNow.load() != 0;
    const std::uint64_t parked = hub->parkedWrites.load();
    // Compares running totals, so a write that was parked and finished between two observations is
    // noticed even though none is parked now.
    o.newlyStarved = parked != lastParkedWrites;
    lastParkedWrites = parked;
    o.freeablePieces = view.evictablePieces;
    o.leasedPieces = view.leasedPieces;
    o.discardingPieces = view.discardingPieces;
    o.fillingPieces = view.pendingPieces;
    o.pendingEvictions = pendingEvictions();

    const CachePressureGovernor::Outcome outcome = governor.update(o);
    // The level is stored after every observation; a report is made when the outcome counts as
    // changed.
    pressureLevel.store(outcome.level);
    if (!outcome.changed) return;

    CachePressureReport report;
    report.state = outcome.state;
    report.shortfall = outcome.shortfall;
    report.level = outcome.level;
    report.budgetBytes = store->stats().budgetBytes;
    report.usableBytes = view.usableBytes;
    report.pieceBytes = view.largestPieceBytes;
    // The needed amount depends on the reason: the working set when that exceeds the budget, the
    // reserved bytes when all data is pinned, otherwise one piece of the largest size.
    if (outcome.shortfall == ShortfallReason::workingSetExceedsBudget)
        report.neededBytes = workingSet;
    else if (outcome.shortfall == ShortfallReason::allDataPinned)
        report.neededBytes = view.reservedBytes;
    else
        report.neededBytes = view.largestPieceBytes;

    if (eventsOn())
        event("cacheState",
              {{"state", to_string(report.state)}, {"reason", to_string(report.shortfall)}, {"level", report.level}});
    {
        MutexLock lock(pressureMutex);
        pressureReport = report;
        insufficient.store(report.state == CacheState::insufficient);
        // Without an observer nothing drains this queue, so it stops at 64 entries and later
        // reports are left out. pressureReport still holds the newest one.
        if (pressureQueue.size() < 64) pressureQueue.push_back(report);
    }
    // insufficient is already stored here, so threads woken from waiting for a piece can see it.
    if (report.state == CacheState::insufficient) {
        { MutexLock lock(arrivalMutex); }
        arrivalCv.notify_all();
    }
}

CachePressureReport TorrentStreamer::cachePressure() {
    MutexLock lock(pressureMutex);
    return pressureReport;
}

// Does not wake the policy thread. Reports already queued reach the new observer at that thread's
// next pass.
void TorrentStreamer::setCachePressureObserver(std::function<void(const CachePressureReport&)> observer) {
    MutexLock lock(pressureMutex);
    pressureObserver = std::move(observer);
}

void TorrentStreamer::refreshFilePriorities() {
    MutexLock lock(planningMutex);
    if (scheduler) scheduler->requestFilePriorities(filePriorities());
}

// Pins up to count more available pieces of the file and returns how many were added. Pieces
// pinned by earlier calls are skipped and not counted, so with 5 held a call for 3 can bring the
// total to 8.
int TorrentStreamer::pinResidentPieces(int count) {
    if (shuttingDown()) return 0;
    MutexLock lock(residentMutex);
    // Checked again under the mutex: stop sets the flag before its release
    // takes this mutex, so a pin granted here is always released by stop.
    if (shuttingDown()) return 0;
    const std::shared_ptr<PieceStore> pieces = liveStore();
    if (!pieces) return 0;
    int held = 0;
    for (std::int32_t piece = firstPiece; piece <= lastPiece && held < count; ++piece) {
        if (residentPieces.count(piece) || pieces->state(piece) != PieceState::available) continue;
        // The lease is what holds the piece; no data is read, so a range of one byte is enough.
        std::optional<PieceStore::Lease> lease = pieces->acquire(piece, LeaseKind::read, 0, 1);
        if (!lease) continue;
        residentLeases.push_back(std::move(*lease));
        residentPieces.insert(piece);
        ++held;
    }
    return held;
}

void TorrentStreamer::releasePinnedPieces() {
    std::vector<PieceStore::Lease> leases;
    {
        MutexLock lock(residentMutex);
        // The leases are moved out under the mutex and destroyed after it is released, so giving
        // them back to the store does not happen under residentMutex.
        leases.swap(residentLeases);
        residentPieces.clear();
    }
    while (!leases.empty()) leases.pop_back();
}

// Counts pieces that libtorrent reports as present although the store has none of their data. The
// store is read before and after the status query, and a piece counts if it was absent both times
// in the same generation, so one that arrived or was freed during the query is left out.
int TorrentStreamer::engineHoldsFreedPieces() {
    if (shuttingDown()) return 0;
    const std::shared_ptr<PieceStore> current = liveStore();
    if (!current) return 0;
    std::vector<std::uint64_t> generations(static_cast<std::size_t>(numPieces));
    std::vector<bool> absentBefore(static_cast<std::size_t>(numPieces));
    for (std::int32_t piece = 0; piece < numPieces; ++piece) {
        generations[static_cast<std::size_t>(piece)] = current->generation(piece);
        absentBefore[static_cast<std::size_t>(piece)] = current->state(piece) == PieceState::absent;
    }
    lt::torrent_status status;
    try {
        status = handle.status(lt::torrent_handle::query_pieces);
    } catch (const std::exception&) {
        return 0;
    }
    int count = 0;
    // The bitfield may be shorter than numPieces, even empty, so its size bounds the loop too.
    for (std::int32_t piece = 0; piece < numPieces && piece < status.pieces.size(); ++piece) {
        const auto i = static_cast<std::size_t>(piece);
        if (status.pieces.get_bit(lt::piece_index_t(piece)) && absentBefore[i] &&
            current->state(piece) == PieceState::absent && current->generation(piece) == generations[i])
            ++count;
    }
    return count;
}

}  // namespace kestrin
