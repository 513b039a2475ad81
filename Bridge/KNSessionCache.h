#pragma once

// The façade entry point of the start-up sweep of abandoned session
// directories. Blocks on file-system work; never fails at the façade: every
// problem is inside the report. Engine side: plain C++, no Qt.

#include <cstdint>
#include <string>
#include <vector>

struct KNSessionCleanupEntry {
    std::string name;
    std::int64_t outcome = 2;      // 0 removed, 1 inUse, 2 unrecognized, 3 failed
    std::int32_t errorNumber = 0;  // for failed, otherwise 0
};

struct KNSessionCleanupReport {
    bool rootPresent = false;
    std::int32_t rootError = 0;
    std::vector<KNSessionCleanupEntry> entries;  // in the engine's order
};

class KNSessionCache {
public:
    static KNSessionCleanupReport reclaimAbandonedSessionsInRoot(const std::string& root);
};
