/*
 * Writes history errors to the log at critical level, unquoted.
 */
#include "Core/History/HistoryLog.h"

#include "Core/Platform/Logging.h"

namespace HistoryLog {

void error(const QString& message)
{
    qCCritical(lcHistory).noquote() << message;
}

} // namespace HistoryLog
