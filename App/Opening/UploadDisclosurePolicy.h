#pragma once

// Whether the user has acknowledged, once, that pieces of what plays may be
// uploaded to other peers: the Boolean "uploadDisclosureAcknowledged" of the
// given store. Only the opening workflow writes it, and only to true.
// Thread: any. REQUIRES: the store outlives the policy.

#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

class UploadDisclosurePolicy {
public:
    explicit UploadDisclosurePolicy(UserDefaults& defaults) : defaults(defaults) {}

    bool isAcknowledged() const { return defaults.value(Preferences::uploadDisclosureAcknowledged); }
    void acknowledge() const { defaults.set(Preferences::uploadDisclosureAcknowledged, true); }

    UserDefaults& defaults;
};
