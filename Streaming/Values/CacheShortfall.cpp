/*
 * Converts shortfall reasons to text and back through one table indexed by the enum value.
 */
#include "Streaming/Values/CacheShortfall.h"

#include <array>

namespace {

// The order must match CacheShortfallReason, because both functions cast between table index and
// enum.
constexpr std::array<std::string_view, 4> kRawValues = {
    "pieceLargerThanBudget",
    "workingSetExceedsBudget",
    "allDataPinned",
    "unknown",
};

} // namespace

std::string_view rawValue(CacheShortfallReason reason) noexcept
{
    const auto index = static_cast<std::size_t>(reason);
    return index < kRawValues.size() ? kRawValues[index] : std::string_view("unknown");
}

std::optional<CacheShortfallReason> cacheShortfallReason(std::string_view text) noexcept
{
    // The text "unknown" matches the last entry, so it yields a reason rather than nullopt.
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (kRawValues[i] == text)
            return static_cast<CacheShortfallReason>(i);
    }
    return std::nullopt;
}
