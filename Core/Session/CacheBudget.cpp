/*
 * Matches byte counts against the listed budgets and turns them into label text. Lookup and
 * succession both walk allCacheBudgets, so the ascending order of that array decides which budget
 * counts as larger. A count that matches no budget falls through to locale formatting.
 */
#include "Core/Session/CacheBudget.h"

#include <QCoreApplication>
#include <QLocale>

#include <limits>

std::optional<CacheBudget> cacheBudget(std::int64_t rawValue) noexcept
{
    for (CacheBudget budget : allCacheBudgets) {
        if (::rawValue(budget) == rawValue)
            return budget;
    }
    return std::nullopt;
}

std::optional<CacheBudget> larger(CacheBudget budget) noexcept
{
    // Stopping one entry early keeps i + 1 in range; the last budget therefore finds no match and
    // yields nothing.
    for (std::size_t i = 0; i + 1 < allCacheBudgets.size(); ++i) {
        if (allCacheBudgets[i] == budget)
            return allCacheBudgets[i + 1];
    }
    return std::nullopt;
}

namespace {

// Whole binary units show no decimals ("3 GB"), others one ("1.5 GB").
QString formattedBytes(std::int64_t bytes)
{
    int precision = 1;
    if (bytes > 0) {
        std::int64_t unit = 1;
        // For 1610612736 bytes the unit stops at 1073741824 and the remainder keeps one decimal;
        // 3221225472 divides evenly and shows none. The bound on unit keeps the multiplication
        // from overflowing.
        while (bytes / unit >= 1024 && unit <= std::numeric_limits<std::int64_t>::max() / 1024)
            unit *= 1024;
        if (bytes % unit == 0)
            precision = 0;
    }
    return QLocale().formattedDataSize(bytes, precision, QLocale::DataSizeTraditionalFormat);
}

} // namespace

QString cacheBudgetLabel(std::int64_t bytes)
{
    // Zero equals no enumerator, so an unlisted count skips every case and reaches formattedBytes.
    switch (cacheBudget(bytes).value_or(static_cast<CacheBudget>(0))) {
    case CacheBudget::mebibytes512:
        return QCoreApplication::translate("CacheBudget", "512 MB");
    case CacheBudget::gibibytes1:
        return QCoreApplication::translate("CacheBudget", "1 GB");
    case CacheBudget::gibibytes2:
        return QCoreApplication::translate("CacheBudget", "2 GB");
    }
    return formattedBytes(bytes);
}
