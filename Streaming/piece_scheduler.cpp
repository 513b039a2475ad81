#include "Streaming/piece_scheduler.h"

#include <algorithm>
#include <utility>

namespace kestrin {

namespace {

using PieceValues = std::vector<std::pair<int, int>>;  // sorted by piece

const int* find(const PieceValues& values, int piece) {
    auto it = std::lower_bound(values.begin(), values.end(), piece,
                               [](const std::pair<int, int>& v, int p) { return v.first < p; });
    return it != values.end() && it->first == piece ? &it->second : nullptr;
}

bool ask(const std::function<bool(int)>& predicate, int piece) {
    return predicate ? predicate(piece) : false;
}

}  // namespace

PieceScheduler::PieceScheduler(EngineControl& control, int firstPiece, int lastPiece)
    : control(control), firstPiece(firstPiece), lastPiece(lastPiece) {}

void PieceScheduler::requestFilePriorities(const std::vector<int>& priorities) {
    ++pendingFileRequests;
    ++filePriorityUpdates;
    control.setFilePriorities(priorities);
}

void PieceScheduler::onFilePrioritiesApplied() {
    pendingFileRequests = std::max(0, pendingFileRequests - 1);
    for (const auto& [piece, deadline] : deadlines) staleDeadlines.insert(piece);
    deadlines.clear();
    deadlineDue.clear();
    applied.clear();
    filePrioritiesApplied = true;
    ++filePriorityResyncs;
}

void PieceScheduler::invalidate(int piece) {
    if (!inFile(piece)) return;
    applied.erase(piece);
    deadlines.erase(piece);
    deadlineDue.erase(piece);
    dirty.insert(piece);
    ++invalidations;
}

void PieceScheduler::release(int piece) {
    if (pendingFileRequests > 0 || !inFile(piece)) return;
    if (auto d = deadlines.find(piece); d != deadlines.end()) {
        deadlines.erase(d);
        deadlineDue.erase(piece);
        control.resetDeadline(piece);
        ++deadlinesReset;
    }
    const bool wasDirty = dirty.erase(piece) > 0;
    auto a = applied.find(piece);
    const bool nonZero = a != applied.end() && a->second != 0;
    if (!wasDirty && !nonZero) return;
    if (a != applied.end()) applied.erase(a);
    ++priorityBatches;
    ++priorityChanges;
    control.setPiecePriorities({{piece, 0}});
}

// The pieces a read or the hold waits for; read-ahead is not waited for
// until a reader reaches it, whatever its deadline says.
void PieceScheduler::sendWaited(const DemandBook::Plan& plan, const Engine& engine) {
    std::vector<int> now;
    for (const DemandBook::Wanted& w : plan.wanted)
        if ((w.required || w.hold) && !ask(engine.isAvailable, w.piece)) now.push_back(w.piece);
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    if (now == waited) return;
    waited = std::move(now);
    control.setWaitedPieces(waited);
}

void PieceScheduler::apply(const DemandBook::Plan& plan, const Engine& engine) {
    // Engine priorities are unknown until the file priorities are confirmed.
    if (pendingFileRequests > 0) {
        ++deferredApplies;
        return;
    }
    // The engine hears which pieces are waited for before their deadlines:
    // a deadline can make idle peers pick at once, and a waited-for piece is
    // spread over the peers that deliver it soonest.
    sendWaited(plan, engine);

    // P and D, both in piece order (the plan is sorted by piece).
    PieceValues wantedPriority;
    PieceValues wantedDeadline;
    wantedPriority.reserve(plan.wanted.size());
    for (const DemandBook::Wanted& w : plan.wanted) {
        wantedPriority.emplace_back(w.piece, w.priority);
        if (w.deadlineMs >= 0) wantedDeadline.emplace_back(w.piece, w.deadlineMs);
    }
    // Duplicate pieces would break the lookups; keep the first of each.
    auto byPiece = [](const std::pair<int, int>& x, const std::pair<int, int>& y) { return x.first < y.first; };
    auto samePiece = [](const std::pair<int, int>& x, const std::pair<int, int>& y) { return x.first == y.first; };
    if (!std::is_sorted(wantedPriority.begin(), wantedPriority.end(), byPiece)) {
        std::stable_sort(wantedPriority.begin(), wantedPriority.end(), byPiece);
        std::stable_sort(wantedDeadline.begin(), wantedDeadline.end(), byPiece);
    }
    wantedPriority.erase(std::unique(wantedPriority.begin(), wantedPriority.end(), samePiece), wantedPriority.end());
    wantedDeadline.erase(std::unique(wantedDeadline.begin(), wantedDeadline.end(), samePiece), wantedDeadline.end());

    // Resync after confirmed file priorities: resend the whole file range.
    if (filePrioritiesApplied) {
        for (int p = firstPiece; p <= lastPiece; ++p) dirty.insert(dirty.end(), p);
        filePrioritiesApplied = false;
    }

    // Wanted priorities, in one batch (two when a reader moved away: see
    // below). Setting a deadline raises a piece to 7; a read-ahead piece with
    // a deadline is lowered again to its own priority, so the engine's
    // ordinary requests still go to the pieces reads wait for.
    auto sendPriorities = [&](bool beforeDeadlines) {
        PieceValues batch;
        for (const auto& [piece, priority] : wantedPriority) {
            if (!beforeDeadlines && priority >= 7 && find(wantedDeadline, piece)) continue;
            auto a = applied.find(piece);
            const bool isDirty = dirty.count(piece) != 0;
            if (a == applied.end() && priority == 0) continue;
            if (a != applied.end() && a->second == priority && !isDirty) continue;
            batch.emplace_back(piece, priority);
            applied[piece] = priority;
            if (isDirty) dirty.erase(piece);
        }

        // Pieces that left the plan: 1 when the store already holds a partial
        // copy (keep it), else 0.
        std::vector<int> dropped;
        for (const auto& [piece, priority] : applied)
            if (!find(wantedPriority, piece)) dropped.push_back(piece);
        for (int piece : dirty)
            if (!find(wantedPriority, piece)) dropped.push_back(piece);
        std::sort(dropped.begin(), dropped.end());
        dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
        for (int piece : dropped) {
            const int next = ask(engine.inProgress, piece) ? 1 : 0;
            auto a = applied.find(piece);
            if (dirty.erase(piece) == 0) {
                const int current = a != applied.end() ? a->second : 0;
                if (current == next) continue;
            }
            batch.emplace_back(piece, next);
            if (next == 1) applied[piece] = 1;
            else if (a != applied.end()) applied.erase(a);
        }

        if (batch.empty()) return;
        ++priorityBatches;
        priorityChanges += batch.size();
        control.setPiecePriorities(batch);
    };

    // A reader moved away: a piece still missing lost its deadline. Every
    // deadline is dropped first and the wanted ones are set anew, so that the
    // engine's set of deadline pieces runs empty and its next deadline
    // cancels the requests in flight for the old position; peers would
    // otherwise send all of those before the pieces the reader now waits for.
    // The new priorities go between the two. Before the first new deadline:
    // peers pick again as soon as their requests are cancelled, and by the
    // old priorities they would ask again for the old position's blocks,
    // which those already on their way then bring twice. After the old
    // deadlines are dropped: dropping one sets the piece back to low
    // priority in the engine (without recounting what the torrent wants),
    // which would undo a 0 sent before it. They include the pieces about to
    // get deadlines: with only the old pieces dropped, the engine would want
    // nothing for a moment and take the torrent for finished.
    const bool moved = std::any_of(deadlines.begin(), deadlines.end(), [&](const auto& d) {
        return !find(wantedDeadline, d.first) && !ask(engine.isAvailable, d.first);
    });
    if (moved) {
        for (const auto& [piece, deadline] : deadlines) {
            if (ask(engine.isAvailable, piece)) continue;
            control.resetDeadline(piece);
            ++deadlinesReset;
        }
        sendPriorities(true);
        deadlines.clear();
        deadlineDue.clear();
        ++deadlineRestarts;
    }

    // New deadlines, and deadlines that became earlier. A piece that keeps
    // a deadline keeps the one it has: setting it again would push it later
    // (deadlines count from the call) for nothing. New ones go first
    // otherwise: if the engine's set of deadline pieces ran empty in
    // between, its next deadline would cancel every other request in flight.
    const std::int64_t now = clock ? clock() : 0;
    for (const auto& [piece, deadline] : wantedDeadline) {
        auto due = deadlineDue.find(piece);
        if (due != deadlineDue.end() && now + deadline >= due->second) continue;
        control.setDeadline(piece, deadline);
        deadlines[piece] = deadline;
        deadlineDue[piece] = now + deadline;
        applied[piece] = 7;
        dirty.erase(piece);
        ++deadlinesSet;
    }

    // Dropped deadlines (a completed piece's deadline is only forgotten).
    for (auto it = deadlines.begin(); it != deadlines.end();) {
        if (find(wantedDeadline, it->first)) {
            ++it;
            continue;
        }
        if (!ask(engine.isAvailable, it->first)) {
            control.resetDeadline(it->first);
            ++deadlinesReset;
        }
        deadlineDue.erase(it->first);
        it = deadlines.erase(it);
    }

    // Deadlines set before the file priorities were applied.
    for (int piece : staleDeadlines) {
        if (!find(wantedDeadline, piece) && !ask(engine.isAvailable, piece)) {
            control.resetDeadline(piece);
            ++deadlinesReset;
        }
    }
    staleDeadlines.clear();

    sendPriorities(false);
}

}  // namespace kestrin
