#pragma once

// Everything one row of the recently played list shows or speaks, computed
// from a RecentEntry. A value; built on any thread.
//
// Dates are compared as calendar days of the local time zone (Gregorian).

#include "Core/History/RecentEntry.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

struct RecentRowContent {
    enum class State { interrupted, completed, unavailable };

    State state = State::interrupted;
    QString symbol;     // name of the symbol shown at the row's start
    QString detail;     // second line of the row
    QString stateText;  // the state phrase alone
    std::optional<double> progress; // 0...1, for a progress bar
    QString date;       // relative date of lastPlayedAt
    QString spoken;     // the whole row as one accessibility label
    std::optional<QString> torrentLink; // torrent name offered as a link to all its files

    RecentRowContent() = default;
    RecentRowContent(const RecentEntry& entry, const QDateTime& now, const QLocale& locale = QLocale());

    // "Today", "Yesterday", else the abbreviated month and day ("Mar 5"),
    // with the year when `date` lies in another year than `now` ("Mar 5, 2023").
    static QString relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale = QLocale());
    // The same for speech: "today", "yesterday", else the same date text.
    static QString spokenDate(const QDateTime& date, const QDateTime& now, const QLocale& locale = QLocale());

    friend bool operator==(const RecentRowContent&, const RecentRowContent&) = default;
};
