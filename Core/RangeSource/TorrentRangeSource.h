#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Streaming/RangeServer/RangeByteSource.h"
#include "Core/RangeSource/TorrentStreamReads.h"

// The byte source over one file of a torrent that is still downloading: it
// reads through the façade's streamer. Each reader it opens is an engine
// consumer, so the engine plans pieces from every response body in progress.
// Any thread; completions run on engine threads.
class TorrentRangeSource final : public RangeByteSource {
public:
    explicit TorrentRangeSource(std::shared_ptr<TorrentStreamReads> streamer) : streamer(std::move(streamer)) {}

    std::int64_t length() const override { return streamer->totalSize(); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override;
    std::shared_ptr<RangeByteReader> openReader() override;

    // One engine consumer. close() closes the consumer exactly once, however
    // often it is called; releasing an unclosed reader closes it too.
    class Reader final : public RangeByteReader {
    public:
        Reader(std::shared_ptr<TorrentStreamReads> streamer, std::uint64_t consumer)
            : streamer(std::move(streamer)), consumer(consumer) {}
        ~Reader() override { close(); }

        // On a closed reader: completes at once, on the calling thread and
        // before returning, with KestrinError::sessionClosed.
        std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                                   RangeReadCompletion completion) override;
        void close() override;

        const std::shared_ptr<TorrentStreamReads> streamer;
        const std::uint64_t consumer;

    private:
        std::mutex lock;
        bool closed = false;  // guarded by lock
    };

    // Wraps the engine's read handle.
    class Handle final : public RangeReadCancellable {
    public:
        explicit Handle(std::shared_ptr<TorrentStreamReads::Read> read) : read(std::move(read)) {}
        void cancel() override {
            if (read) read->cancel();
        }
        const std::shared_ptr<TorrentStreamReads::Read> read;
    };

    // The handle of a read refused by a closed reader; cancel() does nothing.
    class Closed final : public RangeReadCancellable {
    public:
        void cancel() override {}
    };

    // The engine's (bytes, error) completion as a RangeReadCompletion: bytes
    // win over an error; neither gives internalFailure("read failed without
    // an error").
    static TorrentStreamReads::Completion adapt(RangeReadCompletion completion);

    const std::shared_ptr<TorrentStreamReads> streamer;
};
