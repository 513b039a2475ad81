/*
 * Turns an inclusive pair of byte positions into a half-open span; the constructor and the
 * non-throwing check share one set of rules.
 */
#include "Streaming/Values/ByteRange.h"

#include "Streaming/Values/KestrinError.h"

#include <limits>

std::string_view to_string(ByteRangeFailure failure) noexcept
{
    switch (failure) {
    case ByteRangeFailure::negativeOffset: return "negativeOffset";
    case ByteRangeFailure::negativeLength: return "negativeLength";
    case ByteRangeFailure::endBeforeStart: return "endBeforeStart";
    case ByteRangeFailure::overflow: return "overflow";
    case ByteRangeFailure::outsideFile: return "outsideFile";
    }
    return "?";
}

std::optional<ByteRangeFailure> ByteRange::failure(std::int64_t firstByte, std::int64_t lastByte) noexcept
{
    // Must come first: lastByte + 1 below would otherwise overflow a signed integer, which is
    // undefined behaviour.
    if (lastByte == std::numeric_limits<std::int64_t>::max())
        return ByteRangeFailure::overflow;
    if (firstByte < 0)
        return ByteRangeFailure::negativeOffset;
    // Equality passes as an empty span: 5 and 4 give start 5, end 5, while 5 and 3 are rejected.
    if (lastByte + 1 < firstByte)
        return ByteRangeFailure::endBeforeStart;
    return std::nullopt;
}

ByteRange::ByteRange(std::int64_t firstByte, std::int64_t lastByte)
{
    if (const auto rejected = failure(firstByte, lastByte))
        throw KestrinError::invalidRange(*rejected);
    start = firstByte;
    end = lastByte + 1;
}
