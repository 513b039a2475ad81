#pragma once

// RecoverableSession: how the session recovery model drives a playback
// session. The playback session implements it.

#include "Core/Async/Cancellation.h"
#include "Core/Session/DemandStallTracker.h"
#include "Core/Session/RecoveryPolicy.h"
#include "Streaming/RangeServer/RangeServer.h"

#include <qcoro/qcorotask.h>

#include <optional>

class RecoverableSession {
public:
    virtual ~RecoverableSession() = default;

    // The engine's current demand; nothing once the session has stopped.
    // Cheap and non-blocking (atomics): callable on the GUI thread.
    virtual std::optional<DemandSample> demandSample() = 0;
    // Whether the network path is usable; ignored once stopped.
    virtual void setNetworkReachable(bool reachable) = 0;
    // Runs one recovery level on the engine; returns when done (or at once
    // when cancelled or stopped). Never throws.
    virtual QCoro::Task<void> recovery(RecoveryLevel level, Async::Cancellation cancellation) = 0;
    // Checks the range server's listener and rebinds it when needed;
    // `stopped` once the session has stopped. Never throws.
    virtual QCoro::Task<ListenerRevalidation> revalidateListener() = 0;
};
