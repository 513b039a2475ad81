#pragma once

// The acceptance record in the user defaults: "licenseAccepted" =
// {"version": string, "date": date}, replaced whole on every save. A stored
// value that is no dictionary, lacks a string "version" that parses as a
// version or a date "date", reads as no record and is left in place.

#include "Core/Legal/AcceptedLicense.h"
#include "Core/Platform/UserDefaults.h"

class UserDefaultsLicenseStore : public LicenseAcceptanceStore {
public:
    explicit UserDefaultsLicenseStore(UserDefaults& defaults = UserDefaults::standard()) : defaults(defaults) {}

    std::optional<AcceptedLicense> load() override;
    void save(const AcceptedLicense& record) override;

    UserDefaults& defaults;
};
