#pragma once

// The player layer's log category, "com.tarrow.Kestrin.player".

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(playerLog)
