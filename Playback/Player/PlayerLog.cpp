/*
 * Defines the log category that the player layer's messages go through.
 */
#include "Playback/Player/PlayerLog.h"

Q_LOGGING_CATEGORY(playerLog, "com.tarrow.Kestrin.player")
