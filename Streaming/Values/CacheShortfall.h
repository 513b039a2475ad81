#pragma once

// Why the cache budget cannot hold the data a read needs: the payload of
// KestrinError::insufficientCacheBudget. Plain C++ (no Qt) so that the
// engine-adjacent code (range server) can carry it.

#include <cstdint>
#include <optional>
#include <string_view>

enum class CacheShortfallReason : std::uint8_t {
    pieceLargerThanBudget,
    workingSetExceedsBudget,
    allDataPinned,
    unknown,
};

// The raw value of a reason: its case name ("pieceLargerThanBudget", ...).
std::string_view rawValue(CacheShortfallReason reason) noexcept;

// The reason whose raw value equals `text` exactly (case-sensitive), or
// nothing. The engine's names "none" and "?" give nothing; callers that need
// a reason then use CacheShortfallReason::unknown.
std::optional<CacheShortfallReason> cacheShortfallReason(std::string_view text) noexcept;

struct CacheShortfall {
    CacheShortfallReason reason = CacheShortfallReason::unknown;
    std::int64_t budgetBytes = 0;
    std::int64_t neededBytes = 0;

    friend bool operator==(const CacheShortfall&, const CacheShortfall&) = default;
};
