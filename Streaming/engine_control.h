#pragma once

#include <utility>
#include <vector>

namespace kestrin {

// The piece scheduler's only way to reach the torrent engine. Calls are
// asynchronous requests; none reports failure.
class EngineControl {
public:
    virtual ~EngineControl() = default;
    // One priority per file, in file order.
    virtual void setFilePriorities(const std::vector<int>& priorities) = 0;
    // (piece, priority) pairs, applied in the given order.
    virtual void setPiecePriorities(const std::vector<std::pair<int, int>>& priorities) = 0;
    virtual void setDeadline(int piece, int milliseconds) = 0;
    virtual void resetDeadline(int piece) = 0;
    // The pieces a reader waits for now (a read, or the startup hold),
    // replacing the previous set: the engine asks a faster peer for their
    // blocks when the peer that owes them would keep the reader waiting.
    virtual void setWaitedPieces(const std::vector<int>& pieces) = 0;
};

}  // namespace kestrin
