#pragma once

#include <memory>

#include "Bridge/KNStreamBridge.h"
#include "Core/RangeSource/TorrentStreamReads.h"

// The façade streamer as the reads a TorrentRangeSource makes. Holds the
// streamer strongly; each read handle also holds it, so a cancel never
// outlives the streamer that made the read.
class KNGateStreamReads final : public TorrentStreamReads {
public:
    explicit KNGateStreamReads(std::shared_ptr<KNGateStreamer> streamer) : streamer(std::move(streamer)) {}

    std::int64_t totalSize() const override { return streamer->totalSize(); }
    std::shared_ptr<Read> readAtOffset(std::int64_t offset, std::int64_t length, Completion completion) override;
    std::uint64_t openConsumer() override { return streamer->openConsumer(); }
    std::shared_ptr<Read> readConsumer(std::uint64_t consumer, std::int64_t offset, std::int64_t length,
                                       Completion completion) override;
    void closeConsumer(std::uint64_t consumer) override { streamer->closeConsumer(consumer); }

    const std::shared_ptr<KNGateStreamer> streamer;
};
