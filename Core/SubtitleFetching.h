#pragma once

// SubtitleFetching: how the subtitle controller gets a subtitle file of the
// torrent onto the disk. The playback session implements it with the
// engine's companion fetch into the session directory.

#include "Core/Async/Cancellation.h"
#include "Core/SubtitleFile.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>

class SubtitleFetching {
public:
    virtual ~SubtitleFetching() = default;

    // The file URL of a local copy of the whole of `file`. `maxBytes` is the
    // most that may be stored for it; a larger file is refused with an
    // error. Cancelling `cancellation` (also before the call) cancels the
    // fetch and fails with Async::CancellationError; other failures are
    // KestrinError. REQUIRES: awaited on a thread with an event loop.
    virtual QCoro::Task<QUrl> fetchSubtitle(SubtitleFile file, std::int64_t maxBytes,
                                            Async::Cancellation cancellation) = 0;
};
