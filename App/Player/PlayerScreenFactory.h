#pragma once

// The program's player screens: one per played file, over the opening
// workflow and the models built beside it (status, recovery, subtitles),
// the player, the cache-limit notice, the settings (transfer statistics,
// subtitle size) and the quit coordinator. Every view slot keeps the
// screen's own view: chip, download map, buffering and cleaning cards,
// toasts, the cache-limit, failure and stalled overlays, the info and
// tracks panels and the subtitle picker sheet. When playing ends the
// window leaves full screen.
// Thread: GUI thread.

#include "App/Shell/PlayerSurface.h"

#include <functional>

class CacheLimitModel;
class OpeningModel;
class PlayerAdapter;
class QuitCoordinator;
class SessionRecoveryModel;
class SessionStatusModel;
class SettingsModel;
class SubtitleController;

namespace PlayerScreenFactory {

struct Services {
    PlayerAdapter* player = nullptr;           // REQUIRED
    CacheLimitModel* cacheLimit = nullptr;
    SettingsModel* settings = nullptr;
    SessionStatusModel* status = nullptr;
    SessionRecoveryModel* recovery = nullptr;
    SubtitleController* subtitles = nullptr;
    // Read when a screen is made (the coordinator may come later); null: no
    // cleanup veil or card.
    std::function<QuitCoordinator*()> quit;
};

// The factory for PlayerSurface. The workflow and subtitle adapters it
// shares between screens are children of `model`; every service outlives
// the screens it makes.
PlayerSurface::ScreenFactory make(OpeningModel& model, Services services);

} // namespace PlayerScreenFactory
