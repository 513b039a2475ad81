#pragma once

// The startup buffer's progress, shown while the player waits for the first
// minutes of the file to be cached, and why the buffered range is shorter
// than asked. StartupBufferPlan (Playback/) uses StartupBufferLimit as its
// Limit. Values; safe to hand between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class StartupBufferLimit : std::uint8_t {
    none,          // the full target fits
    shortFile,     // less media than the target remains after the start
    cacheCapacity, // the budget share is smaller than the bytes the target needs
    noIndex,       // no index: a fixed byte count was used
};

inline constexpr std::array<StartupBufferLimit, 4> allStartupBufferLimits = {
    StartupBufferLimit::none, StartupBufferLimit::shortFile, StartupBufferLimit::cacheCapacity,
    StartupBufferLimit::noIndex,
};

// The case name ("none", "shortFile", "cacheCapacity", "noIndex").
std::string_view to_string(StartupBufferLimit limit) noexcept;

struct StartupProgress {
    using Limit = StartupBufferLimit;

    double fraction = 0;                   // 0 ... 1: share of the required bytes cached
    std::optional<std::int64_t> bufferedMs; // media time the cached bytes cover, capped at the target
    std::optional<std::int64_t> targetMs;   // the plan's target
    Limit limit = Limit::none;              // the plan's limit

    friend bool operator==(const StartupProgress&, const StartupProgress&) = default;
};
