#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Streaming/demand_book.h"

namespace kestrin::testing {

// A book over a file of `pieces` pieces of 1000 bytes each, starting at
// piece 0, with a clock the test moves by hand.
struct BookFixture {
    static constexpr std::int64_t kPieceBytes = 1000;

    explicit BookFixture(DemandLimits limits) {
        const std::int64_t size = static_cast<std::int64_t>(limits.lastPiece - limits.firstPiece + 1) * kPieceBytes;
        const std::int32_t first = limits.firstPiece;
        book = std::make_unique<DemandBook>(
            limits, size,
            [size, first](std::int64_t offset) {
                return first + static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, size - 1) / kPieceBytes);
            },
            [this] { return now; });
    }

    static DemandLimits limits(std::int32_t first, std::int32_t last, std::int32_t ahead, std::int32_t behind,
                               std::int32_t capacityAhead = 0, std::int32_t prefetchCap = 0) {
        return DemandLimits{first, last, ahead, behind, 20, capacityAhead, prefetchCap};
    }

    static std::int64_t at(std::int32_t piece) { return piece * kPieceBytes; }

    std::int64_t now = 1'000'000;
    std::unique_ptr<DemandBook> book;
};

}  // namespace kestrin::testing
