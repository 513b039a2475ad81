#pragma once

// PlayerScreen: the main window's content while a file plays. It stacks the
// player's layers as child widgets, back to front: video, chrome (title band
// and control bar), status chip, playlist, buffering card, toasts, blocking
// overlay, and the cleanup veil while the application quits. Which layers
// show, which overlay wins and whether the chrome may hide are decided from
// one PlayerScreenState value; the screen changes nothing but through its
// models' operations.
//
// It owns the chrome's auto-hide (PlayerChrome), the hold on its window
// (PlayerWindowController), the one popup state and the key handler.
// Views built by other parts of the player window plug into its slots
// (`Slots`); an empty slot shows nothing.
//
// Thread: GUI thread.

#include "App/Player/PlayerKey.h"
#include "App/Player/PlayerScreenState.h"
#include "Core/Session/SessionStatus.h"
#include "Core/TorrentContents.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CacheLimitModel;
class HUDTooltipController;
class DownloadMapBar;
class PlayerAdapter;
class PlayerChrome;
class PlayerHUD;
class PlayerKeyHandler;
class PlayerQuitState;
class PlayerSubtitlePicker;
class PlayerTitleText;
class PlayerWindowController;
class PlayerWorkflow;
class PlaylistPanel;

class QVariantAnimation;
class ScreenSaverInhibitor;
class SessionRecoveryModel;
class SessionStatusModel;
class SettingsModel;
class VideoSurfaceView;

namespace Async {
class Clock;
}

class PlayerScreen : public QWidget {
    Q_OBJECT

public:
    struct Models {
        PlayerWorkflow* model = nullptr;
        PlayerAdapter* player = nullptr;
        CacheLimitModel* cacheLimit = nullptr;
        SessionStatusModel* status = nullptr;
        SessionRecoveryModel* recovery = nullptr;
        PlayerSubtitlePicker* subtitles = nullptr;
        PlayerQuitState* quit = nullptr;
        SettingsModel* settings = nullptr;
    };

    // Factories of the views other parts provide; each may be empty.
    struct Slots {
        std::function<QWidget*(QWidget* parent)> video;      // default: VLCVideoView of the player
        std::function<QWidget*(QWidget* parent)> statusChip;
        std::function<QWidget*(QWidget* parent)> downloadMap;
        std::function<QWidget*(const PlayerScreenState::BufferingCard&, QWidget* parent)> bufferingCard;
        std::function<QWidget*(PlayerScreenState::Toast, QWidget* parent)> toast;
        std::function<QWidget*(const PlaybackFailure&, QWidget* parent)> failureOverlay;
        std::function<QWidget*(QWidget* parent)> stalledOverlay;
        std::function<QWidget*(QWidget* parent)> cleaningCard;
        std::function<QWidget*(PlayerPopups::Kind, QWidget* parent)> panel; // tracks and info
    };

    struct Options {
        Async::Clock* clock = nullptr;                 // system uptime; default the system clock
        std::function<std::unique_ptr<QObject>(double, std::function<void()>)> ticker; // chrome tick
        double idleDelay = 3.0;
        // The tooltips' 0.35 s wait; default a Qt timer.
        std::function<std::shared_ptr<void>(double, std::function<void()>)> tooltipTimer;
    };

    PlayerScreen(Models models, TorrentEntry entry, Slots views, Options options, QWidget* parent = nullptr);
    ~PlayerScreen() override;

    // ---- State.
    const PlayerScreenState& state() const { return m_state; }
    const PlayerPopups& popups() const { return m_state.popups; }
    void setPopup(PlayerPopups::Kind kind, bool open);
    const TorrentEntry& entry() const { return m_entry; }

    // Transfer statistics on or off, when there is no settings model.
    void setShowsTransferStatistics(bool shows);
    // Width of the widest chip the settings can produce.
    void setChipMaxWidth(double width);
    // The control bar's tooltip flag.
    void setTooltipShown(bool shown);

    // Runs one decoded key.
    void handleKey(PlayerKey key);

    // ---- Parts, for the window and tests.
    PlayerChrome* chrome() const { return m_chrome; }
    PlayerWindowController* windowController() const { return m_window; }
    PlayerHUD* hud() const { return m_hud; }
    PlayerTitleText* title() const { return m_title; }
    PlaylistPanel* playlist() const { return m_playlist; }
    QWidget* overlay() const { return m_overlay; }
    QWidget* bufferingCard() const { return m_buffering; }
    QWidget* statusChip() const { return m_chip; }
    QWidget* panel() const { return m_panel; }
    DownloadMapBar* downloadMap() const { return m_map; }
    QWidget* veil() const { return m_veil; }
    QDialog* subtitleSheet() const { return m_sheet; }
    PlayerKeyHandler* keyHandler() const { return m_keys; }
    HUDTooltipController* tooltips() const { return m_tooltips; }
    ScreenSaverInhibitor* screenSaver() const { return m_screenSaver; }
    // Announcements posted so far ("Buffering").
    const QStringList& announcements() const { return m_announcements; }
    // The chrome layers' opacity (0 hidden, 1 shown; in between while fading).
    double chromeOpacity() const { return m_chromeOpacity; }
    // Ends a running chrome fade and the chip's change at once (tests and
    // screenshots).
    void finishFades();

    // Where the video's picture is drawn in an area: scaled to fit with its
    // aspect kept, centred (the whole area without a picture size).
    static QRect pictureRect(QSize area, QSize picture);
    // How far the subtitles must rise, as a fraction of the picture's
    // height, for their bottom to sit `gap` above `barTop` (0 when the
    // picture ends above it already).
    static double subtitleLift(const QRect& picture, int barTop, int gap = kSubtitleGap);
    static constexpr int kSubtitleGap = 12;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PlayerScreenState gather() const;
    void refresh();
    void applyReactions(const PlayerScreenState& before);
    void syncLayers();
    void syncOverlay();
    void syncBuffering();
    void syncChip();
    void syncFigures();
    QWidget* makePanel(PlayerPopups::Kind kind);
    double chipMaxWidth(bool showsCPU);
    const std::optional<SessionStatus>& status() const;
    void syncToasts();
    QWidget* makeToast(PlayerScreenState::Toast toast, QWidget* parent);
    void syncPanels();
    void syncVeil();
    void syncPicker();
    void syncScreenSaver();
    void chromeVisibilityChanged();
    void fadeChrome(double target);
    void setChromeOpacity(double opacity);
    void layoutLayers();
    void syncShades();
    // The subtitles clear the control bar while it shows.
    void syncSubtitleLift();
    void announce(const QString& text);
    void attachWindow();

    Models m_models;
    const TorrentEntry m_entry;
    Slots m_slots;
    PlayerScreenState m_state;
    bool m_started = false;
    double m_chipMaxWidth = 0;

    PlayerChrome* m_chrome = nullptr;
    PlayerWindowController* m_window = nullptr;
    PlayerKeyHandler* m_keys = nullptr;
    HUDTooltipController* m_tooltips = nullptr;
    ScreenSaverInhibitor* m_screenSaver = nullptr;
    QPointer<QWindow> m_watchedHandle;

    QWidget* m_video = nullptr;
    // The view libVLC's pictures are painted into, where the video layer
    // has one: it lays the bands' gradients over the picture itself.
    VideoSurfaceView* m_surface = nullptr;
    QWidget* m_topBand = nullptr;
    PlayerTitleText* m_title = nullptr;
    QWidget* m_bottomGradient = nullptr;
    PlayerHUD* m_hud = nullptr;
    QWidget* m_chip = nullptr;
    DownloadMapBar* m_map = nullptr;
    double m_chipWidths[2] = {-1, -1};
    PlaylistPanel* m_playlist = nullptr;
    QWidget* m_panel = nullptr; // tracks or info
    std::optional<PlayerPopups::Kind> m_panelKind;
    QWidget* m_buffering = nullptr;
    std::optional<PlayerScreenState::BufferingCard> m_bufferingShown;
    QWidget* m_toasts = nullptr;
    std::vector<PlayerScreenState::Toast> m_toastsShown;
    QString m_toastKey;
    QWidget* m_overlay = nullptr;
    PlayerScreenState::Overlay m_overlayShown = PlayerScreenState::Overlay::none;
    QWidget* m_veil = nullptr;
    QPointer<QDialog> m_sheet; // the subtitle picker while presented
    QWidget* m_cleaningCard = nullptr;
    QWidget* m_announcer = nullptr;
    QStringList m_announcements;

    QVariantAnimation* m_fade = nullptr;
    double m_chromeOpacity = 1;
};
