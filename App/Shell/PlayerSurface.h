#pragma once

// The main window's page while a file plays: holds one player screen for
// the file the opening workflow plays, made anew when the played file
// changes and dropped when playback ends. GUI thread; the model outlives
// the surface.

#include "Core/TorrentContents.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class OpeningModel;

class PlayerSurface : public QWidget {
    Q_OBJECT

public:
    // Makes the screen for one file as a child of the given parent.
    using ScreenFactory = std::function<QWidget*(const TorrentEntry& entry, QWidget* parent)>;

    PlayerSurface(OpeningModel& model, ScreenFactory makeScreen, QWidget* parent = nullptr);

    QWidget* screen() const { return m_screen; }

private:
    void follow();

    OpeningModel& m_model;
    ScreenFactory m_makeScreen;
    QPointer<QWidget> m_screen;
    std::optional<std::int64_t> m_entryID;
};
