#pragma once

// PlayerKeyHandler: the application-wide key monitor of one player screen.
// It sees every key press of the application (an application event filter),
// matches it against the key table, and lets the router decide; a handled
// press is swallowed. For its keys it also accepts ShortcutOverride, so a
// menu shortcut cannot take them first. While the playlist panel has the
// focus, the panel's own keys go to it first; keys it ignores (← and → on a
// file) fall through to the player's.
//
// Thread: GUI thread. Removes itself when destroyed, and tears the router
// down then, so no later key reaches a player being closed.

#include "App/Player/PlayerShortcutRouter.h"

#include <QObject>

#include <functional>

class PlayerWindowController;

class PlayerKeyHandler : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // Whether the widget is inside the tracks or session info panel.
        std::function<bool(QWidget*)> isInPanel = [](QWidget*) { return false; };
        // Whether the widget is inside the playlist panel.
        std::function<bool(QWidget*)> isInPlaylist = [](QWidget*) { return false; };
        // The playlist panel's key; true when it acted.
        std::function<bool(PlaylistKey)> playlistKey = [](PlaylistKey) { return false; };
    };

    PlayerKeyHandler(PlayerWindowController* window, std::function<void(PlayerKey)> handle, Hooks hooks,
                     QObject* parent = nullptr);
    ~PlayerKeyHandler() override;

    // Refreshed by the screen on every change.
    void update(bool isEnabled, bool hasPlaylist, bool hasOpenPopup);

    PlayerShortcutRouter& router() { return m_router; }

    // Where a press aimed at `receiver` comes from.
    PlayerShortcutRouter::Origin origin(QObject* receiver) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The playlist's verdict for a press; `act` runs its key.
    bool playlistTakes(QObject* receiver, const QKeyEvent& event, bool act);

    PlayerShortcutRouter m_router;
    Hooks m_hooks;
};
