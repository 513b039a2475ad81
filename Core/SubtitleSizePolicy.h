#pragma once

// The subtitle size the user chose, read from the preferences under
// "subtitleSize". Reading never writes.
//
// Thread: any (UserDefaults locks itself).

#include "Core/SubtitleSize.h"

class UserDefaults;

class SubtitleSizePolicy {
public:
    explicit SubtitleSizePolicy(UserDefaults& defaults) : defaults(defaults) {}

    UserDefaults& defaults;

    // The stored size; normal when nothing is stored, or a value that is no
    // text or not exactly one of the raw values.
    SubtitleSize selected() const;
};
