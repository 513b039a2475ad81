#pragma once

// Every user-defaults key of the application, declared once with its type and
// default. Nothing else spells a key: policies read through these
// declarations and add their own checks (an unlisted number, an unknown
// text) on top.
//
// A stored value of another kind than the declaration's reads as absent, so
// UserDefaults::value answers the default for it.

#include "Core/Platform/PreferenceValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <type_traits>

template <typename T>
struct Preference {
    QString key;
    // For keys that are absent by default (read them with storedValue) this
    // is only the value answered for an absent key.
    T defaultValue;

    static std::optional<T> read(const PreferenceValue& value)
    {
        if constexpr (std::is_same_v<T, bool>)
            return value.toBool();
        else if constexpr (std::is_same_v<T, std::int64_t>)
            return value.toInt64();
        else if constexpr (std::is_same_v<T, double>)
            return value.toDouble();
        else if constexpr (std::is_same_v<T, QString>)
            return value.toString();
        else if constexpr (std::is_same_v<T, QStringList>)
            return value.toStringList();
        else if constexpr (std::is_same_v<T, QDateTime>)
            return value.toDate();
        else if constexpr (std::is_same_v<T, QByteArray>)
            return value.toData();
        else if constexpr (std::is_same_v<T, PreferenceValue::Dictionary>) {
            if (const PreferenceValue::Dictionary* dictionary = value.toDictionary())
                return *dictionary;
            return std::nullopt;
        } else
            static_assert(!sizeof(T), "no stored form for this type");
    }
};

namespace Preferences {

// Window appearance: "system", "light" or "dark" (AppearancePolicy).
inline const Preference<QString> appearance{QStringLiteral("appearance"), QStringLiteral("system")};
// Subtitle text size: "compact", "normal" or "large" (SubtitleSizePolicy).
inline const Preference<QString> subtitleSize{QStringLiteral("subtitleSize"), QStringLiteral("normal")};

// Cache budget of the next playback session in bytes (CacheBudgetPolicy).
inline const Preference<std::int64_t> cacheBudget{QStringLiteral("cacheBudget"), 1073741824};
// Upload limit in bytes per second, 0 for unlimited (UploadRateLimitPolicy).
inline const Preference<std::int64_t> uploadRateLimit{QStringLiteral("uploadRateLimit"), 1048576};

inline const Preference<bool> showTransferStatistics{QStringLiteral("showTransferStatistics"), true};
inline const Preference<bool> showCPULoad{QStringLiteral("showCPULoad"), false};
inline const Preference<bool> pauseUploadsWhilePaused{QStringLiteral("pauseUploadsWhilePaused"), false};

// Interface language: "system" or a language code (LanguageSettings).
inline const Preference<QString> appLanguage{QStringLiteral("appLanguage"), QStringLiteral("system")};
// The chosen language code as a one-element list; absent when following
// the system. Read at start-up before any window exists.
inline const Preference<QStringList> appleLanguages{QStringLiteral("AppleLanguages"), {}};

inline const Preference<bool> uploadDisclosureAcknowledged{QStringLiteral("uploadDisclosureAcknowledged"), false};

// The accepted agreement: {"version": string, "date": date}; absent until
// accepted.
inline const Preference<PreferenceValue::Dictionary> licenseAccepted{QStringLiteral("licenseAccepted"), {}};

// Registered (never stored) as true while the agreement is pending, so no
// window state is restored.
inline const Preference<bool> applePersistenceIgnoreState{QStringLiteral("ApplePersistenceIgnoreState"), false};

} // namespace Preferences
