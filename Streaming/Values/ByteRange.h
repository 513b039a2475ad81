#pragma once

// A validated, half-open byte span built from an inclusive first and last
// byte, as HTTP range requests state them. Plain C++ (no Qt): the range
// server uses it.

#include <cstdint>
#include <optional>
#include <string_view>

// Why a byte range was rejected; payload of KestrinError::invalidRange.
// ByteRange's constructor raises negativeOffset, endBeforeStart and overflow;
// negativeLength and outsideFile are raised by callers that check a range
// against a length or a file.
enum class ByteRangeFailure : std::uint8_t {
    negativeOffset,
    negativeLength,
    endBeforeStart,
    overflow,
    outsideFile,
};

// The case name ("negativeOffset", ...), for logs and messages.
std::string_view to_string(ByteRangeFailure failure) noexcept;

struct ByteRange {
    // Invariant: 0 <= start <= end.
    std::int64_t start = 0; // first byte of the span
    std::int64_t end = 0;   // one past the last byte

    // The empty span 0..0.
    constexpr ByteRange() = default;

    // The span from firstByte to lastByte, both inclusive (so it ends at
    // lastByte + 1); lastByte == firstByte - 1 gives an empty span. Throws
    // KestrinError::invalidRange with the first failing check, in this order:
    // overflow (lastByte is INT64_MAX), negativeOffset (firstByte < 0),
    // endBeforeStart (lastByte + 1 < firstByte).
    ByteRange(std::int64_t firstByte, std::int64_t lastByte);

    // The failure ByteRange(firstByte, lastByte) would throw, or nothing when
    // it would succeed. Never throws.
    static std::optional<ByteRangeFailure> failure(std::int64_t firstByte, std::int64_t lastByte) noexcept;

    constexpr std::int64_t length() const noexcept { return end - start; }
    constexpr bool isEmpty() const noexcept { return end == start; }

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
