#pragma once

// The start-up sweep of abandoned session directories: every playback keeps
// its pieces in a session directory under the sessions root and removes it
// when it stops; one left by a crash or a kill is removed here, before any
// new playback begins. Which directories may go (layout, marker, lock,
// owner) is the engine's rule, reached through KNSessionCache; this runs it
// off the GUI thread and turns its answer into the application's report.

#include "Core/NativeWorker.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <vector>

struct CacheCleanupReport {
    struct Failure {
        QString name;
        std::int32_t errorNumber = 0; // errno value
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    QStringList removed;      // directories removed
    QStringList inUse;        // held locked by a running instance; left alone
    QStringList unrecognized; // look like session directories but are not valid ones; left alone
    std::vector<Failure> failures;
    std::int32_t rootError = 0; // the root could not be examined (errno), else 0

    // Error lines for a refused root and for each failure, then an info line
    // with the count of removed directories. In-use and unrecognized names
    // are not logged.
    void log(const QLoggingCategory& category) const;

    friend bool operator==(const CacheCleanupReport&, const CacheCleanupReport&) = default;
};

namespace SessionCacheRecovery {

// The process-wide lane "cache-cleanup" (one thread, user-initiated),
// created on first use and never stopped.
std::shared_ptr<NativeWorker> cleanupLane();

// Removes every session directory under `root` that no running instance
// holds. Never fails; the caller cannot cancel it: a sweep once started
// runs to its end. A lane that refuses the job gives rootError ECANCELED
// and removes nothing. REQUIRES: awaited on a thread with an event loop.
QCoro::Task<CacheCleanupReport> sweep(QString root);
// The same on a given lane (tests).
QCoro::Task<CacheCleanupReport> sweep(QString root, std::shared_ptr<NativeWorker> lane);

} // namespace SessionCacheRecovery
