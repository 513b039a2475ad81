#pragma once

// The streamer's record of who wants which bytes of the selected file, and
// the planner that turns it into wanted pieces (priorities, deadlines) and the
// ranges the cache must keep.
//
// Thread safety: none inside. The streamer serialises every call with its
// planning mutex. The book calls nothing outside itself except `pieceOf`,
// `clock` and the plan input's `isAvailable`.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin {

struct DemandLimits {
    std::int32_t firstPiece = 0;      // first piece of the selected file
    std::int32_t lastPiece = 0;       // last piece of the selected file
    std::int32_t ahead = 0;           // read-ahead window in pieces
    std::int32_t behind = 0;          // pieces kept behind a reader
    std::int32_t deadlineStepMs = 20; // deadline added per piece of a request
    std::int32_t capacityAhead = 0;   // capacity prefetch limit; acts only above `ahead`
    std::int32_t prefetchCap = 0;     // most prefetch pieces per plan; <= 0: no limit
    // Read-ahead pieces of active readers carry deadlines too (distance from
    // the reader times deadlineStepMs), so the engine's set of deadline
    // pieces stays filled from one read to the next.
    bool windowDeadlines = false;
};

class DemandBook {
public:
    using Clock = std::function<std::int64_t()>;              // milliseconds
    using PieceOf = std::function<std::int32_t(std::int64_t)>; // file offset -> piece

    static constexpr std::int64_t kLingerMs = 10000;
    static constexpr std::int64_t kRecentAgeMs = 10000;
    static constexpr std::size_t kRecentLimit = 512;
    static constexpr std::int64_t kActiveWindowMs = 10000;
    static constexpr std::array<std::int32_t, 4> kQuarters{4, 2, 1, 0};
    static constexpr std::int64_t kBeforeEveryAnchor = std::int64_t{1} << 40;

    struct Consumer {
        bool tracksSeeks = false;
        std::uint64_t generation = 0;   // bumped at each seek
        std::int64_t position = 0;
        bool hasPosition = false;
        std::int32_t holdPieces = 0;
        bool isHold = false;
        std::uint64_t lastSeq = 0;      // 0: never used
        std::int64_t lastActiveMs = 0;
        std::int64_t closedAtMs = 0;
        bool closed = false;            // closed but still lingering
    };

    struct Request {
        std::uint64_t id = 0;
        std::uint64_t consumer = 0;
        std::uint64_t generation = 0;
        std::int64_t offset = 0;
        std::int64_t end = 0;           // half-open
        std::int32_t firstPiece = 0;
        std::int32_t lastPiece = 0;
        std::int32_t progress = 0;      // next piece the reader needs; only grows
    };

    struct RecentRead {
        std::int64_t timeMs = 0;
        std::uint64_t consumer = 0;
        std::int32_t firstPiece = 0;
        std::int32_t lastPiece = 0;
    };

    struct AnchorInfo {
        std::uint64_t id = 0;
        std::int32_t piece = -1;        // -1: no anchor inside the file
        bool active = false;            // has a pending request
        bool hold = false;

        bool operator==(const AnchorInfo&) const = default;
    };

    struct BeginResult {
        std::uint64_t request = 0;
        std::uint64_t generation = 0;
        bool superseded = false;                // this read was a seek
        std::vector<std::uint64_t> cancelled;   // requests the seek cancelled
    };

    struct PlanInput {
        std::function<bool(std::int32_t)> isAvailable;  // may be empty: nothing available
        std::int32_t capacityPieces = 0;
        std::int32_t level = 0;                          // pressure level 0..3
        bool insufficient = false;
    };

    struct Wanted {
        std::int32_t piece = 0;
        std::int32_t priority = 0;      // libtorrent download priority 1..7
        std::int32_t deadlineMs = -1;   // -1: none
        bool required = false;          // a pending read needs it
        bool hold = false;              // inside a hold's window

        bool operator==(const Wanted&) const = default;
    };

    struct Plan {
        std::vector<Wanted> wanted;                                 // by piece, one each
        std::vector<std::pair<std::int32_t, std::int32_t>> retained; // [first, end), unsorted
        std::int32_t required = 0;
        std::int32_t effectiveAhead = 0;
        std::int32_t behindReserve = 0;
        std::int32_t historyPieces = 0;
        std::int32_t speculative = 0;
    };

    // The steady clock in whole milliseconds.
    static std::int64_t steadyMillis();

    // REQUIRES: pieceOf and clock are callable (an empty one throws
    // std::bad_function_call when used); pieceOf clamps into the file.
    DemandBook(DemandLimits limits, std::int64_t fileSize, PieceOf pieceOf, Clock clock = &DemandBook::steadyMillis);

    std::uint64_t openConsumer(bool tracksSeeks);
    // A consumer placed at `offset` (clamped into [0, fileSize]) asking for
    // `pieces` pieces (negative: 0) before any read.
    std::uint64_t openHold(std::int64_t offset, std::int32_t pieces);
    // Removes the consumer's pending requests and returns their ids. A reader
    // with a position inside the file lingers for kLingerMs; others go at once.
    std::vector<std::uint64_t> closeConsumer(std::uint64_t id);

    // Registers a read; nothing for an unknown or closed consumer or a range
    // that is empty or not inside the file.
    std::optional<BeginResult> begin(std::uint64_t consumer, std::int64_t offset, std::int64_t length);
    void advance(std::uint64_t request, std::int32_t piece);
    void finish(std::uint64_t request, bool ok);
    bool cancel(std::uint64_t request);

    bool hasActiveRequest(std::uint64_t consumer) const;
    int openConsumers() const;
    bool hasLiveReader() const;
    std::vector<std::int32_t> headPieces() const;
    std::vector<AnchorInfo> anchors() const;

    // Eviction ordering key: distance from the nearest anchor at or before the
    // piece; pieces before every anchor rank kBeforeEveryAnchor + distance to
    // the nearest anchor after them. 0 without anchors.
    static std::int64_t evictionRank(std::int32_t piece, const std::vector<std::int32_t>& anchors);

    // Where the run of recently read pieces leading into `a` begins (>= floor).
    std::int32_t recentRunStart(std::int32_t a, std::int32_t floor) const;

    // The demand plan for the current book and `input`.
    Plan plan(const PlanInput& input) const;

    // Smallest offset of the consumer's pending requests, else its position.
    std::optional<std::int64_t> anchorOf(std::uint64_t consumer) const;
    bool lingers(const Consumer& consumer) const;

    DemandLimits limits;
    std::int64_t fileSize = 0;
    PieceOf pieceOf;
    std::map<std::uint64_t, Consumer> consumers;
    std::map<std::uint64_t, Request> requests;
    std::vector<RecentRead> recent;          // oldest first, at most kRecentLimit
    std::uint64_t nextConsumerId = 1;
    std::uint64_t nextRequestId = 1;
    std::uint64_t seeks = 0;
    std::uint64_t sequence = 0;
    Clock clock;

private:
    void dropClosed(std::uint64_t caller, std::optional<std::int32_t> piece);
    void noteRead(std::uint64_t consumer, std::int32_t first, std::int32_t last);
    void stamp(Consumer& consumer);
    std::int32_t pieceOfClamped(std::int64_t offset) const;  // pieceOf(min(fileSize - 1, offset))
};

}  // namespace kestrin
