/*
 * Converts states to and from text through one table, whose order must match the enum and
 * allSessionStates because both directions work by index.
 */
#include "Core/Session/SessionState.h"

namespace {

constexpr std::array<std::string_view, allSessionStates.size()> kRawValues = {
    "idle",    "resolvingMetadata", "choosingFile", "preparing", "buffering", "playing",
    "paused",  "seeking",           "ended",        "failed",    "stopping",
};

} // namespace

std::string_view rawValue(SessionState state) noexcept
{
    const auto index = static_cast<std::size_t>(state);
    // A value outside the enum gives an empty view instead of a read past the table.
    return index < kRawValues.size() ? kRawValues[index] : std::string_view();
}

std::optional<SessionState> sessionState(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (kRawValues[i] == text)
            return allSessionStates[i];
    }
    return std::nullopt;
}
