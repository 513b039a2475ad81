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
};

}  // namespace kestrin
