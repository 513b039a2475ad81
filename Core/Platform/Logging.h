#pragma once

// The application's log categories, "com.tarrow.Kestrin.<name>". Messages
// go to standard error (the journal keeps a desktop session's standard error).
//   qCWarning(lcHistory) << "...";

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcSubtitles)
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
// Preferences, folders, language, single instance, system sources.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

namespace Logging {

// Called first thing in main: standard error even where Qt would pick the
// journal, and a line format that names the category.
void install();

} // namespace Logging
