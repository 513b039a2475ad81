#pragma once

// The cache budget choices: how much disk the engine may use for one
// playback, and the bytes actually handed to one session. The settings
// window stores the raw byte count under "cacheBudget"; CacheBudgetPolicy
// reads it. Values; the labels are for the GUI thread.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

enum class CacheBudget : std::int64_t {
    mebibytes512 = 536870912,
    gibibytes1 = 1073741824,
    gibibytes2 = 2147483648,
};

// Every case in order, smallest first.
inline constexpr std::array<CacheBudget, 3> allCacheBudgets = {
    CacheBudget::mebibytes512, CacheBudget::gibibytes1, CacheBudget::gibibytes2};

constexpr std::int64_t rawValue(CacheBudget budget) noexcept { return static_cast<std::int64_t>(budget); }

// The budget of exactly that many bytes, or nothing for any other number.
std::optional<CacheBudget> cacheBudget(std::int64_t rawValue) noexcept;

// The next larger budget, or nothing for the largest.
std::optional<CacheBudget> larger(CacheBudget budget) noexcept;

// "512 MB", "1 GB" or "2 GB" (translated) for the three budgets; any other
// byte count in the locale's data-size format with binary units.
QString cacheBudgetLabel(std::int64_t bytes);
inline QString label(CacheBudget budget) { return cacheBudgetLabel(rawValue(budget)); }

// The budget in bytes handed to one playback session.
struct SessionCacheBudget {
    std::int64_t bytes = 0;

    friend bool operator==(const SessionCacheBudget&, const SessionCacheBudget&) = default;
};
