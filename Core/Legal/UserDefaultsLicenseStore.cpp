/*
 * Maps the acceptance record to and from one dictionary preference, checking each part on the way
 * in.
 */
#include "Core/Legal/UserDefaultsLicenseStore.h"

#include "Core/Legal/LicenseVersion.h"

namespace {

const QString kVersion = QStringLiteral("version");
const QString kDate = QStringLiteral("date");

} // namespace

std::optional<AcceptedLicense> UserDefaultsLicenseStore::load() {
    const PreferenceValue::Dictionary stored = defaults.value(Preferences::licenseAccepted);
    const auto version = stored.find(kVersion);
    const auto date = stored.find(kDate);
    if (version == stored.end() || date == stored.end()) return std::nullopt;
    const std::optional<QString> versionText = version->second.toString();
    // A version that does not parse counts as no record, so the gate sees no previous acceptance
    // instead of one it could not compare.
    if (!versionText || !LicenseVersion::parse(*versionText)) return std::nullopt;
    const std::optional<QDateTime> moment = date->second.toDate();
    if (!moment) return std::nullopt;
    return AcceptedLicense{*versionText, *moment};
}

void UserDefaultsLicenseStore::save(const AcceptedLicense& record) {
    // Both keys go out in a single set, since load() refuses a record that lacks either.
    defaults.set(Preferences::licenseAccepted,
                 PreferenceValue::Dictionary{{kVersion, PreferenceValue(record.version)},
                                             {kDate, PreferenceValue(record.date)}});
}
