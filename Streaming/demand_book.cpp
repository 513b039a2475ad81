/*
 * Keeps the consumers, their pending reads and a short history of recent reads, from which the
 * planner derives what to fetch and keep. A read enters through begin, moves on with advance and
 * leaves through finish or cancel; a successful finish sets the consumer's position to the end of
 * the read. That position, or the lowest pending offset, is the consumer's anchor. Closed readers
 * can stay for a while so that their place is still known, and are removed when a consumer is
 * opened or a read begins.
 */
#include "Streaming/demand_book.h"

#include <algorithm>
#include <chrono>

namespace kestrin {

std::int64_t DemandBook::steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DemandBook::DemandBook(DemandLimits limits, std::int64_t fileSize, PieceOf pieceOf, Clock clock)
    : limits(limits), fileSize(fileSize), pieceOf(std::move(pieceOf)), clock(std::move(clock)) {}

std::int32_t DemandBook::pieceOfClamped(std::int64_t offset) const {
    // A reader that finished the file has position == fileSize, one past the last byte, so the
    // offset is pulled back to the last byte before the lookup.
    return pieceOf(std::min(fileSize - 1, offset));
}

bool DemandBook::lingers(const Consumer& consumer) const {
    return consumer.closed && clock() - consumer.closedAtMs <= kLingerMs;
}

void DemandBook::stamp(Consumer& consumer) {
    // The sequence number orders consumers even when two of them are stamped within the same
    // millisecond.
    consumer.lastSeq = ++sequence;
    consumer.lastActiveMs = clock();
}

// Removes closed consumers whose linger time is over. When a piece is given, it also removes those
// with a smaller id than the caller whose place is within one piece of it: for a place in piece
// 10, a read starting in piece 9, 10 or 11 takes over.
void DemandBook::dropClosed(std::uint64_t caller, std::optional<std::int32_t> piece) {
    const std::int64_t now = clock();
    for (auto it = consumers.begin(); it != consumers.end();) {
        const Consumer& c = it->second;
        if (!c.closed) {
            ++it;
            continue;
        }
        bool drop = now - c.closedAtMs > kLingerMs;
        if (!drop && piece && it->first < caller && c.hasPosition) {
            const std::int32_t p = pieceOfClamped(c.position);
            // A newer reader took over this place.
            drop = *piece >= p - 1 && *piece <= p + 1;
        }
        it = drop ? consumers.erase(it) : std::next(it);
    }
}

std::uint64_t DemandBook::openConsumer(bool tracksSeeks) {
    // Without a piece and with caller 0, only expired consumers go; a takeover has to wait for the
    // first read, when the new place is known.
    dropClosed(0, std::nullopt);
    const std::uint64_t id = nextConsumerId++;
    Consumer c;
    c.tracksSeeks = tracksSeeks;
    consumers.emplace(id, c);
    return id;
}

std::uint64_t DemandBook::openHold(std::int64_t offset, std::int32_t pieces) {
    const std::uint64_t id = nextConsumerId++;
    Consumer c;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, should fileSize be negative.
    c.position = std::clamp<std::int64_t>(offset, 0, std::max<std::int64_t>(0, fileSize));
    c.hasPosition = true;
    c.holdPieces = std::max(0, pieces);
    c.isHold = true;
    consumers.emplace(id, c);
    return id;
}

std::vector<std::uint64_t> DemandBook::closeConsumer(std::uint64_t id) {
    std::vector<std::uint64_t> removed;
    auto it = consumers.find(id);
    // A second close of a lingering consumer returns an empty list and does not restart its linger
    // time.
    if (it == consumers.end() || it->second.closed) return removed;
    for (auto r = requests.begin(); r != requests.end();) {
        if (r->second.consumer == id) {
            removed.push_back(r->first);
            r = requests.erase(r);
        } else {
            ++r;
        }
    }
    Consumer& c = it->second;
    // Holds, consumers that never had a position and readers at the end of the file leave no place
    // worth remembering, so they are erased at once.
    if (c.isHold || !c.hasPosition || c.position >= fileSize) {
        consumers.erase(it);
    } else {
        c.closed = true;
        c.closedAtMs = clock();
    }
    return removed;
}

std::optional<DemandBook::BeginResult> DemandBook::begin(std::uint64_t consumerId, std::int64_t offset,
                                                          std::int64_t length) {
    auto it = consumers.find(consumerId);
    if (it == consumers.end() || it->second.closed) return std::nullopt;
    // Comparing length with the remaining bytes avoids computing offset + length, which could
    // overflow for a huge length.
    if (length < 1 || offset < 0 || offset >= fileSize || length > fileSize - offset) return std::nullopt;

    // The caller is known to be open at this point, so this removal cannot erase it and the at()
    // below finds it.
    dropClosed(consumerId, pieceOf(offset));
    Consumer& c = consumers.at(consumerId);
    stamp(c);

    std::optional<std::int64_t> expected;
    if (c.hasPosition) expected = c.position;
    // The expected offset is the furthest point reached by the position or any pending read, so
    // reads issued ahead in sequence are no seeks. With position 0 and [0, 1000) pending, a read
    // at 1000 continues, while one at 5000 is a seek.
    for (const auto& [id, r] : requests)
        if (r.consumer == consumerId) expected = std::max(expected.value_or(r.end), r.end);

    BeginResult result;
    // Only consumers that track seeks cancel their older reads here. For the others, a jump just
    // adds another request beside the pending ones.
    if (c.tracksSeeks && expected && *expected != offset) {
        result.superseded = true;
        ++c.generation;
        ++seeks;
        for (auto r = requests.begin(); r != requests.end();) {
            if (r->second.consumer == consumerId) {
                result.cancelled.push_back(r->first);
                r = requests.erase(r);
            } else {
                ++r;
            }
        }
        c.position = offset;
        c.hasPosition = true;
        // The history from before the jump is forgotten, so recentRunStart no longer extends a run
        // through this consumer's old reads.
        std::erase_if(recent, [&](const RecentRead& read) { return read.consumer == consumerId; });
    }
    if (!c.hasPosition) {
        c.position = offset;
        c.hasPosition = true;
    }

    Request r;
    r.id = nextRequestId++;
    r.consumer = consumerId;
    r.generation = c.generation;
    r.offset = offset;
    r.end = offset + length;
    r.firstPiece = pieceOf(offset);
    // end is exclusive, so the last byte is end - 1; using end itself could name a piece the read
    // does not touch.
    r.lastPiece = pieceOf(r.end - 1);
    r.progress = r.firstPiece;
    requests.emplace(r.id, r);
    noteRead(consumerId, r.firstPiece, r.lastPiece);

    result.request = r.id;
    result.generation = c.generation;
    return result;
}

void DemandBook::noteRead(std::uint64_t consumer, std::int32_t first, std::int32_t last) {
    const std::int64_t now = clock();
    // Repeating the newest read only refreshes its time, so polling the same range does not push
    // older entries out of the limited history.
    if (!recent.empty() && recent.back().consumer == consumer && recent.back().firstPiece == first
        && recent.back().lastPiece == last) {
        recent.back().timeMs = now;
    } else {
        recent.push_back(RecentRead{now, consumer, first, last});
    }
    // Entries are appended or refreshed only at the back, so times ascend and all expired entries
    // sit before the first young one.
    auto young = std::find_if(recent.begin(), recent.end(),
                              [&](const RecentRead& r) { return now - r.timeMs <= kRecentAgeMs; });
    recent.erase(recent.begin(), young);
    if (recent.size() > kRecentLimit) recent.erase(recent.begin(), recent.end() - kRecentLimit);
}

void DemandBook::advance(std::uint64_t request, std::int32_t piece) {
    auto it = requests.find(request);
    // Taking the maximum keeps progress from moving backwards when reports arrive out of order.
    // Ids of finished or cancelled requests are ignored.
    if (it != requests.end()) it->second.progress = std::max(it->second.progress, piece);
}

void DemandBook::finish(std::uint64_t request, bool ok) {
    auto it = requests.find(request);
    if (it == requests.end()) return;
    // The request is copied because erasing it would leave a reference dangling, and its fields
    // are still needed below.
    const Request r = it->second;
    requests.erase(it);
    auto c = consumers.find(r.consumer);
    if (c == consumers.end()) return;
    // A failed read counts as activity too, but only a successful one of the current generation
    // moves the position.
    stamp(c->second);
    if (ok && r.generation == c->second.generation) {
        c->second.position = r.end;
        c->second.hasPosition = true;
    }
}

bool DemandBook::cancel(std::uint64_t request) {
    // Neither the position nor the activity stamp changes, so the consumer's anchor falls back to
    // its remaining requests or its old position.
    return requests.erase(request) != 0;
}

bool DemandBook::hasActiveRequest(std::uint64_t consumer) const {
    return std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.second.consumer == consumer; });
}

int DemandBook::openConsumers() const {
    return static_cast<int>(std::count_if(consumers.begin(), consumers.end(), [](const auto& c) { return !c.second.closed; }));
}

std::optional<std::int64_t> DemandBook::anchorOf(std::uint64_t consumer) const {
    std::optional<std::int64_t> anchor;
    for (const auto& [id, r] : requests)
        if (r.consumer == consumer) anchor = std::min(anchor.value_or(r.offset), r.offset);
    if (anchor) return anchor;
    auto it = consumers.find(consumer);
    if (it != consumers.end() && it->second.hasPosition) return it->second.position;
    return std::nullopt;
}

bool DemandBook::hasLiveReader() const {
    for (const auto& [id, c] : consumers) {
        // Holds and lingering consumers do not count, and neither does a reader whose anchor is at
        // the end of the file.
        if (c.closed || c.isHold) continue;
        const auto anchor = anchorOf(id);
        if (anchor && *anchor >= 0 && *anchor < fileSize) return true;
    }
    return false;
}

std::vector<std::int32_t> DemandBook::headPieces() const {
    std::vector<std::int32_t> heads;
    heads.reserve(requests.size());
    for (const auto& [id, r] : requests)
        heads.push_back(std::min(limits.lastPiece, std::max(limits.firstPiece, r.progress)));
    // Sorted order is needed by unique here and by the planner, which searches this list with
    // binary_search.
    std::sort(heads.begin(), heads.end());
    heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
    return heads;
}

std::vector<DemandBook::AnchorInfo> DemandBook::anchors() const {
    std::vector<AnchorInfo> out;
    const bool live = hasLiveReader();
    for (const auto& [id, c] : consumers) {
        // Lingering places are listed only while no open reader has an anchor inside the file; a
        // live reader hides them all.
        if (c.closed && (live || !lingers(c))) continue;
        AnchorInfo info;
        info.id = id;
        const auto anchor = anchorOf(id);
        info.piece = anchor && *anchor >= 0 && *anchor < fileSize ? pieceOf(*anchor) : -1;
        info.active = hasActiveRequest(id);
        info.hold = c.isHold;
        out.push_back(info);
    }
    return out;
}

// With anchors 10 and 50, piece 12 ranks 2, piece 49 ranks 39 and piece 7 ranks 2^40 + 3. Piece
// distances fit in far fewer than 40 bits, so the two groups cannot mix. The anchors need no
// order.
std::int64_t DemandBook::evictionRank(std::int32_t piece, const std::vector<std::int32_t>& anchors) {
    if (anchors.empty()) return 0;
    std::optional<std::int64_t> behind;  // nearest anchor at or before the piece
    std::optional<std::int64_t> after;   // nearest anchor after it
    for (std::int32_t a : anchors) {
        if (a <= piece) behind = std::max<std::int64_t>(behind.value_or(a), a);
        else after = std::min<std::int64_t>(after.value_or(a), a);
    }
    if (behind) return static_cast<std::int64_t>(piece) - *behind;
    // after is set here: the list is not empty, and no anchor lies at or before the piece.
    return kBeforeEveryAnchor + (*after - piece);
}

std::int32_t DemandBook::recentRunStart(std::int32_t a, std::int32_t floor) const {
    if (a <= floor) return a;
    // Entries that cover piece a - 1 lower a to their first piece; repeated
    // until nothing changes, this finds where the covered run ending at a - 1
    // starts. Visiting entries by last piece, highest first, reaches the same
    // fixed point in one pass: once an entry ends before a - 1, so do all later
    // ones, and a no longer moves.
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;  // (last, first)
    spans.reserve(recent.size());
    for (const RecentRead& r : recent) spans.emplace_back(r.lastPiece, r.firstPiece);
    std::sort(spans.begin(), spans.end(), std::greater<>());
    for (const auto& [last, first] : spans) {
        if (static_cast<std::int64_t>(last) < static_cast<std::int64_t>(a) - 1) break;
        // Example with a = 20, floor = 12 and reads 15-19 and 10-15: the first lowers a to 15, the
        // second reaches piece 14 and would lower it to 10, but the floor stops it at 12.
        if (first < a) a = std::max(first, floor);
        if (a <= floor) break;
    }
    return a;
}

}  // namespace kestrin
