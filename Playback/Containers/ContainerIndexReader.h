#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "Playback/Containers/PlayableTimeIndex.h"
#include "Playback/Containers/RangeReader.h"

class LoopbackSession;

// Recognises a file's container from its first 12 bytes and hands it to the
// matching time-index reader. Stateless; calls block the calling thread.
namespace ContainerIndexReader {

// Reads the index of the file behind the range server's `url` (a "file://"
// URL is read from the file system): one 12-byte range request learns the
// total length from "Content-Range" and is reused for the first reads.
// No total length, an unknown container or bad data give no index; only
// request failures and cancellation are errors.
Outcome<std::optional<PlayableTimeIndex>> read(const std::string& url, const LoopbackSession& session,
                                               std::stop_token stop = {});

// Recognises the container of a source of `length` bytes and returns what
// its reader returns. Errors of `reader` propagate unchanged.
Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader);

} // namespace ContainerIndexReader
