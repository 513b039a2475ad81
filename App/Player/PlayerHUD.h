#pragma once

// PlayerHUD: the control bar at the bottom of the player window: the
// download map (filled in by its own view), the time row (elapsed, the seek
// timeline, remaining) and three groups of controls: volume on the left,
// transport in the centre, tracks, info, playlist, full screen and stop on
// the right. It drives playback only through the player adapter, and opens
// panels only through the screen's one popup state.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"
#include "App/Player/PlayerPopups.h"

#include <QWidget>

#include <functional>

class HUDButton;
class PlayerAdapter;
class PlayerTimeline;
class QLabel;
class QSlider;
class QVBoxLayout;

class PlayerHUD : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<PlayerPopups()> popups;                    // the screen's popup state
        std::function<void(PlayerPopups::Kind, bool)> setPopup; // writes one popup's flag
        std::function<void()> toggleFullScreen;
        std::function<void()> stop;
    };

    PlayerHUD(PlayerAdapter* player, bool hasPlaylist, Actions actions, QWidget* parent = nullptr);

    // Re-reads the screen's state.
    void setFullScreen(bool isFullScreen);
    void refreshPopups();
    // The slot above the time row where the download map goes.
    void setDownloadMap(QWidget* view);

    // "speaker-slash" when muted or at 0, "speaker-wave1" below 34, else "speaker-wave2".
    static QString volumeSymbol(int volume, bool isMuted);
    // Pause while playback is wanted and has not ended or failed.
    static bool showsPause(const struct PlaybackSnapshot& snapshot);

    PlayerTimeline* timeline() const { return m_timeline; }
    QSlider* volumeSlider() const { return m_volume; }
    HUDButton* button(const QString& name) const; // by object name; null when absent

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HUDButton* makeButton(const QString& name, int diameter, int symbolSize);
    void refreshSession();
    void refreshAudio();
    void refreshTimes();

    PlayerAdapter* m_player;
    const bool m_hasPlaylist;
    Actions m_actions;
    bool m_isFullScreen = false;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_downloadMap = nullptr;
    QLabel* m_elapsed = nullptr;
    QLabel* m_remaining = nullptr;
    PlayerTimeline* m_timeline = nullptr;
    QSlider* m_volume = nullptr;
    HUDButton* m_mute = nullptr;
    HUDButton* m_playPause = nullptr;
    HUDButton* m_tracks = nullptr;
    HUDButton* m_info = nullptr;
    HUDButton* m_playlist = nullptr;
    HUDButton* m_fullScreen = nullptr;
    PanelShape m_shape{{0.5, 20, QColor(28, 28, 30, 200), QColor::fromRgbF(1, 1, 1, 0.08), 1}};
};
