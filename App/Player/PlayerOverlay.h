#pragma once

// PlayerOverlay: a blocking overlay of the player window: black at 0.35 over
// the whole window and a PlayerCard centred in front. It takes the focus so
// Esc and Return reach the card's cancel and default buttons. The stalled
// download and the playback failures are its two uses (the failure texts and
// buttons by failure case).
//
// Thread: GUI thread.

#include "Core/Session/PlaybackFailure.h"

#include <QCoreApplication>
#include <QWidget>

#include <functional>

class PlayerCard;

class PlayerOverlay : public QWidget {
    Q_OBJECT

public:
    PlayerOverlay(PlayerCard* card, QWidget* parent = nullptr);

    PlayerCard* card() const { return m_card; }

    // "Download stalled": Stop (Esc), Try Again (Return).
    static PlayerOverlay* stalled(std::function<void()> stop, std::function<void()> tryAgain, QWidget* parent);
    // The failure's title and message; Close and Choose Another File, or
    // only Stop where choosing another file cannot help.
    static PlayerOverlay* failure(const PlaybackFailure& failure, std::function<void()> close,
                                  std::function<void()> chooseAnother, QWidget* parent);
    static QString failureTitle(const PlaybackFailure& failure);
    static QString failureMessage(const PlaybackFailure& failure);
    // Whether the failure offers "Choose Another File".
    static bool offersAnotherFile(const PlaybackFailure& failure);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    PlayerCard* m_card;
};
