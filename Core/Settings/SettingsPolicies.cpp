/*
 * Converts the appearance choice to and from its raw string, and reads three preferences through
 * policies that supply the fallback. The policies keep no copy: each call asks the store again.
 */
#include "Core/Settings/SettingsPolicies.h"

#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

#include <QCoreApplication>

QString rawValue(AppearancePreference preference)
{
    switch (preference) {
    case AppearancePreference::light:
        return QStringLiteral("light");
    case AppearancePreference::dark:
        return QStringLiteral("dark");
    case AppearancePreference::system:
        break;
    }
    // The system case leaves the switch by break and shares this return with a value outside the
    // enum.
    return QStringLiteral("system");
}

std::optional<AppearancePreference> appearancePreference(const QString& rawValue)
{
    for (AppearancePreference preference : allAppearancePreferences) {
        if (::rawValue(preference) == rawValue)
            return preference;
    }
    return std::nullopt;
}

QString title(AppearancePreference preference)
{
    switch (preference) {
    case AppearancePreference::light:
        return QCoreApplication::translate("AppearancePreference", "Light");
    case AppearancePreference::dark:
        return QCoreApplication::translate("AppearancePreference", "Dark");
    case AppearancePreference::system:
        break;
    }
    return QCoreApplication::translate("AppearancePreference", "Auto");
}

AppearancePreference AppearancePolicy::selected() const
{
    const std::optional<QString> stored = defaults.storedValue(Preferences::appearance);
    // A missing value compares unequal to both strings and ends as system, as does Dark with a
    // capital.
    if (stored == QStringLiteral("light"))
        return AppearancePreference::light;
    if (stored == QStringLiteral("dark"))
        return AppearancePreference::dark;
    return AppearancePreference::system;
}

bool TransferStatisticsPolicy::isShown() const
{
    // value_or replaces an absent value; a stored false stays false.
    return defaults.storedValue(Preferences::showTransferStatistics).value_or(true);
}

bool CPULoadPolicy::isShown() const
{
    return defaults.storedValue(Preferences::showCPULoad).value_or(false);
}
