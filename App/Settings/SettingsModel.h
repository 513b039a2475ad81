#pragma once

// SettingsModel: the preferences the Settings window edits, as published
// values of one object. Every assignment is stored at once in the user
// defaults and carries out what it implies: the appearance is applied, the
// language handed to the language settings, and a new upload limit, pause
// rule or subtitle size passed on through the callbacks the application
// delegate sets. It also words the two notices of the Settings window and
// carries the section that window is asked to reveal.
//
// The policies read the same store the opening model's policies read, so a
// value written here is what the next playback session reads.
//
// GUI thread. REQUIRES: the store outlives the model.

#include "Core/Platform/LanguageSettings.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/SessionPolicies.h"
#include "Core/Session/UploadRateLimit.h"
#include "Core/Settings/SettingsPolicies.h"
#include "Core/SubtitleSize.h"
#include "Core/SubtitleSizePolicy.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

// Where the model applies the appearance (the running application in the
// program; a recorder in tests).
class AppearanceTarget {
public:
    virtual ~AppearanceTarget() = default;
    virtual void applyAppearance(AppearancePreference preference) = 0;
};

class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsTransferStatistics READ showsTransferStatistics WRITE setShowsTransferStatistics NOTIFY showsTransferStatisticsChanged)
    Q_PROPERTY(bool showsCPULoad READ showsCPULoad WRITE setShowsCPULoad NOTIFY showsCPULoadChanged)
    Q_PROPERTY(bool pausesUploadsWhilePaused READ pausesUploadsWhilePaused WRITE setPausesUploadsWhilePaused NOTIFY pausesUploadsWhilePausedChanged)

public:
    enum class Section { cache, recentlyPlayed };

    // Reads every field from its policy over `defaults` (setting the initial
    // values has no effects). `languages`: made over `defaults` when absent;
    // the caller has run syncFromAppleLanguages() on it. `application`:
    // where the appearance goes; absent means the running application.
    explicit SettingsModel(UserDefaults& defaults, std::unique_ptr<LanguageSettings> languages = nullptr,
                           AppearanceTarget* application = nullptr, QObject* parent = nullptr);
    ~SettingsModel() override;

    AppLanguage appLanguage() const { return m_appLanguage; }
    void setAppLanguage(AppLanguage language);
    AppearancePreference appearance() const { return m_appearance; }
    void setAppearance(AppearancePreference appearance);
    CacheBudget cacheBudget() const { return m_cacheBudget; }
    void setCacheBudget(CacheBudget budget);
    bool showsTransferStatistics() const { return m_showsTransferStatistics; }
    void setShowsTransferStatistics(bool shown);
    bool showsCPULoad() const { return m_showsCPULoad; }
    void setShowsCPULoad(bool shown);
    UploadRateLimit uploadRateLimit() const { return m_uploadRateLimit; }
    void setUploadRateLimit(UploadRateLimit limit);
    bool pausesUploadsWhilePaused() const { return m_pausesUploadsWhilePaused; }
    void setPausesUploadsWhilePaused(bool paused);
    SubtitleSize subtitleSize() const { return m_subtitleSize; }
    void setSubtitleSize(SubtitleSize size);

    const std::optional<Section>& revealedSection() const { return m_revealedSection; }
    void setRevealedSection(std::optional<Section> section);

    // Set by the application delegate; each does nothing once it is gone.
    std::function<void()> onRelaunch;
    std::function<void(UploadRateLimit)> onUploadRateLimitChange;
    std::function<void()> onPauseUploadsChange;
    std::function<void(SubtitleSize)> onSubtitleSizeChange;

    // Applies the current appearance (once while launching).
    void applySavedAppearance();

    // "Kestrin will use <language> after it relaunches." (with the playback
    // sentence while a session is active); absent when the running language
    // already is the chosen one.
    std::optional<QString> relaunchNotice(bool sessionActive) const;
    // The note that the chosen cache size waits for the next session; absent
    // without a session or when the session already runs with that size.
    std::optional<QString> pendingCacheNote(std::optional<SessionCacheBudget> activeBudget) const;

    LanguageSettings& languages() { return *m_languages; }
    const LanguageSettings& languages() const { return *m_languages; }
    const CacheBudgetPolicy& budgets() const { return m_budgets; }
    const UploadRateLimitPolicy& uploadLimits() const { return m_uploadLimits; }
    const PauseUploadsPolicy& pauseUploads() const { return m_pauseUploads; }

    // Asks the shell to open the window with `identifier` ("settings", …).
    void openWindow(const QString& identifier) { emit windowRequested(identifier); }

signals:
    void appLanguageChanged();
    void appearanceChanged();
    void cacheBudgetChanged();
    void showsTransferStatisticsChanged();
    void showsCPULoadChanged();
    void uploadRateLimitChanged();
    void pausesUploadsWhilePausedChanged();
    void subtitleSizeChanged();
    void revealedSectionChanged();
    void windowRequested(const QString& identifier);

private:
    void applyAppearance();

    UserDefaults& m_defaults;
    std::unique_ptr<LanguageSettings> m_languages;
    AppearanceTarget* m_application;
    CacheBudgetPolicy m_budgets;
    TransferStatisticsPolicy m_transferStatistics;
    CPULoadPolicy m_cpuLoad;
    UploadRateLimitPolicy m_uploadLimits;
    PauseUploadsPolicy m_pauseUploads;
    SubtitleSizePolicy m_subtitleSizes;
    AppearancePolicy m_appearancePolicy;

    AppLanguage m_appLanguage;
    AppearancePreference m_appearance;
    CacheBudget m_cacheBudget;
    bool m_showsTransferStatistics;
    bool m_showsCPULoad;
    UploadRateLimit m_uploadRateLimit;
    bool m_pausesUploadsWhilePaused;
    SubtitleSize m_subtitleSize;
    std::optional<Section> m_revealedSection;
};
