/*
 * Hands out one lazily built, default-configured session, shared by its callers.
 */
#include "Playback/Containers/LoopbackSession.h"

const LoopbackSession& LoopbackSession::shared()
{
    static const LoopbackSession session;
    return session;
}
