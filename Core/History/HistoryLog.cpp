#include "Core/History/HistoryLog.h"

#include <QDebug>

namespace HistoryLog {

void error(const QString& message)
{
    qCritical().noquote() << message;
}

} // namespace HistoryLog
