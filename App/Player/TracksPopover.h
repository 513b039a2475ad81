#pragma once

// TracksPopover: the panel in which the user picks the audio track, the
// subtitle track (the file's own, or a subtitle file of the torrent) or
// none, and the subtitle size. Choices go straight to the player and leave
// the panel open; the check marks follow the player's published tracks.
// Subtitle files fetched or fetching for this video are listed once each,
// with "Loading…" or "Unavailable" while they cannot be chosen.
//
// Thread: GUI thread. REQUIRES: the player, controller and settings model
// outlive the panel.

#include "App/Player/PlayerPanelLook.h"
#include "Playback/Player/MediaTracks.h"
#include "Playback/Subtitles/SubtitleItem.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

class PlayerAdapter;
class QVBoxLayout;
class SettingsModel;
class SubtitleController;

// One row: a check mark slot, the title (elided, plain text) and a detail.
class TrackRow final : public QAbstractButton {
    Q_OBJECT

public:
    struct Content {
        QString key; // stable across rebuilds
        QString title;
        QString detail;
        bool isSelected = false;
        bool isAction = false;
        bool isEnabled = true;
        friend bool operator==(const Content&, const Content&) = default;
    };

    TrackRow(const Content& content, QWidget* parent);
    void setContent(const Content& content);
    const Content& content() const { return m_content; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Content m_content;
    bool m_hovering = false;
};

class TracksPopover final : public QWidget {
    Q_OBJECT

public:
    TracksPopover(PlayerAdapter* player, SubtitleController* subtitles, SettingsModel* settings,
                  std::function<void()> chooseFromTorrent, QWidget* parent = nullptr);

    // What the panel lists, as plain values.
    struct Inputs {
        MediaTracks tracks;
        std::vector<SubtitleItem> items;
        bool isActive = false;
    };
    // Rows top to bottom; a key starting with "audio:", "subtitle:", "file:"
    // or the fixed keys "off" and "choose".
    static std::vector<TrackRow::Content> rows(const Inputs& inputs);
    // The player's subtitle tracks that are not a ready file of the torrent.
    static std::vector<MediaTrack> engineSubtitles(const Inputs& inputs);
    // "No subtitle files match this video’s name." shows.
    static bool showsNoMatch(const Inputs& inputs);

    QList<TrackRow*> trackRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Inputs inputs() const;
    void rebuild();
    void run(const QString& key);

    PlayerAdapter* m_player;
    SubtitleController* m_subtitles;
    SettingsModel* m_settings;
    std::function<void()> m_chooseFromTorrent;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
    std::vector<TrackRow::Content> m_shown;
    QList<TrackRow*> m_rows;
    PanelShape m_shape{PlayerPanelLook::shape()};
};
