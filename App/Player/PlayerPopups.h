#pragma once

// PlayerPopups: the player window's one popup state: at most one of the
// tracks panel, the session info panel and the playlist is open. A value.

#include <optional>

struct PlayerPopups {
    enum class Kind { tracks, info, playlist };

    std::optional<Kind> open;

    bool isOpen(Kind kind) const { return open == kind; }
    // Writing true opens `kind` (closing any other); writing false closes it
    // only when it is the one open.
    void set(Kind kind, bool value)
    {
        if (value)
            open = kind;
        else if (open == kind)
            open.reset();
    }
    void toggle(Kind kind) { set(kind, !isOpen(kind)); }

    friend bool operator==(const PlayerPopups&, const PlayerPopups&) = default;
};
