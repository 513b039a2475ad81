/*
 * Names a startup buffer limit by indexing a table whose order must match the enum's declaration
 * order.
 */
#include "Core/Session/StartupProgress.h"

std::string_view to_string(StartupBufferLimit limit) noexcept
{
    static constexpr std::array<std::string_view, allStartupBufferLimits.size()> names = {
        "none", "shortFile", "cacheCapacity", "noIndex"};
    const auto index = static_cast<std::size_t>(limit);
    return index < names.size() ? names[index] : std::string_view();
}
