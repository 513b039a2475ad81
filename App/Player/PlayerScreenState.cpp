/*
 * Derives the player screen's layers, chrome hold, keyboard gate and reactions from one state
 * value without changing it. Being blocked is the shared test: it suppresses the buffering card,
 * toasts and keys, and keeps the chrome up. Reactions compare two values, so they fire on a
 * transition, not for as long as a condition holds.
 */
#include "App/Player/PlayerScreenState.h"

#include <algorithm>

bool PlayerScreenState::isBlocked() const
{
    return cacheNotice.has_value() || session.failure.has_value() || isStalled;
}

PlayerScreenState::Overlay PlayerScreenState::overlay() const
{
    if (cacheNotice)
        return Overlay::cacheLimit;
    if (session.failure) {
        // Without a shortfall there is no figure to build a notice from, so the failure overlay is
        // used instead.
        if (session.failure->kind() == PlaybackFailure::Kind::insufficientCache && session.failure->shortfall())
            return Overlay::cacheLimit;
        return Overlay::failure;
    }
    if (isStalled)
        return Overlay::stalled;
    return Overlay::none;
}

std::optional<CacheLimitNotice> PlayerScreenState::overlayNotice() const
{
    if (cacheNotice)
        return cacheNotice;
    // With no cacheNotice, this result implies a failure that has a shortfall, which makes both
    // dereferences valid.
    if (overlay() == Overlay::cacheLimit)
        return CacheLimitNotice{*session.failure->shortfall()};
    return std::nullopt;
}

bool PlayerScreenState::keepsChrome() const
{
    const bool mayHide = session.wantsPlay && session.hasRenderedFirstFrame
        && session.state != SessionState::ended && session.state != SessionState::failed
        && session.state != SessionState::stopping && !popups.open && !isBlocked() && !isHoveringHUD
        && !isHoveringChip && !isTooltipShown;
    // Even when all else allows hiding, an open subtitle picker holds the chrome.
    return mayHide ? isPickerPresented : true;
}

bool PlayerScreenState::hasPlaylist() const
{
    return entryCount >= 2;
}

bool PlayerScreenState::showsPlaylistLayer() const
{
    return popups.isOpen(PlayerPopups::Kind::playlist) && entryCount > 1;
}

bool PlayerScreenState::isKeyboardEnabled() const
{
    return !isBlocked() && !isPickerPresented && !isCleaning;
}

std::optional<PlayerScreenState::BufferingCard> PlayerScreenState::bufferingCard() const
{
    if (isBlocked())
        return std::nullopt;
    if (session.startup)
        return BufferingCard{session.startup};
    // With transfer statistics on, rebuffering alone raises no card; the chip is given the
    // rebuffering flag instead.
    if (session.showsBuffering || (session.isRebuffering && !showsTransferStatistics))
        return BufferingCard{};
    return std::nullopt;
}

std::optional<StatusChipContent> PlayerScreenState::chipContent() const
{
    return StatusChipContent::make(showsTransferStatistics, showsCPULoad, session.isRebuffering, hasStatus,
                                   isChromeVisible);
}

std::vector<PlayerScreenState::Toast> PlayerScreenState::toasts() const
{
    std::vector<Toast> result;
    if (isBlocked())
        return result;
    if (isOffline)
        result.push_back(Toast::offline);
    if (hasHistoryWarning)
        result.push_back(Toast::historyWarning);
    if (hasResumeNotice)
        result.push_back(Toast::resume);
    return result;
}

PlayerScreenState::Reactions PlayerScreenState::reactions(const PlayerScreenState& before,
                                                          const PlayerScreenState& after)
{
    Reactions r;
    if (after.isBlocked() && !before.isBlocked()) {
        r.closePopup = after.popups.open.has_value();
        r.cancelPicker = true;
    }
    if (!after.hasPlaylist() && before.hasPlaylist() && after.popups.isOpen(PlayerPopups::Kind::playlist))
        r.closePopup = true;
    const bool opened = after.popups.isOpen(PlayerPopups::Kind::playlist)
        && !before.popups.isOpen(PlayerPopups::Kind::playlist);
    r.refreshFileStatuses = opened;
    // Comparing the episode counter keeps later updates within the same episode from announcing
    // again.
    r.announceBuffering = after.session.rebufferEpisodes > before.session.rebufferEpisodes
        && after.session.isRebuffering;
    return r;
}

PlayerTitleLayout::Insets PlayerTitleLayout::insets(double chipMaxWidth, double topWidth)
{
    // A chip of 200 gives 232; one of 40 gives 72, raised to 90.
    const double t = std::max(chipMaxWidth + 32, 90.0);
    // Centring needs 200 left for the title: with t = 232, a band of 664 centres it, while 600
    // leaves 136 and falls back to a leading 90.
    return Insets{topWidth - 2 * t >= 200 ? t : 90, t};
}
