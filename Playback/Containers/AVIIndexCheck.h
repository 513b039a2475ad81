#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "Playback/Containers/ByteFieldReaders.h"
#include "Playback/Containers/InspectionError.h"
#include "Playback/Containers/RangeReader.h"

class LoopbackSession;

// Whether an AVI file's legacy index ("idx1") covers its whole video.
struct AVIIndexState {
    enum class Case { incomplete, notAVI, complete, openDML, missing, malformed };

    Case kind = Case::notAVI;
    // Only meaningful for `incomplete`.
    std::int64_t indexedFrames = 0;
    std::int64_t totalFrames = 0;

    static AVIIndexState incomplete(std::int64_t indexed, std::int64_t total) { return {Case::incomplete, indexed, total}; }
    static AVIIndexState of(Case kind) { return {kind, 0, 0}; }

    // Equal when the cases are equal and, for `incomplete`, both counts are.
    bool operator==(const AVIIndexState& other) const
    {
        if (kind != other.kind) return false;
        return kind != Case::incomplete || (indexedFrames == other.indexedFrames && totalFrames == other.totalFrames);
    }
};

std::string describe(const AVIIndexState& state);

// Judges an AVI file's legacy index before the player opens the file. It
// reads only the RIFF header, the top-level chunk headers, the header list
// and the legacy index, never the media data. Stateless: every call starts
// afresh. Calls block the calling thread (run them off the GUI thread) and
// may run concurrently with each other.
namespace AVIIndexCheck {

struct HeaderSummary {
    std::int64_t totalFrames = 0;
    std::optional<std::int64_t> videoStream;
    bool superIndex = false;
    bool operator==(const HeaderSummary&) const = default;
};

inline constexpr std::int64_t kMaxHeaderListBytes = 1'048'576;
inline constexpr std::int64_t kMaxIndexBytes = 67'108'864;
inline constexpr int kMaxChunkHeaders = 64;

// Inspects `url`: a "file://" URL is read from the file system (the session
// is not used); any other URL through range requests on a client opened
// from `session` and closed before returning. Errors: cancellation, file
// open/seek/read errors, transport errors, and badServerResponse for any
// answer other than 206.
Outcome<AVIIndexState> inspect(const std::string& url, const LoopbackSession& session, std::stop_token stop = {});

// The walk and decision over a source of `length` bytes. Reads are issued
// one at a time; any read error ends the check with that error.
Outcome<AVIIndexState> inspect(std::int64_t length, const RangeReader& read, std::stop_token stop = {});

// The summary of a header list's content (after its list type), or none
// when it holds no usable main header.
std::optional<HeaderSummary> parseHeaderList(ByteView data);

// The number of whole 16-byte "idx1" entries that point to video chunks
// ("NNdc" or "NNdb") of `stream`; 0 with no stream.
std::int64_t countVideoEntries(ByteView data, std::optional<std::int64_t> stream);

} // namespace AVIIndexCheck
