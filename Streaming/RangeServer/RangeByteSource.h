#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "Streaming/Values/KestrinError.h"

// Bytes delivered by a read; shared so a source can hand out its buffer
// without a copy.
using RangeBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The error a read failed with, as the application's error: each source
// converts its own failures (the torrent source through KestrinError::bridge,
// the file source's POSIX errors to internalFailure with their text).
struct RangeReadFailure {
    KestrinError error;
};

// The outcome of one read: the bytes or the failure. Fewer bytes than asked
// (at the end of a file) is a success.
using RangeReadResult = std::variant<RangeBytes, RangeReadFailure>;

// Bytes that lie, as they are, in a plain file: the server can hand them to
// the socket with sendfile(2) instead of copying them through a buffer.
// `owner` keeps the descriptor open while the region is in use.
struct RangeFileRegion {
    std::shared_ptr<const void> owner;
    int descriptor = -1;
    std::int64_t offset = 0;  // of the region's first byte in the file
};

// Called at most once per read, on any thread.
using RangeReadCompletion = std::function<void(RangeReadResult)>;

// A read in flight. After cancel() the completion may still arrive or may
// never arrive; callers ignore it. Safe from any thread.
class RangeReadCancellable {
public:
    virtual ~RangeReadCancellable() = default;
    virtual void cancel() = 0;
};

// One sequential consumer of a source. read() and close() must not block for
// long: the range server calls them on its queue.
class RangeByteReader {
public:
    virtual ~RangeByteReader() = default;
    // REQUIRES: offset >= 0, length > 0.
    virtual std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                                       RangeReadCompletion completion) = 0;
    // Ends the reader; later calls do nothing more.
    virtual void close() = 0;
    // The bytes [offset, offset + length) as a file region that can be sent
    // now without waiting for the disk, or nothing (then read() them). Never
    // blocks. REQUIRES: offset >= 0, length > 0.
    virtual std::optional<RangeFileRegion> residentRegion(std::int64_t, std::int64_t) { return std::nullopt; }
};

// The bytes a range server serves. Implemented only by objects held in
// std::shared_ptr; used from any thread.
class RangeByteSource {
public:
    virtual ~RangeByteSource() = default;
    // The number of bytes served; cheap, never waits.
    virtual std::int64_t length() const = 0;
    // Starts one asynchronous read. REQUIRES: offset >= 0, length > 0.
    virtual std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                                       RangeReadCompletion completion) = 0;
    // A new reader for one sequential consumer (one response body).
    virtual std::shared_ptr<RangeByteReader> openReader() = 0;
    // As RangeByteReader::residentRegion.
    virtual std::optional<RangeFileRegion> residentRegion(std::int64_t, std::int64_t) { return std::nullopt; }
};

// Gives a source without readers of its own the reader interface: every read
// goes straight to the source; close() does nothing.
class SourceReader final : public RangeByteReader {
public:
    explicit SourceReader(std::shared_ptr<RangeByteSource> source) : source(std::move(source)) {}

    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override {
        return source->read(offset, length, std::move(completion));
    }
    void close() override {}
    std::optional<RangeFileRegion> residentRegion(std::int64_t offset, std::int64_t length) override {
        return source->residentRegion(offset, length);
    }

    const std::shared_ptr<RangeByteSource> source;
};
