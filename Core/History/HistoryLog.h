#pragma once

// The history's log channel: category "com.tarrow.Kestrin.history", error
// level. Any thread.

#include <QString>

namespace HistoryLog {
void error(const QString& message);
}
