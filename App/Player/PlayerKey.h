#pragma once

// The player window's key table: each action with its bindings, what a held
// key does, and the context it acts in. The player context's twelve actions
// are matched in declaration order; the playlist context's keys act while
// the playlist panel has the keyboard focus.
//
// Modifiers compare exactly on Ctrl|Alt|Shift|Meta (the keypad flag and the
// locks never count). A binding with a character matches the typed letter
// when the event's key is ASCII and otherwise the key of the US layout at
// the same place (its X11 key code), so letters work on any layout.

#include <QKeySequence>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QKeyEvent;

enum class PlayerKey { playPause, back, forward, volumeUp, volumeDown, mute, fullScreen, exitFullScreen, stop,
                       playlist, info, tracks };

// Keys of the playlist panel while it has focus.
enum class PlaylistKey { moveUp, moveDown, collapse, expand, activate, close };

struct PlayerKeyBinding {
    int key = 0;                       // Qt::Key, compared when there is no character
    std::optional<char> character;     // lower-case ASCII letter or sign
    std::uint32_t scanCode = 0;        // X11 key code of the US key typing `character`
    Qt::KeyboardModifiers modifiers;   // exactly these must be held

    friend bool operator==(const PlayerKeyBinding&, const PlayerKeyBinding&) = default;
};

struct PlayerKeyTable {
    enum class Repeat { perform, swallow };
    enum class Context { player, playlist };

    struct Row {
        PlayerKey action;
        std::vector<PlayerKeyBinding> bindings;
        Repeat repeat;
    };
    struct PlaylistRow {
        PlaylistKey action;
        PlayerKeyBinding binding;
    };

    // Every player action, in matching order.
    static const std::vector<Row>& rows();
    static const std::vector<PlaylistRow>& playlistRows();
    static const Row& row(PlayerKey action);

    static Qt::KeyboardModifiers significantModifiers(Qt::KeyboardModifiers modifiers);
    static bool matches(const PlayerKeyBinding& binding, const QKeyEvent& event);
    // The first action, in table order, one of whose bindings matches.
    static std::optional<PlayerKey> match(const QKeyEvent& event);
    static std::optional<PlaylistKey> matchPlaylist(const QKeyEvent& event);

    // The first binding as the platform writes shortcuts ("Ctrl+Shift+P").
    static QString displayText(PlayerKey action);
    static QKeySequence sequence(PlayerKey action);
};
