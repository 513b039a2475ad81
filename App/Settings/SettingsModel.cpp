/*
 * Holds the edited preferences in memory and keeps the stored values and their effects in step
 * with them. The constructor loads the fields through the policies; after that a setter updates
 * its field, emits the change signal, then stores the value and triggers any effect. A slot
 * connected directly therefore already sees the new value in the getter. The notices at the end
 * compare a choice with what is running now.
 */
#include "App/Settings/SettingsModel.h"

#include "App/Settings/Appearance.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

// Members are initialized in the order the class declares them, so the policies and language
// settings must stay declared ahead of the values read from them. Writing the fields directly
// avoids signals, store writes and callbacks.
SettingsModel::SettingsModel(UserDefaults& defaults, std::unique_ptr<LanguageSettings> languages,
                             AppearanceTarget* application, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_languages(languages ? std::move(languages) : std::make_unique<LanguageSettings>(defaults))
    , m_application(application)
    , m_budgets(defaults)
    , m_transferStatistics(defaults)
    , m_cpuLoad(defaults)
    , m_uploadLimits(defaults)
    , m_pauseUploads(defaults)
    , m_subtitleSizes(defaults)
    , m_appearancePolicy(defaults)
    , m_appLanguage(m_languages->selected())
    , m_appearance(m_appearancePolicy.selected())
    , m_cacheBudget(m_budgets.selected())
    , m_showsTransferStatistics(m_transferStatistics.isShown())
    , m_showsCPULoad(m_cpuLoad.isShown())
    , m_uploadRateLimit(m_uploadLimits.selected())
    , m_pausesUploadsWhilePaused(m_pauseUploads.isEnabled())
    , m_subtitleSize(m_subtitleSizes.selected())
{
}

SettingsModel::~SettingsModel() = default;

void SettingsModel::setAppLanguage(AppLanguage language)
{
    if (language == m_appLanguage)
        return;
    m_appLanguage = language;
    emit appLanguageChanged();
    // The language settings do the storing here, so this model does not write the language to the
    // defaults itself.
    m_languages->setSelected(language);
}

void SettingsModel::setAppearance(AppearancePreference appearance)
{
    const bool changed = appearance != m_appearance;
    m_appearance = appearance;
    if (changed)
        emit appearanceChanged();
    // Also runs for an unchanged value: choosing the same appearance again stores and applies it
    // anew, without a signal.
    m_defaults.set(Preferences::appearance, rawValue(appearance));
    applyAppearance();
}

void SettingsModel::setCacheBudget(CacheBudget budget)
{
    const bool changed = budget != m_cacheBudget;
    m_cacheBudget = budget;
    if (changed)
        emit cacheBudgetChanged();
    m_defaults.set(Preferences::cacheBudget, rawValue(budget));
}

void SettingsModel::setShowsTransferStatistics(bool shown)
{
    const bool changed = shown != m_showsTransferStatistics;
    m_showsTransferStatistics = shown;
    if (changed)
        emit showsTransferStatisticsChanged();
    m_defaults.set(Preferences::showTransferStatistics, shown);
}

void SettingsModel::setShowsCPULoad(bool shown)
{
    const bool changed = shown != m_showsCPULoad;
    m_showsCPULoad = shown;
    if (changed)
        emit showsCPULoadChanged();
    m_defaults.set(Preferences::showCPULoad, shown);
}

void SettingsModel::setUploadRateLimit(UploadRateLimit limit)
{
    if (limit == m_uploadRateLimit)
        return;
    m_uploadRateLimit = limit;
    emit uploadRateLimitChanged();
    m_defaults.set(Preferences::uploadRateLimit, rawValue(limit));
    // Called after the write, and only for a real change; an unset callback is skipped, as calling
    // an empty std::function would throw.
    if (onUploadRateLimitChange)
        onUploadRateLimitChange(limit);
}

void SettingsModel::setPausesUploadsWhilePaused(bool paused)
{
    if (paused == m_pausesUploadsWhilePaused)
        return;
    m_pausesUploadsWhilePaused = paused;
    emit pausesUploadsWhilePausedChanged();
    m_defaults.set(Preferences::pauseUploadsWhilePaused, paused);
    // Passes no value, so the receiver has to read the rule itself; both the field and the store
    // have been updated by now.
    if (onPauseUploadsChange)
        onPauseUploadsChange();
}

void SettingsModel::setSubtitleSize(SubtitleSize size)
{
    if (size == m_subtitleSize)
        return;
    m_subtitleSize = size;
    emit subtitleSizeChanged();
    // The text is passed with its length, so it need not be null-terminated. It has to be Latin-1.
    m_defaults.set(Preferences::subtitleSize, QString::fromLatin1(rawValue(size).data(), int(rawValue(size).size())));
    if (onSubtitleSizeChange)
        onSubtitleSizeChange(size);
}

void SettingsModel::setRevealedSection(std::optional<Section> section)
{
    // Emits even for an unchanged section, so asking for the same one twice reveals it twice.
    // Clearing it emits as well.
    m_revealedSection = section;
    emit revealedSectionChanged();
}

void SettingsModel::applySavedAppearance()
{
    applyAppearance();
}

void SettingsModel::applyAppearance()
{
    // shared() is reached only without a given target. If this is its first call, it captures the
    // platform's look before the line below changes it.
    AppearanceTarget& target = m_application ? *m_application : ApplicationAppearance::shared();
    target.applyAppearance(m_appearance);
}

std::optional<QString> SettingsModel::relaunchNotice(bool sessionActive) const
{
    if (!m_languages->needsRelaunch(m_appLanguage))
        return std::nullopt;
    // A choice without a code of its own is named by the system's language.
    const QString code = AppLanguages::code(m_appLanguage).value_or(m_languages->systemCode());
    const QString name = AppLanguages::endonym(code);
    if (sessionActive)
        return tr("Kestrin will use %1 after it relaunches. Playback stops and resumes at the same position.").arg(name);
    return tr("Kestrin will use %1 after it relaunches.").arg(name);
}

std::optional<QString> SettingsModel::pendingCacheNote(std::optional<SessionCacheBudget> activeBudget) const
{
    if (!activeBudget)
        return std::nullopt;
    if (activeBudget->bytes == rawValue(m_budgets.selected()))
        return std::nullopt;
    // The label is that of the running session's budget, not of the newly chosen one.
    return tr("The new size applies to the next session. Current playback keeps its %1 limit.")
        .arg(cacheBudgetLabel(activeBudget->bytes));
}
