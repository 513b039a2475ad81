/*
 * Defines the log categories the header declares and, in install(), sets process-wide Qt logging
 * state: an environment variable for the destination and a message pattern for the line layout.
 */
#include "Core/Platform/Logging.h"

Q_LOGGING_CATEGORY(lcPlayer, "com.tarrow.Kestrin.player")
Q_LOGGING_CATEGORY(lcSession, "com.tarrow.Kestrin.session")
Q_LOGGING_CATEGORY(lcHistory, "com.tarrow.Kestrin.history")
Q_LOGGING_CATEGORY(lcSubtitles, "com.tarrow.Kestrin.subtitles")
Q_LOGGING_CATEGORY(lcUpdates, "com.tarrow.Kestrin.updates")
Q_LOGGING_CATEGORY(lcPlatform, "com.tarrow.Kestrin.platform")

namespace Logging {

void install()
{
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss.zzz} %{category} %{type}: %{message}"));
}

} // namespace Logging
