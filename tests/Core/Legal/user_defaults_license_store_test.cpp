// The acceptance record in a real preferences file: the round trip across a
// reopen, and stored values that read as no record and are left in place.
#include "Core/Legal/UserDefaultsLicenseStore.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

namespace {

using Dictionary = PreferenceValue::Dictionary;

TEST(UserDefaultsLicenseStore, RoundTripAcrossAReopen) {
    QTemporaryDir dir;
    const QString file = dir.filePath("preferences.json");
    // The 250 milliseconds show that the file keeps the date to the millisecond and does not round
    // it to seconds.
    const AcceptedLicense record{"1.0", QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15, 250), QTimeZone::utc())};
    {
        // The inner block ends the first defaults object before the file is opened again, so the
        // second store has to get the record from disk.
        UserDefaults defaults(file);
        UserDefaultsLicenseStore store(defaults);
        EXPECT_FALSE(store.load());
        store.save(record);
        // The whole dictionary, with a real date.
        const Dictionary stored = *defaults.dictionaryValue("licenseAccepted");
        // The size check rules out further keys beside the two read below.
        EXPECT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored.at("version").toString(), QString("1.0"));
        EXPECT_EQ(stored.at("date").toDate(), record.date);
    }
    UserDefaults reopened(file);
    UserDefaultsLicenseStore store(reopened);
    EXPECT_EQ(store.load(), record);
    // A second save replaces the first record; nothing of version 1.0 is left to be loaded.
    store.save({"1.1", record.date.addDays(1)});
    EXPECT_EQ(store.load(), (AcceptedLicense{"1.1", record.date.addDays(1)}));
}

// A record counts only if the value is a dictionary with a string version that parses and a date
// of the real date type. Each case breaks this rule in its own way, and load then gives no record.
TEST(UserDefaultsLicenseStore, MalformedRecordsReadAsNone) {
    const QDateTime date(QDate(2026, 12, 13), QTime(9, 30), QTimeZone::utc());
    const struct {
        const char* what;
        PreferenceValue stored;
    } cases[] = {
        {"not a dictionary", PreferenceValue("1.0")},
        {"date as a string", Dictionary{{"version", "1.0"}, {"date", "2026-12-13"}}},
        {"version with a letter", Dictionary{{"version", "1.0a"}, {"date", date}}},
        {"version a number", Dictionary{{"version", 1}, {"date", date}}},
        {"no version", Dictionary{{"date", date}}},
        {"no date", Dictionary{{"version", "1.0"}}},
        {"empty", Dictionary{}},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("preferences.json"));
        defaults.set("licenseAccepted", c.stored);
        UserDefaultsLicenseStore store(defaults);
        EXPECT_FALSE(store.load()) << c.what;
        // Reading must not tidy up: the value is compared with what was set, so deleting or
        // rewriting it in load would fail here.
        EXPECT_EQ(defaults.storedObject("licenseAccepted"), c.stored) << c.what;  // left in place
    }
}

} // namespace
