#pragma once

// ContentView: the harness window, a plain local test player. The video, a
// divider and one control bar ("Open Video…", play/pause, the time, the file
// name), with the cache-limit overlay over everything while a notice is
// present. On its first appearance it starts the gate harness, or else the
// feasibility harness, on the window's player. GUI thread.

#include "App/PlayerWindow/CacheLimitOverlay.h"

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class CacheLimitModel;
class CacheLimitOverlay;
class PlayerAdapter;
class QLabel;
class QPushButton;
class SettingsModel;
class VLCVideoView;

class ContentView : public QWidget {
    Q_OBJECT

public:
    // How the window creates and starts a harness; an empty starter means
    // that configuration is absent. The returned object is the running
    // harness, kept for the window's life.
    struct HarnessStarters {
        std::function<std::unique_ptr<QObject>()> gate;
        std::function<std::unique_ptr<QObject>()> feasibility;
    };
    // Picks one file to play; an empty text: nothing chosen.
    using Importer = std::function<QString(QWidget* parent)>;

    ContentView(PlayerAdapter& player, CacheLimitModel& cacheLimit, SettingsModel& settings,
                HarnessStarters starters, QWidget* parent = nullptr);
    ~ContentView() override;

    // The importer's name filters: Matroska, MPEG-4, QuickTime, other video.
    static QStringList playableFilters();
    // The default importer: a QFileDialog for one file of playableFilters().
    static QString chooseFile(QWidget* parent);
    void setImporter(Importer importer) { m_importer = std::move(importer); }

    // Minutes and seconds, minutes at least two digits and never split into
    // hours (65:30), seconds rounded half to even, digits of `locale`.
    static QString durationText(std::int64_t milliseconds, const QLocale& locale);

    // For tests.
    QPushButton* openButton() const { return m_open; }
    QPushButton* playPauseButton() const { return m_playPause; }
    QString timeText() const;
    QString statusText() const;
    CacheLimitOverlay* overlay() const { return m_overlay; }
    bool hasGateRunner() const { return m_gateRunner != nullptr; }
    bool hasFeasibilityRunner() const { return m_runner != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void openVideo();
    void togglePlayPause();
    void refresh();
    void refreshNotice();

    PlayerAdapter& m_player;
    CacheLimitModel& m_cacheLimit;
    SettingsModel& m_settings;
    HarnessStarters m_starters;
    Importer m_importer = &ContentView::chooseFile;
    std::unique_ptr<QObject> m_runner;
    std::unique_ptr<QObject> m_gateRunner;

    VLCVideoView* m_video = nullptr;
    QWidget* m_controlBar = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_playPause = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_status = nullptr;
    QPointer<CacheLimitOverlay> m_overlay;
};
