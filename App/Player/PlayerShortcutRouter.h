#pragma once

// PlayerShortcutRouter: decides whether a matched key press belongs to the
// player: the window it came from, a text field with the focus, an open
// panel, a held key, and whether shortcuts are on at all. A handled press is
// swallowed (whether or not an action ran); a refused one passes on to the
// normal handling (menus, text fields, dialogs).
//
// Panels (tracks, session info) live inside the player window; a press with
// the focus in one of them is the panel case: only the panel keys and Esc
// (which closes the panel) are the player's there.
//
// Thread: GUI thread.

#include "App/Player/PlayerKey.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class PlayerShortcutRouter {
public:
    enum class Verdict { refuse, swallow, perform };

    // Where a press comes from.
    struct Origin {
        QWidget* window = nullptr;  // the top-level window of the receiver
        bool inPanel = false;       // the focus is inside the tracks or info panel
        bool textFocused = false;   // a text field being edited has the focus
    };

    bool isEnabled = true;
    bool hasPlaylist = false;
    bool hasOpenPopup = false;
    bool isTornDown = false;        // refuses everything once set; never cleared
    std::function<QWidget*()> targetWindow = [] { return static_cast<QWidget*>(nullptr); };
    std::function<QWidget*()> keyWindow;            // default: the active window
    std::function<bool()> isFullScreen = [] { return false; };
    std::function<void(PlayerKey)> perform = [](PlayerKey) {};

    PlayerShortcutRouter();

    // The decision alone, changing nothing.
    Verdict decide(std::optional<PlayerKey> action, bool isRepeat, const Origin& origin) const;
    // Decides, tears down on a first Stop, performs; true when handled.
    bool route(std::optional<PlayerKey> action, bool isRepeat, const Origin& origin);
};
