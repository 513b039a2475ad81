/*
 * Runs the engine's sweep of abandoned session directories below a root and copies its report into
 * façade values, with entry names converted to valid text.
 */
#include "Bridge/KNSessionCache.h"

#include "Bridge/KNBridgeSupport.h"
#include "Storage/session_directory.h"

KNSessionCleanupReport KNSessionCache::reclaimAbandonedSessionsInRoot(const std::string& root) {
    const kestrin::ReclaimReport report = kestrin::reclaimAbandonedSessions(std::filesystem::path(root));
    KNSessionCleanupReport result;
    result.rootPresent = report.rootPresent;
    result.rootError = report.rootError;
    for (const kestrin::ReclaimEntry& entry : report.entries) {
        // Engine outcomes from 4 up are folded into 2, unrecognized: 5 becomes 2, while 3 stays 3.
        const auto outcome = static_cast<std::int64_t>(entry.outcome);
        result.entries.push_back(KNSessionCleanupEntry{KNString(entry.name), outcome >= 4 ? 2 : outcome,
                                                       entry.errorNumber});
    }
    return result;
}
