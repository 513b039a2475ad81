#pragma once

// PlayerScreenState: one value holding everything the player screen decides
// from: the published state of its models and its own transient state. Every
// decision of the screen (which layers show, which blocking overlay wins,
// whether the chrome may hide, whether keys work) is a pure function of it,
// and so are its reactions to a change from one value to the next.

#include "App/Player/PlayerPopups.h"
#include "App/Player/SessionStatusText.h"
#include "Core/Session/CacheLimitNotice.h"
#include "Core/Session/PlaybackSnapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

struct PlayerScreenState {
    // ---- From the models.
    PlaybackSnapshot session;
    std::optional<CacheLimitNotice> cacheNotice;
    bool isOffline = false;
    bool isStalled = false;
    bool isPickerPresented = false;
    bool isCleaning = false;
    bool isCardVisible = false;
    std::int64_t entryCount = 0;        // entries of the torrent, videos or not; 0 without contents
    bool hasResumeNotice = false;
    bool hasHistoryWarning = false;
    bool showsTransferStatistics = true;
    bool showsCPULoad = false;
    bool hasStatus = false;             // the session status model has a status

    // ---- The screen's own.
    PlayerPopups popups;
    bool isHoveringHUD = false;
    bool isHoveringChip = false;
    bool isTooltipShown = false;
    bool isChromeVisible = true;

    enum class Overlay { none, cacheLimit, failure, stalled };
    enum class Toast { offline, historyWarning, resume };
    struct BufferingCard {
        std::optional<StartupProgress> startup;
        friend bool operator==(const BufferingCard&, const BufferingCard&) = default;
    };

    bool isBlocked() const;
    // The blocking overlay that wins: a cache notice, then a failure
    // (insufficientCache shown as a cache notice), then a stall.
    Overlay overlay() const;
    // The notice the cache-limit overlay shows, when it is the one.
    std::optional<CacheLimitNotice> overlayNotice() const;
    bool keepsChrome() const;
    bool hasPlaylist() const;
    bool showsPlaylistLayer() const;
    bool isKeyboardEnabled() const;
    std::optional<BufferingCard> bufferingCard() const;
    // The status chip's items; nothing without a chip.
    std::optional<StatusChipContent> chipContent() const;
    // Top to bottom; none while blocked.
    std::vector<Toast> toasts() const;

    // What the screen does when its state goes from `before` to `after`.
    struct Reactions {
        bool closePopup = false;       // becoming blocked, or the playlist going away
        bool cancelPicker = false;     // becoming blocked
        bool refreshFileStatuses = false; // the playlist opened
        bool announceBuffering = false;   // a new rebuffering episode
        friend bool operator==(const Reactions&, const Reactions&) = default;
    };
    static Reactions reactions(const PlayerScreenState& before, const PlayerScreenState& after);

    friend bool operator==(const PlayerScreenState&, const PlayerScreenState&) = default;
};

// Insets of the title in the top band: centred between equal insets when the
// band is wide enough, else 90 from the leading edge; the trailing inset is
// always 32 more than the widest chip.
struct PlayerTitleLayout {
    struct Insets {
        double leading = 90;
        double trailing = 90;
        friend bool operator==(const Insets&, const Insets&) = default;
    };
    static Insets insets(double chipMaxWidth, double topWidth);
};
