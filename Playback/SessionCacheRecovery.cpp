/*
 * Runs the engine's reclaim of abandoned session directories on a worker lane and sorts its answer
 * into a report. sweep() awaits the job, turns any exception into a root error, and files each
 * entry by its outcome code; log() then prints the parts worth a log line.
 */
#include "Playback/SessionCacheRecovery.h"

#include "Bridge/KNSessionCache.h"
#include "Core/Async/LaneJob.h"

#include <cerrno>
#include <optional>

void CacheCleanupReport::log(const QLoggingCategory& category) const
{
    if (rootError != 0)
        qCCritical(category, "session cache root refused (errno %d); nothing removed", rootError);
    for (const Failure& failure : failures) {
        qCCritical(category, "could not remove abandoned session %s (errno %d)", qUtf8Printable(failure.name),
                   failure.errorNumber);
    }
    if (!removed.isEmpty())
        qCInfo(category, "removed %ld abandoned session directories", static_cast<long>(removed.size()));
}

namespace SessionCacheRecovery {

std::shared_ptr<NativeWorker> cleanupLane()
{
    // A function-local static is initialised once even when threads race here, so callers share
    // one lane.
    static const std::shared_ptr<NativeWorker> lane = NativeWorker::create("cache-cleanup", 1, NativeQoS::userInitiated);
    return lane;
}

QCoro::Task<CacheCleanupReport> sweep(QString root)
{
    return sweep(std::move(root), cleanupLane());
}

QCoro::Task<CacheCleanupReport> sweep(QString root, std::shared_ptr<NativeWorker> lane)
{
    // The job captures its own copy of this string and so does not depend on the coroutine's
    // frame.
    const std::string path = root.toStdString();
    std::optional<KNSessionCleanupReport> answer;
    try {
        // A token of its own: nothing the caller does cancels the sweep.
        auto job = Async::run(lane, Async::Cancellation(), [path](NativeCancellation&) {
            return KNSessionCache::reclaimAbandonedSessionsInRoot(path);
        });
        answer = co_await std::move(job);
    } catch (...) {
    }
    CacheCleanupReport report;
    // No answer means the job threw, so the lists stay empty and only rootError tells of it.
    if (!answer) {
        report.rootError = ECANCELED;
        co_return report;
    }
    report.rootError = answer->rootError;
    for (const KNSessionCleanupEntry& entry : answer->entries) {
        const QString name = QString::fromStdString(entry.name);
        switch (entry.outcome) {
        case 0: report.removed.append(name); break;
        case 1: report.inUse.append(name); break;
        case 3: report.failures.push_back({name, entry.errorNumber}); break;
        // Outcome 2 and any unknown code land here, so an unfamiliar result is never reported as a
        // removal.
        default: report.unrecognized.append(name); break;
        }
    }
    co_return report;
}

} // namespace SessionCacheRecovery
