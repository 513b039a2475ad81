#pragma once

// The upload limit choices, in bytes per second; the engine receives the raw
// value, 0 meaning no limit. The settings window stores the raw value under
// "uploadRateLimit"; UploadRateLimitPolicy reads it.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

enum class UploadRateLimit : std::int64_t {
    kibibytes256 = 262144,
    kibibytes512 = 524288,
    mebibytes1 = 1048576,
    mebibytes2 = 2097152,
    mebibytes5 = 5242880,
    mebibytes10 = 10485760,
    unlimited = 0,
};

// Every case in order; unlimited comes last.
inline constexpr std::array<UploadRateLimit, 7> allUploadRateLimits = {
    UploadRateLimit::kibibytes256, UploadRateLimit::kibibytes512, UploadRateLimit::mebibytes1,
    UploadRateLimit::mebibytes2,   UploadRateLimit::mebibytes5,   UploadRateLimit::mebibytes10,
    UploadRateLimit::unlimited,
};

constexpr std::int64_t rawValue(UploadRateLimit limit) noexcept { return static_cast<std::int64_t>(limit); }

// The limit of exactly that raw value, or nothing for any other number.
std::optional<UploadRateLimit> uploadRateLimit(std::int64_t rawValue) noexcept;

// "256 KB/s" ... "10 MB/s", "Unlimited"; translated.
QString label(UploadRateLimit limit);
