/*
 * Names a failure by using its kind as an array index, so the names must keep the enumerators'
 * order; an index past the end gives an empty view.
 */
#include "Core/Session/PlaybackFailure.h"

#include <array>

std::string_view to_string(PlaybackFailure::Kind kind) noexcept
{
    static constexpr std::array<std::string_view, 7> names = {
        "insufficientCache", "unsupported",    "damagedIndex",      "dataUnavailable",
        "diskFull",          "storageFailure", "engineIncompatible"};
    const auto index = static_cast<std::size_t>(kind);
    return index < names.size() ? names[index] : std::string_view();
}
