#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Bridge/KNBridgeSupport.h"

// The calls a TorrentRangeSource makes on the façade's streamer
// (KNGateStreamer): its size, reads on the default consumer or on a consumer
// of its own, and the consumers' life. The façade streamer implements it;
// tests use a fake.
class TorrentStreamReads {
public:
    // The handle of one engine read (KNStreamRead).
    class Read {
    public:
        virtual ~Read() = default;
        // Withdraws a read that has not started; its completion is then never
        // called. Repeated calls do nothing. Any thread.
        virtual void cancel() = 0;
    };

    // Called once, on an engine thread: bytes and no error on success, no
    // bytes and a façade error on failure.
    using Completion = std::function<void(KNData bytes, std::optional<KNError> error)>;

    virtual ~TorrentStreamReads() = default;

    // Size in bytes of the file served; valid before any piece is downloaded.
    virtual std::int64_t totalSize() const = 0;
    virtual std::shared_ptr<Read> readAtOffset(std::int64_t offset, std::int64_t length, Completion completion) = 0;
    virtual std::uint64_t openConsumer() = 0;
    virtual std::shared_ptr<Read> readConsumer(std::uint64_t consumer, std::int64_t offset, std::int64_t length,
                                               Completion completion) = 0;
    // Unknown ids do nothing.
    virtual void closeConsumer(std::uint64_t consumer) = 0;
};
