/*
 * Maps the language choice to stored preferences and translation catalogs, and installs the
 * catalogs. Two preferences hold the choice: setSelected writes both, syncFromAppleLanguages
 * rebuilds appLanguage from appleLanguages, and installTranslations goes by appleLanguages alone.
 * A supported explicit choice wins, then the first system language with a catalog, then English.
 * The code settled on is kept for loadedCode(), while needsRelaunch compares the running code
 * given to the constructor with the one a choice would lead to.
 */
#include "Core/Platform/LanguageSettings.h"

#include "Core/Platform/Logging.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <map>

namespace {

const QString kResourceFolder = QStringLiteral(":/i18n");

// Holds "en" until installTranslations stores its result. As a function-local static it is built
// on first use, independent of the order in which other globals are initialized.
QString& runningCodeStorage()
{
    static QString code = QStringLiteral("en");
    return code;
}

// The language part of a locale identifier ("ru-RU", "ru_RU.UTF-8", "uk").
QString languagePart(const QString& identifier)
{
    const QLocale locale(identifier);
    // An identifier QLocale does not recognize becomes the C locale. It is then returned
    // unchanged, as is a language without a two-letter code, and callers find no match for it
    // unless it equals a supported code.
    if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
        const QString name = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
        if (!name.isEmpty())
            return name;
    }
    return identifier;
}

} // namespace

namespace AppLanguages {

const QList<AppLanguage>& all()
{
    static const QList<AppLanguage> languages{AppLanguage::system, AppLanguage::en, AppLanguage::ru, AppLanguage::es,
                                              AppLanguage::uk};
    return languages;
}

// setSelected stores these strings, fromRawValue matches them, and code() reuses them as catalog
// suffixes. Changing one would orphan saved choices and the .qm file of that name.
QString rawValue(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QStringLiteral("system");
    case AppLanguage::en: return QStringLiteral("en");
    case AppLanguage::ru: return QStringLiteral("ru");
    case AppLanguage::es: return QStringLiteral("es");
    case AppLanguage::uk: return QStringLiteral("uk");
    }
    return QStringLiteral("system");
}

std::optional<QString> code(AppLanguage language)
{
    if (language == AppLanguage::system)
        return std::nullopt;
    return rawValue(language);
}

std::optional<AppLanguage> fromRawValue(const QString& raw)
{
    for (AppLanguage language : all()) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

std::optional<AppLanguage> fromAppleLanguage(const QString& identifier)
{
    const std::optional<AppLanguage> language = fromRawValue(languagePart(identifier));
    // "system" is a raw value but not a language, so it counts as no match. Callers rely on this
    // when they dereference code() of the result without a check.
    if (language == AppLanguage::system)
        return std::nullopt;
    return language;
}

QString endonym(const QString& code)
{
    static const std::map<QString, QString> names{
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ru"), QStringLiteral("Русский")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("uk"), QStringLiteral("Українська")},
    };
    if (const auto found = names.find(code); found != names.end())
        return found->second;
    const QLocale locale(code);
    QString name = locale.language() == QLocale::C ? QString() : locale.nativeLanguageName();
    if (name.isEmpty())
        return code;
    // Some languages write their own name in lower case: "français" becomes "Français". The
    // locale's own rules do the upper-casing.
    return locale.toUpper(name.left(1)) + name.mid(1);
}

} // namespace AppLanguages

LanguageSettings::LanguageSettings(UserDefaults& defaults, QStringList localizations,
                                   std::function<QStringList()> systemLanguages, QString runningCode)
    : m_defaults(defaults),
      m_localizations(std::move(localizations)),
      m_systemLanguages(std::move(systemLanguages)),
      m_runningCode(std::move(runningCode))
{
}

// The system entry is offered even when no localization is present. The rest follow the order of
// AppLanguages::all(), not that of the localization list.
QList<AppLanguage> LanguageSettings::available() const
{
    QList<AppLanguage> languages{AppLanguage::system};
    for (AppLanguage language : AppLanguages::all()) {
        const std::optional<QString> code = AppLanguages::code(language);
        if (code && *code != QStringLiteral("Base") && m_localizations.contains(*code))
            languages.append(language);
    }
    return languages;
}

AppLanguage LanguageSettings::selected() const
{
    const std::optional<QString> stored = m_defaults.stringValue(Preferences::appLanguage.key);
    const std::optional<AppLanguage> language = stored ? AppLanguages::fromRawValue(*stored) : std::nullopt;
    // A stored language that is unknown or no longer available reads as the system choice; the
    // preference itself is left as it is.
    if (!language || !available().contains(*language))
        return AppLanguage::system;
    return *language;
}

// Keeps both preferences in step. Russian stores "ru" and the list ["ru"]; the system choice
// stores "system" and removes the list, so that installTranslations falls through to the system's
// languages.
void LanguageSettings::setSelected(AppLanguage language)
{
    m_defaults.set(Preferences::appLanguage, AppLanguages::rawValue(language));
    if (const std::optional<QString> code = AppLanguages::code(language))
        m_defaults.set(Preferences::appleLanguages, QStringList{*code});
    else
        m_defaults.remove(Preferences::appleLanguages.key);
}

std::optional<QStringList> LanguageSettings::appleLanguages() const
{
    return m_defaults.storedValue(Preferences::appleLanguages);
}

void LanguageSettings::syncFromAppleLanguages()
{
    std::optional<AppLanguage> language;
    // Only the first entry counts: ["ru-RU", "en"] selects Russian. An absent or empty list, or an
    // unsupported first entry, selects the system choice.
    if (const std::optional<QStringList> list = appleLanguages(); list && !list->isEmpty())
        language = AppLanguages::fromAppleLanguage(list->first());
    m_defaults.set(Preferences::appLanguage, AppLanguages::rawValue(language.value_or(AppLanguage::system)));
}

QString LanguageSettings::systemCode() const
{
    QStringList supported;
    for (AppLanguage language : available()) {
        if (const std::optional<QString> code = AppLanguages::code(language))
            supported.append(*code);
    }
    // The user's order decides, not the order of supported languages. With all four available,
    // fr-FR, es-MX, en-US gives "es": French is passed over and Spanish comes before English.
    for (const QString& identifier : m_systemLanguages()) {
        const QString code = languagePart(identifier);
        if (supported.contains(code))
            return code;
    }
    return QStringLiteral("en");
}

// Compares the resulting languages, not the choices: with Russian running on a Russian system,
// switching from Russian to the system entry needs no relaunch. A running code outside the
// supported languages always asks for one.
bool LanguageSettings::needsRelaunch(AppLanguage language) const
{
    const std::optional<AppLanguage> running = AppLanguages::fromAppleLanguage(m_runningCode);
    if (!running)
        return true;
    const QString target = AppLanguages::code(language).value_or(systemCode());
    return *AppLanguages::code(*running) != target;
}

QString LanguageSettings::title(AppLanguage language) const
{
    if (const std::optional<QString> code = AppLanguages::code(language))
        return AppLanguages::endonym(*code);
    //: Language picker entry that follows the system; the argument is the language's own name
    return tr("System Language (%1)").arg(AppLanguages::endonym(systemCode()));
}

QStringList LanguageSettings::builtInLocalizations()
{
    return builtInLocalizations(QStringLiteral("kestrin"));
}

QStringList LanguageSettings::builtInLocalizations(const QString& catalog)
{
    QStringList codes;
    const QString prefix = catalog + QLatin1Char('_');
    const QStringList files =
        QDir(kResourceFolder).entryList({prefix + QStringLiteral("*.qm")}, QDir::Files, QDir::Name);
    // Cuts the prefix and the three characters of ".qm": "kestrin_ru.qm" has 13 characters, and 13
    // - 8 - 3 leaves the two of "ru".
    for (const QString& file : files)
        codes.append(file.mid(prefix.size(), file.size() - prefix.size() - 3));
    return codes;
}

QStringList LanguageSettings::globalPreferredLanguages()
{
    return QLocale::system().uiLanguages();
}

QString LanguageSettings::loadedCode()
{
    return runningCodeStorage();
}

QString installTranslations(UserDefaults& defaults)
{
    return installTranslations(defaults.storedValue(Preferences::appleLanguages), QStringLiteral("kestrin"));
}

QString installTranslations(const std::optional<QStringList>& appleLanguages, const QString& catalog)
{
    const QStringList shipped = LanguageSettings::builtInLocalizations(catalog);
    QString chosen;
    if (appleLanguages && !appleLanguages->isEmpty()) {
        const std::optional<AppLanguage> language = AppLanguages::fromAppleLanguage(appleLanguages->first());
        if (language && shipped.contains(*AppLanguages::code(*language)))
            chosen = *AppLanguages::code(*language);
    }
    // Reached without a stored list and also when its first entry has no catalog; later entries of
    // that list are not tried.
    if (chosen.isEmpty()) {
        for (const QString& identifier : LanguageSettings::globalPreferredLanguages()) {
            const std::optional<AppLanguage> language = AppLanguages::fromAppleLanguage(identifier);
            if (language && shipped.contains(*AppLanguages::code(*language))) {
                chosen = *AppLanguages::code(*language);
                break;
            }
        }
    }
    if (chosen.isEmpty())
        chosen = QStringLiteral("en");

    // The translators live as long as the application.
    auto* own = new QTranslator(QCoreApplication::instance());
    // A missing catalog draws a warning only if it was listed as shipped. English chosen as the
    // last resort may have none, and the source texts are then shown.
    if (own->load(catalog + QLatin1Char('_') + chosen, kResourceFolder))
        QCoreApplication::installTranslator(own);
    else if (shipped.contains(chosen))
        qCWarning(lcPlatform) << "Cannot load the interface translation" << chosen;
    // Qt's own texts, such as standard button labels, come from a separate catalog. If it cannot
    // be loaded, they stay untranslated without a warning.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QStringLiteral("qtbase_") + chosen, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    runningCodeStorage() = chosen;
    return chosen;
}
