#pragma once

// PlaylistPanel: the side panel over the video listing the torrent's videos
// as a folder tree, each with its state (playing, starting, watched, stopped
// at, never played). Choosing a row switches playback to that file and
// closes the panel; a refused switch changes nothing. It changes the model
// only through switchFile, setExpanded and reveal.
//
// Keys while the list has the focus: ↑ ↓ move the focus (from the playing
// file when no row has it), ← → collapse and expand a focused folder (on a
// file they stay the player's), Space acts on the focused row, Esc closes.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"
#include "App/Player/PlayerKey.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class ElidedLabel;
class PlayerAdapter;
class PlayerWorkflow;
class PlaylistModel;
class PlaylistRowDelegate;
class QLabel;
class QListView;
class QTimer;

class PlaylistPanel : public QWidget {
    Q_OBJECT

public:
    PlaylistPanel(PlayerWorkflow* workflow, PlayerAdapter* player, std::int64_t currentID,
                  std::function<void()> close, QWidget* parent = nullptr);

    // A key of the playlist context; true when the panel acted on it.
    bool handleKey(PlaylistKey key);
    // A click or Space on `row`.
    void activate(int row);

    PlaylistModel* model() const { return m_model; }
    QListView* list() const { return m_list; }
    // The focused row, when one has the focus.
    std::optional<int> focusedRow() const;
    bool isSpinning() const;
    QString headerText() const;
    QString footerText() const;

    static constexpr int kWidth = 330;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshTexts();
    void refreshSpinner();
    void revealCurrent();
    void focusRow(int row);

    PlayerWorkflow* m_workflow;
    const std::int64_t m_currentID;
    std::function<void()> m_close;
    PlaylistModel* m_model;
    PlaylistRowDelegate* m_delegate;
    QListView* m_list;
    ElidedLabel* m_subtitle;
    QLabel* m_footer;
    QTimer* m_spinner;
    int m_angle = 0;
    PanelShape m_shape{{0.5, 14, QColor(36, 36, 38, 240), QColor::fromRgbF(1, 1, 1, 0.16), 0.5}};
};
