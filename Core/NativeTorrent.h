#pragma once

// The application's one entry point for turning `.torrent` bytes into a
// TorrentMetadata: the façade parser runs as a job on a native worker lane the
// caller names (usually NativeWorker::metadata()); the caller awaits it.

#include "Core/Async/Cancellation.h"
#include "Core/NativeWorker.h"
#include "Core/TorrentModels.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <memory>

struct NativeTorrent {
    NativeTorrent() = delete;

    // Parses `data` on `lane`. Throws KestrinError::invalidMetadata for bytes
    // that do not parse or a model that fails its checks, another bridged
    // KestrinError for other façade failures, KestrinError::workerStopped
    // from a stopped lane, or Async::CancellationError (before submission or
    // while queued the parser never runs; while running its result is dropped).
    // REQUIRES: lane not null; awaited on a thread with an event loop.
    static QCoro::Task<TorrentMetadata> parseMetadata(QByteArray data, std::shared_ptr<NativeWorker> lane,
                                                      Async::Cancellation cancellation = {});
};
