#pragma once

// The Settings window ("settings"): one fixed-size scrolling form with the
// sections General (language), Updates (hidden while updates are off or
// not allowed in this build), Appearance, Player, Sharing, Cache and, when a history
// recorder is given, Playback History. Every control edits
// the settings model, which stores and applies the change at once.
//
// A request to reveal a section (SettingsModel::revealedSection) scrolls to
// it and focuses its control, also when it was made before the window
// opened; the recently-played row is highlighted for a moment (timers on
// the given clock).
//
// GUI thread. The model, the update controller, the clock and the workflow
// outlive the window.

#include "App/Settings/SettingsModel.h"
#include "Core/Async/Clock.h"

#include <QPointer>
#include <QScrollArea>

#include <qcoro/qcorotask.h>

class OpeningPort;
class PlaybackHistoryRecorder;
class PlaybackHistorySection;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class SegmentedControl;
class SubtitleSizePicker;
class UpdateController;
class UpdatesSection;

class SettingsView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr QSize kSize{640, 600};

    // `opening`: may be null (no session then). `history`: null leaves out
    // the Playback History section.
    SettingsView(SettingsModel& settings, OpeningPort* opening, UpdateController& updates, Async::Clock& clock,
                 PlaybackHistoryRecorder* history = nullptr, QWidget* parent = nullptr);

    // For tests.
    QComboBox* languagePicker() const { return m_language; }
    QWidget* noticeRow() const { return m_noticeRow; }
    QLabel* noticeLabel() const { return m_notice; }
    QLabel* languageSubtitle() const { return m_languageSubtitle; }
    QPushButton* relaunchButton() const { return m_relaunch; }
    QList<QAbstractButton*> appearanceButtons() const { return m_appearance; }
    QCheckBox* statisticsSwitch() const { return m_statistics; }
    QCheckBox* cpuSwitch() const { return m_cpu; }
    QLabel* cpuSubtitle() const { return m_cpuSubtitle; }
    SubtitleSizePicker* subtitleSizePicker() const { return m_subtitleSize; }
    QComboBox* uploadPicker() const { return m_upload; }
    QCheckBox* pauseSwitch() const { return m_pause; }
    SegmentedControl* cachePicker() const { return m_cache; }
    QLabel* cacheNote() const { return m_cacheNote; }
    QWidget* cacheSection() const { return m_cacheSection; }
    // Null while the Updates section is not shown.
    UpdatesSection* updatesSection() const { return m_updates; }
    PlaybackHistorySection* historySection() const { return m_history; }
    QList<QWidget*> sections() const { return m_sections; }
    bool isRecentlyPlayedHighlighted() const { return m_highlighted; }

signals:
    void recentlyPlayedHighlightChanged(bool highlighted);

private:
    QWidget* section(const QString& header, QWidget* body, const QString& footnote = {});
    QWidget* buildGeneral();
    QWidget* buildAppearance();
    QWidget* buildPlayer();
    QWidget* buildSharing();
    QWidget* buildCache();
    void refreshLanguage();
    void refreshPlayer();
    void refreshCache();
    void revealRequested();
    void setHighlighted(bool highlighted);
    static QCoro::Task<void> highlightTask(QPointer<SettingsView> view, Async::Clock* clock);

    SettingsModel& m_settings;
    QPointer<OpeningPort> m_opening;
    Async::Clock& m_clock;

    QComboBox* m_language = nullptr;
    QLabel* m_languageSubtitle = nullptr;
    QWidget* m_noticeRow = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_relaunch = nullptr;
    std::optional<QString> m_lastNotice;
    QList<QAbstractButton*> m_appearance;
    QCheckBox* m_statistics = nullptr;
    QCheckBox* m_cpu = nullptr;
    QLabel* m_cpuSubtitle = nullptr;
    SubtitleSizePicker* m_subtitleSize = nullptr;
    QComboBox* m_upload = nullptr;
    QCheckBox* m_pause = nullptr;
    SegmentedControl* m_cache = nullptr;
    QLabel* m_cacheNote = nullptr;
    QWidget* m_cacheSection = nullptr;
    UpdatesSection* m_updates = nullptr;
    PlaybackHistorySection* m_history = nullptr;
    QWidget* m_historyBox = nullptr;
    QList<QWidget*> m_sections;
    bool m_highlighted = false;
};
