#pragma once

// Builds the application's OpeningModel the way the shell needs it: its
// player, cache-limit model and history; the policies over the standard
// user defaults; the swarm from the process arguments followed by those of
// an update handoff; a 60 s metadata time-out; the sessions root; the
// engine's resolver and playback starter; status and recovery models with
// their defaults. Tests pass their own store and seams instead.
// Thread: GUI thread.

#include "App/Opening/OpeningModel.h"

class PlaybackHistoryRecorder;
class PlayerAdapter;
class SubtitleController;
class SessionStatusModel;
class SessionRecoveryModel;

namespace OpeningModelFactory {

struct Services {
    PlayerAdapter* player = nullptr;           // REQUIRED; outlives the model
    CacheLimitModel* cacheLimit = nullptr;     // REQUIRED; outlives the model
    // The history: the application's recorder (wrapped here), or a seam of
    // the caller's; neither: no history (the store could not be opened).
    PlaybackHistoryRecorder* recorder = nullptr; // optional; outlives the model
    Opening::History* history = nullptr;       // optional, used when `recorder` is null; outlives the model
    SubtitleController* subtitles = nullptr;   // null: a new one, child of the parent
    UserDefaults* defaults = nullptr;          // null: UserDefaults::standard()
    QStringList arguments;                     // empty: the process arguments
};

// What was built; every object is a child of the given parent. The player
// window reads the status, recovery and subtitle models.
struct Built {
    OpeningModel* model = nullptr;
    SessionStatusModel* status = nullptr;
    SessionRecoveryModel* recovery = nullptr;
    SubtitleController* subtitles = nullptr;
    Opening::History* history = nullptr; // the seam the model uses, or null
};

Built make(const Services& services, QObject* parent);

} // namespace OpeningModelFactory
