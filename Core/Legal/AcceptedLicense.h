#pragma once

// The record of one acceptance of the end-user agreement and the interface
// through which it is read and written. There is never more than one record.

#include <QDateTime>
#include <QString>

#include <optional>

struct AcceptedLicense {
    QString version;  // as written in the catalog
    QDateTime date;   // moment of acceptance, from the gate's clock

    friend bool operator==(const AcceptedLicense&, const AcceptedLicense&) = default;
};

class LicenseAcceptanceStore {
public:
    virtual ~LicenseAcceptanceStore() = default;
    // The stored record, or nothing when absent or malformed.
    virtual std::optional<AcceptedLicense> load() = 0;
    // Replaces the stored record. Failures are not reported.
    virtual void save(const AcceptedLicense& record) = 0;
};
