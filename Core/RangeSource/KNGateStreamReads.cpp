/*
 * Forwards ranged reads to the streamer and wraps each engine read in a handle that owns both the
 * read and the streamer. The two read paths differ only in the engine call they make, and the
 * completion is moved straight through to it.
 */
#include "Core/RangeSource/KNGateStreamReads.h"

namespace {

class GateRead final : public TorrentStreamReads::Read {
public:
    GateRead(std::shared_ptr<KNGateStreamer> streamer, std::shared_ptr<KNStreamRead> read)
        : m_streamer(std::move(streamer)), m_read(std::move(read)) {}
    void cancel() override {
        // A null engine read makes this a no-op; the wrapper around it is non-null either way.
        if (m_read) m_read->cancel();
    }

private:
    std::shared_ptr<KNGateStreamer> m_streamer;  // keeps the engine the read belongs to
    // Declared after m_streamer, so it is released first, while this handle still holds the
    // streamer.
    std::shared_ptr<KNStreamRead> m_read;
};

}  // namespace

std::shared_ptr<TorrentStreamReads::Read> KNGateStreamReads::readAtOffset(std::int64_t offset, std::int64_t length,
                                                                          Completion completion) {
    return std::make_shared<GateRead>(streamer, streamer->readAtOffset(offset, length, std::move(completion)));
}

std::shared_ptr<TorrentStreamReads::Read> KNGateStreamReads::readConsumer(std::uint64_t consumer,
                                                                          std::int64_t offset, std::int64_t length,
                                                                          Completion completion) {
    return std::make_shared<GateRead>(streamer,
                                      streamer->readConsumer(consumer, offset, length, std::move(completion)));
}
