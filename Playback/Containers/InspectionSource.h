#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Playback/Containers/InspectionError.h"
#include "Playback/Containers/RangeReader.h"

class LoopbackSession;

// The bytes of one inspected file, read either from the file system or
// through range requests to the local server. Opening learns the length:
// a file's size, or for HTTP the total of the "Content-Range" answer to a
// 12-byte probe, whose bytes then answer reads at offset 0 that fit in
// them. Reads of no bytes, or starting at or after the end, are answered
// locally with nothing; reads never ask for bytes past the end.
//
// Lifetime: the reader() function refers to this object and must not be
// used after it is destroyed; destruction closes the file or connection.
// One thread at a time; `stop` may fire from any thread and fails the
// pending and every later read with a cancellation error.
class InspectionSource {
public:
    static Outcome<std::unique_ptr<InspectionSource>> open(const std::string& url, const LoopbackSession& session,
                                                            std::stop_token stop);
    virtual ~InspectionSource() = default;

    // None when an HTTP server did not tell the total length.
    virtual std::optional<std::int64_t> length() const = 0;
    RangeReader reader();

protected:
    explicit InspectionSource(std::stop_token stop) : m_stop(std::move(stop)) {}
    virtual Outcome<Bytes> readRange(std::int64_t offset, std::int64_t count) = 0;
    std::stop_token m_stop;
};
