#pragma once

// CleaningPanelController: the floating cleanup panel, shown while the
// cleanup card is due and no player window shows it over the video. The
// panel is a frameless tool window that stays on top and takes the
// keyboard (Return is "Quit Now"), holding the player window's cleaning
// card, centred in the primary screen's available area. One panel per
// visible run: hiding drops it; a later visible call makes a new one.
//
// GUI thread. REQUIRES: the quit state outlives any panel shown for it.

#include <QObject>
#include <QPointer>
#include <QWidget>

class PlayerQuitState;

class CleaningPanelController : public QObject {
    Q_OBJECT

public:
    explicit CleaningPanelController(QObject* parent = nullptr);
    ~CleaningPanelController() override;

    // Shows or hides the panel; every visible call re-fits and re-centres
    // it once the content has settled.
    void update(bool visible, PlayerQuitState& quit);
    QWidget* panel() const { return m_panel; }

private:
    void fitAndCenter();

    QPointer<QWidget> m_panel;
};
