#pragma once

// The texts of the Updates section of Settings, usable without a window.

#include "Core/Platform/BuildInfo.h"
#include "Core/Updates/UpdateController.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QString>

#include <optional>

namespace UpdateSettingsText {

QString footnote();
QString downloadSubtitle();

// "About once a day · Last checked <relative date>" (ICU's relative
// date-time formatter in `locale`), or "… · Not checked yet".
QString checkSubtitle(const std::optional<QDateTime>& lastChecked, const QDateTime& now, const QLocale& locale);

// The date `date` relative to `now` in words ("yesterday", "2 hours ago").
QString relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale);

// "Kestrin 1.2.3 (45)" from the build information, else from the
// information dictionary's version entries.
QString version(const std::optional<BuildInfo>& info, const QJsonObject& dictionary);

// The status line; none for a quiet controller.
std::optional<QString> status(const UpdateController::Status& status);

} // namespace UpdateSettingsText
