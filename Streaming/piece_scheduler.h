#pragma once

// Brings libtorrent's piece priorities and deadlines in line with each demand
// plan with the fewest engine calls, remembering what it last sent.
//
// Thread safety: none inside; the streamer's planning mutex serialises the
// policy thread, the alert thread and file-priority refreshes.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "Streaming/demand_book.h"
#include "Streaming/engine_control.h"

namespace kestrin {

class PieceScheduler {
public:
    // What the store holds of a piece; an empty predicate answers false.
    struct Engine {
        std::function<bool(int)> inProgress;   // reserved, filling or written
        std::function<bool(int)> isAvailable;  // complete in the store
    };

    // Lifetime: `control` must outlive the scheduler.
    PieceScheduler(EngineControl& control, int firstPiece, int lastPiece);

    void requestFilePriorities(const std::vector<int>& priorities);
    void onFilePrioritiesApplied();
    void invalidate(int piece);
    void release(int piece);
    void apply(const DemandBook::Plan& plan, const Engine& engine);

    EngineControl& control;
    int firstPiece;
    int lastPiece;

    std::map<int, int> applied;     // piece -> priority last sent (a deadline counts as 7)
    std::set<int> dirty;            // must be sent again whatever `applied` says
    std::map<int, int> deadlines;   // piece -> deadline last set
    std::map<int, std::int64_t> deadlineDue;  // piece -> when that deadline falls due (clock time)
    // Milliseconds on a steady clock; empty: every deadline counts as due at 0.
    std::function<std::int64_t()> clock = &DemandBook::steadyMillis;
    std::set<int> staleDeadlines;   // had deadlines when file priorities were applied
    std::vector<int> waited;        // the waited-for pieces last sent, sorted
    int pendingFileRequests = 0;
    bool filePrioritiesApplied = false;

    std::uint64_t priorityBatches = 0;
    std::uint64_t priorityChanges = 0;
    std::uint64_t deadlinesSet = 0;
    std::uint64_t deadlinesReset = 0;
    std::uint64_t deadlineRestarts = 0;  // every deadline dropped because a reader moved away
    std::uint64_t filePriorityUpdates = 0;
    std::uint64_t filePriorityResyncs = 0;
    std::uint64_t deferredApplies = 0;
    std::uint64_t invalidations = 0;

private:
    bool inFile(int piece) const { return piece >= firstPiece && piece <= lastPiece; }
    void sendWaited(const DemandBook::Plan& plan, const Engine& engine);
};

}  // namespace kestrin
