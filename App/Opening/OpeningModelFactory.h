#pragma once

// Builds the application's OpeningModel the way the shell needs it: its
// player, cache-limit model and history; the policies over the standard
// user defaults; the swarm from the process arguments followed by those of
// an update handoff; a 60 s metadata time-out; the sessions root; the
// engine's resolver and playback starter; status and recovery models with
// their defaults. Tests pass their own store and seams instead.
// Thread: GUI thread.

#include "App/Opening/OpeningModel.h"

class PlayerAdapter;

namespace OpeningModelFactory {

struct Services {
    PlayerAdapter* player = nullptr;           // REQUIRED; outlives the model
    CacheLimitModel* cacheLimit = nullptr;     // REQUIRED; outlives the model
    Opening::History* history = nullptr;       // optional; outlives the model
    UserDefaults* defaults = nullptr;          // null: UserDefaults::standard()
    QStringList arguments;                     // empty: the process arguments
};

// The model is a child of `parent`; so are the helper objects it needs.
OpeningModel* make(const Services& services, QObject* parent);

} // namespace OpeningModelFactory
