#pragma once

// The interface language: the four shipped localizations or "follow the
// system". The choice is stored twice, as "appLanguage" and as a one-element
// "AppleLanguages" list (removed when following the system); start-up
// (installTranslations) reads the list.
// GUI thread.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class UserDefaults;

enum class AppLanguage { system, en, ru, es, uk };

namespace AppLanguages {

// system, en, ru, es, uk: the order of every list of choices.
const QList<AppLanguage>& all();
QString rawValue(AppLanguage language);
// Absent for system.
std::optional<QString> code(AppLanguage language);
// Exact match of the five raw values.
std::optional<AppLanguage> fromRawValue(const QString& rawValue);
// The language code of a locale identifier ("ru-RU" → ru, "pt_BR" → none of
// ours); absent for system or a language not shipped.
std::optional<AppLanguage> fromAppleLanguage(const QString& identifier);
// The language's own name for itself, capitalized ("Русский"); the code
// itself when there is none.
QString endonym(const QString& code);

} // namespace AppLanguages

class LanguageSettings {
    Q_DECLARE_TR_FUNCTIONS(LanguageSettings)
public:
    // `localizations`: the localization codes built in ("Base" is ignored);
    // `systemLanguages`: the system's preferred languages, most preferred
    // first; `runningCode`: the localization this process runs in.
    LanguageSettings(UserDefaults& defaults, QStringList localizations = builtInLocalizations(),
                     std::function<QStringList()> systemLanguages = globalPreferredLanguages,
                     QString runningCode = loadedCode());

    QList<AppLanguage> available() const;
    AppLanguage selected() const;
    void setSelected(AppLanguage language);
    // "AppleLanguages" as stored; absent when missing or not a list of strings.
    std::optional<QStringList> appleLanguages() const;
    // Sets "appLanguage" from "AppleLanguages" (run at every start-up).
    void syncFromAppleLanguages();
    QString systemCode() const;
    bool needsRelaunch(AppLanguage language) const;
    QString title(AppLanguage language) const;

    // The codes of the kestrin_<code>.qm files built into the program.
    static QStringList builtInLocalizations();
    // The same for <catalog>_<code>.qm.
    static QStringList builtInLocalizations(const QString& catalog);
    // QLocale::system().uiLanguages().
    static QStringList globalPreferredLanguages();
    // The code installTranslations() loaded; "en" before it ran.
    static QString loadedCode();

private:
    UserDefaults& m_defaults;
    QStringList m_localizations;
    std::function<QStringList()> m_systemLanguages;
    QString m_runningCode;
};

// Loads the interface translations: the language of the stored
// "AppleLanguages" first entry when it is shipped, else the first shipped
// language among the system's, else English; kestrin_<code>.qm from the
// program's resources and Qt's own qtbase_<code>.qm when installed.
// Answers the code. REQUIRES: the application object exists; called before
// any window is created, once.
QString installTranslations(UserDefaults& defaults);
// The same choice for another program of ours: `appleLanguages` as Kestrin
// stored it (absent when not stored), <catalog>_<code>.qm from the
// program's resources.
QString installTranslations(const std::optional<QStringList>& appleLanguages, const QString& catalog);
