#pragma once

// The three policies that read the user's transfer choices from the user
// defaults: the cache budget of the next session, the upload limit, and
// whether uploading pauses while the video is paused. Each read goes to the
// store (nothing is cached), so a changed setting applies to the next
// session; a missing key, an unlisted number or a value of another type
// selects the default. The policies never write.
//
// Thread: any (the store is internally locked). REQUIRES: the store
// outlives the policy.

#include "Core/Session/CacheBudget.h"
#include "Core/Session/UploadRateLimit.h"

class UserDefaults;

// "cacheBudget": 536870912 and 2147483648 select their budgets; anything
// else gibibytes1.
class CacheBudgetPolicy {
public:
    explicit CacheBudgetPolicy(UserDefaults& defaults) : defaults(defaults) {}
    CacheBudget selected() const;

    UserDefaults& defaults;
};

// "uploadRateLimit": a listed raw value selects its limit; anything else
// mebibytes1.
class UploadRateLimitPolicy {
public:
    explicit UploadRateLimitPolicy(UserDefaults& defaults) : defaults(defaults) {}
    UploadRateLimit selected() const;

    UserDefaults& defaults;
};

// "pauseUploadsWhilePaused": the stored Boolean; anything else false.
class PauseUploadsPolicy {
public:
    explicit PauseUploadsPolicy(UserDefaults& defaults) : defaults(defaults) {}
    bool isEnabled() const;

    UserDefaults& defaults;
};
