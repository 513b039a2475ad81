// Language choices over a real preferences file with injected localizations,
// system languages and running language.

#include "Core/Platform/LanguageSettings.h"
#include "Core/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// With these localizations available() must return the whole of AppLanguages::all(). Tests pass a
// shorter list to act as a build that ships fewer languages.
const QStringList kAll{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("es"), QStringLiteral("uk")};

// GoogleTest creates a new fixture for each test, so stored choices don't leak between tests.
// Within one test, every object made by settings() works on the same preferences.
class LanguageSettingsTest : public ::testing::Test {
protected:
    LanguageSettings settings(QStringList localizations = kAll, QStringList system = {QStringLiteral("en-US")},
                              QString running = QStringLiteral("en"))
    {
        // The system languages are handed over as a function. It captures its list by value,
        // because the parameter is gone once settings() returns while the function is still held.
        return LanguageSettings(defaults, std::move(localizations), [system] { return system; }, std::move(running));
    }

    // Must stay above `defaults`: members are initialized in declaration order, and the
    // preferences path is taken from this folder.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("preferences.json"))};
};

TEST_F(LanguageSettingsTest, AvailableAndSelected)
{
    // "Base" is a localization but not a language to offer, so it drops out. The system entry is
    // added in front although no localization stands for it.
    const LanguageSettings partial = settings({QStringLiteral("Base"), QStringLiteral("en"), QStringLiteral("ru")});
    EXPECT_EQ(partial.available(), (QList<AppLanguage>{AppLanguage::system, AppLanguage::en, AppLanguage::ru}));
    EXPECT_EQ(settings().available(), AppLanguages::all());
    // Even with nothing shipped, the system choice remains, so the list is not empty.
    EXPECT_EQ(settings({}).available(), QList<AppLanguage>{AppLanguage::system});

    struct Case {
        std::optional<PreferenceValue> stored;
        AppLanguage expected;
    };
    // Stored values must match exactly: "RU" is not "ru". Unknown names, values that aren't
    // strings and languages that aren't shipped all read as system.
    const Case cases[] = {
        {std::nullopt, AppLanguage::system},
        {PreferenceValue("ru"), AppLanguage::ru},
        {PreferenceValue("es"), AppLanguage::system}, // not shipped in `partial`
        {PreferenceValue("klingon"), AppLanguage::system},
        {PreferenceValue("RU"), AppLanguage::system},
        {PreferenceValue(true), AppLanguage::system},
    };
    // `partial` was built before the loop, so these rows also require selected() to read the
    // preference anew on each call.
    for (const Case& c : cases) {
        if (c.stored)
            defaults.set(QStringLiteral("appLanguage"), *c.stored);
        else
            defaults.remove(QStringLiteral("appLanguage"));
        EXPECT_EQ(partial.selected(), c.expected);
    }
}

TEST_F(LanguageSettingsTest, WritingMirrorsIntoAppleLanguages)
{
    LanguageSettings languages = settings();
    // One call writes two keys: the raw value under "appLanguage" and a one-element list under
    // "AppleLanguages".
    languages.setSelected(AppLanguage::uk);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("appLanguage")), QStringLiteral("uk"));
    EXPECT_EQ(languages.appleLanguages(), QStringList{QStringLiteral("uk")});
    EXPECT_EQ(languages.selected(), AppLanguage::uk);
    languages.setSelected(AppLanguage::system);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("appLanguage")), QStringLiteral("system"));
    // Choosing system removes the list instead of storing an empty one.
    EXPECT_EQ(defaults.storedObject(QStringLiteral("AppleLanguages")), std::nullopt);
}

TEST_F(LanguageSettingsTest, SyncFromAppleLanguagesTable)
{
    struct Case {
        const char* name;
        std::optional<PreferenceValue> appleLanguages;
        QString expected;
    };
    // The language is taken from the front of the list and its region is cut off: "ru-RU", "en"
    // gives "ru". A missing or empty list, an unknown language, or a bare string in place of a
    // list gives "system".
    const Case cases[] = {
        {"region form", QStringList{QStringLiteral("ru-RU"), QStringLiteral("en")}, "ru"},
        {"underscore form", QStringList{QStringLiteral("uk_UA")}, "uk"},
        {"not one of ours", QStringList{QStringLiteral("de")}, "system"},
        {"empty list", QStringList{}, "system"},
        {"absent", std::nullopt, "system"},
        {"not a list", PreferenceValue("ru"), "system"},
        {"not shipped is still stored", QStringList{QStringLiteral("es")}, "es"},
    };
    const LanguageSettings partial = settings({QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("uk")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from "uk", so a result of "system", "ru" or "es" must have been written
        // by the sync and can't be left from the row before.
        defaults.set(QStringLiteral("appLanguage"), QStringLiteral("uk"));
        if (c.appleLanguages)
            defaults.set(QStringLiteral("AppleLanguages"), *c.appleLanguages);
        else
            defaults.remove(QStringLiteral("AppleLanguages"));
        // `partial` is const, so the sync runs on a temporary copy. The copy writes to the same
        // preferences, which is why the result can be read from `defaults`.
        LanguageSettings(partial).syncFromAppleLanguages();
        EXPECT_EQ(defaults.stringValue(QStringLiteral("appLanguage")), c.expected);
    }
    // The last row left "es" stored. Syncing keeps a language that isn't shipped, and reading is
    // the step that turns it into system.
    EXPECT_EQ(partial.selected(), AppLanguage::system); // "es" is not shipped there
}

TEST_F(LanguageSettingsTest, SystemCodeAndRelaunchTable)
{
    // The first system language that is shipped wins: German is skipped and Ukrainian comes before
    // English. With no match or an empty list the code is "en".
    EXPECT_EQ(settings(kAll, {"de-DE", "uk-UA", "en-US"}).systemCode(), QStringLiteral("uk"));
    EXPECT_EQ(settings(kAll, {"de-DE"}).systemCode(), QStringLiteral("en"));
    EXPECT_EQ(settings({QStringLiteral("en")}, {"uk-UA", "ru"}).systemCode(), QStringLiteral("en"));
    EXPECT_EQ(settings(kAll, {}).systemCode(), QStringLiteral("en"));

    // The choice is first resolved to a code and then compared with the running one. System
    // resolves from en-US to "en", which is already running, so no relaunch is needed.
    const LanguageSettings english = settings(kAll, {"en-US"}, QStringLiteral("en"));
    EXPECT_FALSE(english.needsRelaunch(AppLanguage::system));
    EXPECT_FALSE(english.needsRelaunch(AppLanguage::en));
    EXPECT_TRUE(english.needsRelaunch(AppLanguage::ru));
    const LanguageSettings ukrainianSystem = settings(kAll, {"uk"}, QStringLiteral("uk"));
    EXPECT_FALSE(ukrainianSystem.needsRelaunch(AppLanguage::system));
    EXPECT_TRUE(ukrainianSystem.needsRelaunch(AppLanguage::en));
    // "Base" equals no language code, so even system and English count as a change.
    const LanguageSettings base = settings(kAll, {"en"}, QStringLiteral("Base"));
    for (AppLanguage language : AppLanguages::all())
        EXPECT_TRUE(base.needsRelaunch(language));
}

TEST_F(LanguageSettingsTest, TitlesAndEndonyms)
{
    const LanguageSettings languages = settings(kAll, {"en"});
    EXPECT_EQ(languages.title(AppLanguage::en), QStringLiteral("English"));
    EXPECT_EQ(languages.title(AppLanguage::ru), QStringLiteral("Русский"));
    EXPECT_EQ(languages.title(AppLanguage::es), QStringLiteral("Español"));
    EXPECT_EQ(languages.title(AppLanguage::uk), QStringLiteral("Українська"));
    // The system title names the language that system resolves to, in that language's own
    // spelling; "ru-RU" below gives "Русский".
    EXPECT_EQ(languages.title(AppLanguage::system), QStringLiteral("System Language (English)"));
    EXPECT_EQ(settings(kAll, {"ru-RU"}).title(AppLanguage::system), QStringLiteral("System Language (Русский)"));
    // Endonyms also cover languages that aren't shipped. An unknown code comes back unchanged.
    EXPECT_EQ(AppLanguages::endonym(QStringLiteral("de")), QStringLiteral("Deutsch"));
    EXPECT_EQ(AppLanguages::endonym(QStringLiteral("zz")), QStringLiteral("zz"));
}

TEST(AppLanguage, IdentifierTable)
{
    struct Case {
        const char* identifier;
        std::optional<AppLanguage> expected;
    };
    // Everything after the language part is ignored, whether a hyphen or an underscore follows it:
    // "uk_UA.UTF-8" gives uk. "system" is a stored value, not a language identifier, so it has no
    // match here.
    const Case cases[] = {
        {"ru", AppLanguage::ru},     {"ru-RU", AppLanguage::ru}, {"uk_UA.UTF-8", AppLanguage::uk},
        {"es-419", AppLanguage::es}, {"en-GB", AppLanguage::en}, {"pt-BR", std::nullopt},
        {"system", std::nullopt},    {"", std::nullopt},         {"Base", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(AppLanguages::fromAppleLanguage(QString::fromUtf8(c.identifier)), c.expected);
    }
    // Raw values do include "system", and their case matters.
    EXPECT_EQ(AppLanguages::fromRawValue(QStringLiteral("system")), AppLanguage::system);
    EXPECT_EQ(AppLanguages::fromRawValue(QStringLiteral("Ru")), std::nullopt);
}

} // namespace
