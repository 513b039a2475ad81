/*
 * Turns the streamer's (bytes, error) reads into range reads that complete with either bytes or a
 * failure. Reads on the source itself carry no consumer id, while a reader passes the id opened
 * for it with each read. The reader's lock and closed flag order its reads against close().
 */
#include "Core/RangeSource/TorrentRangeSource.h"

TorrentStreamReads::Completion TorrentRangeSource::adapt(RangeReadCompletion completion) {
    return [completion = std::move(completion)](KNData bytes, std::optional<KNError> error) {
        if (bytes) {
            completion(RangeBytes(std::move(bytes)));
        } else if (error) {
            completion(RangeReadFailure{KestrinError::bridge(*error)});
        } else {
            completion(RangeReadFailure{KestrinError::internalFailure("read failed without an error")});
        }
    };
}

std::shared_ptr<RangeReadCancellable> TorrentRangeSource::read(std::int64_t offset, std::int64_t length,
                                                               RangeReadCompletion completion) {
    return std::make_shared<Handle>(streamer->readAtOffset(offset, length, adapt(std::move(completion))));
}

std::shared_ptr<RangeByteReader> TorrentRangeSource::openReader() {
    return std::make_shared<Reader>(streamer, streamer->openConsumer());
}

std::shared_ptr<RangeReadCancellable> TorrentRangeSource::Reader::read(std::int64_t offset, std::int64_t length,
                                                                       RangeReadCompletion completion) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!closed) {
            // Handed to the engine under the lock, so a concurrent close()
            // closes the consumer only after this read is queued.
            return std::make_shared<Handle>(
                streamer->readConsumer(consumer, offset, length, adapt(std::move(completion))));
        }
    }
    // Runs after the guard's scope has ended, so a completion that calls read() or close() on this
    // reader does not lock the same mutex twice.
    completion(RangeReadFailure{KestrinError::sessionClosed()});
    return std::make_shared<Closed>();
}

void TorrentRangeSource::Reader::close() {
    bool wasClosed = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        wasClosed = closed;
        closed = true;
    }
    // Of two concurrent calls only the first to take the lock sees false here, and the engine is
    // called with the lock released.
    if (!wasClosed) streamer->closeConsumer(consumer);
}
