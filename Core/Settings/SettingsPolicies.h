#pragma once

// The preferences only the settings model owns: the window appearance and
// the two title-bar statistics flags, each read through a small policy that
// holds the key's default. Policies never write; the settings model does.
//
// Thread: any (UserDefaults locks itself). REQUIRES: the store outlives the
// policy.

#include <QString>

#include <array>
#include <optional>

class UserDefaults;

enum class AppearancePreference : unsigned char { system, light, dark };

inline constexpr std::array<AppearancePreference, 3> allAppearancePreferences = {
    AppearancePreference::system, AppearancePreference::light, AppearancePreference::dark};

// "system", "light", "dark".
QString rawValue(AppearancePreference preference);
// Exact match of the three raw values.
std::optional<AppearancePreference> appearancePreference(const QString& rawValue);
// "Auto", "Light", "Dark" (translated).
QString title(AppearancePreference preference);

// "appearance": "light" and "dark" exactly; anything else system.
class AppearancePolicy {
public:
    explicit AppearancePolicy(UserDefaults& defaults) : defaults(defaults) {}
    AppearancePreference selected() const;

    UserDefaults& defaults;
};

// "showTransferStatistics": the stored Boolean; anything else true.
class TransferStatisticsPolicy {
public:
    explicit TransferStatisticsPolicy(UserDefaults& defaults) : defaults(defaults) {}
    bool isShown() const;

    UserDefaults& defaults;
};

// "showCPULoad": the stored Boolean; anything else false.
class CPULoadPolicy {
public:
    explicit CPULoadPolicy(UserDefaults& defaults) : defaults(defaults) {}
    bool isShown() const;

    UserDefaults& defaults;
};
