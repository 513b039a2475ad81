/*
 * Looks up each setting in the store on every call and maps the two numeric ones to a listed
 * choice, or to their default when none matches.
 */
#include "Core/Session/SessionPolicies.h"

#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

CacheBudget CacheBudgetPolicy::selected() const
{
    return cacheBudget(defaults.value(Preferences::cacheBudget)).value_or(CacheBudget::gibibytes1);
}

UploadRateLimit UploadRateLimitPolicy::selected() const
{
    return uploadRateLimit(defaults.value(Preferences::uploadRateLimit)).value_or(UploadRateLimit::mebibytes1);
}

bool PauseUploadsPolicy::isEnabled() const
{
    return defaults.value(Preferences::pauseUploadsWhilePaused);
}
