#pragma once

// CacheLimitNotice: the cache-limit card's content when the engine cannot
// work within the session's budget. A value; the message is for the GUI
// thread.

#include "Streaming/Values/CacheShortfall.h"

#include <QString>

#include <optional>

struct KNCachePressure;

struct CacheLimitNotice {
    CacheShortfall shortfall;

    // A notice only for an engine report of state 3 (insufficient): the
    // reason from its shortfall code (1 pieceLargerThanBudget,
    // 2 workingSetExceedsBudget, 3 allDataPinned, any other unknown), the
    // budget and needed bytes copied. Any other state gives nothing.
    static std::optional<CacheLimitNotice> fromPressure(const KNCachePressure& pressure);

    // "This file needs more data at once than the <budget label> limit
    // allows. ..." advising a larger cache size when the budget in force is
    // a listed one with a larger one above it; otherwise saying that no
    // larger size is available.
    QString message() const;

    friend bool operator==(const CacheLimitNotice&, const CacheLimitNotice&) = default;
};
