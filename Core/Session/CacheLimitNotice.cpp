/*
 * Turns an engine pressure report into a notice, and the notice into the card's text. fromPressure
 * filters on the state and copies the numbers. message looks the budget up again by its byte count
 * to choose between two texts.
 */
#include "Core/Session/CacheLimitNotice.h"

#include "Bridge/KNStreamBridge.h"
#include "Core/Session/CacheBudget.h"

#include <QCoreApplication>

namespace {

constexpr std::int64_t kInsufficient = 3; // KNCachePressure.state

// A code outside 1 to 3 still produces a notice, only with the reason unknown.
CacheShortfallReason reasonOf(std::int64_t code) noexcept
{
    switch (code) {
    case 1: return CacheShortfallReason::pieceLargerThanBudget;
    case 2: return CacheShortfallReason::workingSetExceedsBudget;
    case 3: return CacheShortfallReason::allDataPinned;
    default: return CacheShortfallReason::unknown;
    }
}

} // namespace

std::optional<CacheLimitNotice> CacheLimitNotice::fromPressure(const KNCachePressure& pressure)
{
    if (pressure.state != kInsufficient)
        return std::nullopt;
    return CacheLimitNotice{CacheShortfall{reasonOf(pressure.shortfall), pressure.budgetBytes, pressure.neededBytes}};
}

QString CacheLimitNotice::message() const
{
    const QString budget = cacheBudgetLabel(shortfall.budgetBytes);
    const std::optional<CacheBudget> listed = cacheBudget(shortfall.budgetBytes);
    // An unlisted count has no place in the order, and 2147483648 has nothing above it, so both
    // take the second text; 536870912 gets the advice to increase.
    if (listed && larger(*listed))
        return QCoreApplication::translate(
                   "CacheLimitNotice",
                   "This file needs more data at once than the %1 limit allows. Increase the cache size in "
                   "Settings and open the file again.")
            .arg(budget);
    return QCoreApplication::translate(
               "CacheLimitNotice",
               "This file needs more data at once than the %1 limit allows, and no larger cache size is available.")
        .arg(budget);
}
