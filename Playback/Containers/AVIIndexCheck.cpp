/*
 * Compares the number of video entries in an AVI's "idx1" index with the frame count its main
 * header states. The URL form of inspect() opens a source and hands its length and reader to the
 * range form, which walks the top-level chunks. On the way parseHeaderList() supplies the frame
 * total and the video stream number, which countVideoEntries() then needs, so an index counts only
 * after the header list. The verdict is reached after the walk, except where a chunk settles it
 * earlier.
 */
#include "Playback/Containers/AVIIndexCheck.h"

#include <algorithm>
#include <cstdio>

#include "Playback/Containers/InspectionSource.h"
#include "Playback/Containers/RiffChunks.h"

namespace AVIIndexCheck {

// Walks the chunks of the header list and descends into each "strl" list. ByteView yields empty
// text or 0 beyond the end, so a truncated list gives fewer facts, not a bad read.
std::optional<HeaderSummary> parseHeaderList(ByteView data)
{
    const std::int64_t length = data.size();
    std::int64_t position = 0;
    std::int64_t stream = 0;
    bool mainHeader = false;
    HeaderSummary summary;
    while (position + 8 <= length) {
        const std::string id = data.fourCC(position);
        const std::int64_t size = data.uint32(position + 4);
        if (id == "avih" && position + 28 <= length) {
            // The chunk's data starts 8 bytes in and the frame total lies 16 bytes further, so the
            // field fills bytes 24 to 27 of the chunk; hence the test for 28.
            summary.totalFrames = data.uint32(position + 8 + 16);
            mainHeader = true;
        } else if (id == "LIST" && size >= 4 && data.fourCC(position + 8) == "strl") {
            const std::int64_t end = std::min(position + 8 + size, length);
            for (std::int64_t sub = position + 12; sub + 8 <= end; sub = riff::nextChunk(sub, data.uint32(sub + 4))) {
                const std::string subId = data.fourCC(sub);
                const std::int64_t subSize = data.uint32(sub + 4);
                if (subId == "strh" && subSize >= 4 && data.fourCC(sub + 8) == "vids") {
                    // The first video stream wins. With an audio "strl" before the video one, this
                    // stores 1.
                    if (!summary.videoStream) summary.videoStream = stream;
                } else if (subId == "indx" && subSize >= 8 && data.uint32(sub + 12) != 0) {
                    summary.superIndex = true;
                }
            }
            // Counts streams of every type, because the number in a chunk id such as "01dc" refers
            // to the position among all streams.
            ++stream;
        }
        position = riff::nextChunk(position, size);
    }
    if (!mainHeader) return std::nullopt;
    return summary;
}

std::int64_t countVideoEntries(ByteView data, std::optional<std::int64_t> stream)
{
    if (!stream) return 0;
    const std::string prefix = riff::streamPrefix(*stream);
    std::int64_t count = 0;
    // Entries are 16 bytes long and a partial last one is ignored: 40 bytes hold two entries.
    for (std::int64_t entry = 0; entry + 16 <= data.size(); entry += 16)
        if (riff::isVideoChunkId(data.fourCC(entry), prefix)) ++count;
    return count;
}

Outcome<AVIIndexState> inspect(std::int64_t length, const RangeReader& read, std::stop_token stop)
{
    using Case = AVIIndexState::Case;
    // The stop token is tested again before every read, so a cancelled check issues no further
    // request.
    if (stop.stop_requested()) return InspectionError::cancellation();
    if (length < 12) return AVIIndexState::of(Case::notAVI);

    auto header = read(0, 12);
    if (!header) return header.error();
    if (stop.stop_requested()) return InspectionError::cancellation();
    const ByteView riffHeader(*header);
    if (riffHeader.size() != 12 || riffHeader.fourCC(0) != "RIFF" || riffHeader.fourCC(8) != "AVI ")
        return AVIIndexState::of(Case::notAVI);

    // The stated size excludes the first 8 bytes. The smaller value keeps the walk inside a file
    // that is shorter than its header claims.
    const std::int64_t riffEnd = std::min<std::int64_t>(std::int64_t(riffHeader.uint32(4)) + 8, length);
    // 20 is the 12-byte RIFF header plus one 8-byte chunk header, so the first pass of the loop
    // below has a chunk header to read.
    if (riffEnd < 20) return AVIIndexState::of(Case::malformed);

    std::optional<HeaderSummary> summary;
    std::optional<std::int64_t> indexCount;
    std::int64_t position = 12;
    int chunkHeaders = 0;
    do {
        if (stop.stop_requested()) return InspectionError::cancellation();
        // Twelve bytes cover id, size and, for a list, its type. Eight are enough for a plain
        // chunk at the end of the file.
        auto chunk = read(position, 12);
        if (!chunk) return chunk.error();
        ++chunkHeaders;
        const ByteView head(*chunk);
        if (head.size() < 8) break;
        const std::string name = riff::chunkName(head);
        const std::int64_t size = head.uint32(4);
        if (name == "LIST:hdrl") {
            if (size < 4 || size > kMaxHeaderListBytes) return AVIIndexState::of(Case::malformed);
            if (stop.stop_requested()) return InspectionError::cancellation();
            // The list type is already read and is part of the size, hence 12 bytes further on and
            // 4 fewer.
            auto content = read(position + 12, size - 4);
            if (!content) return content.error();
            summary = parseHeaderList(*content);
        } else if (name == "LIST:odml") {
            return AVIIndexState::of(Case::openDML);
        } else if (name == "idx1" && summary && size <= kMaxIndexBytes) {
            if (stop.stop_requested()) return InspectionError::cancellation();
            auto index = read(position + 8, size);
            if (!index) return index.error();
            indexCount = countVideoEntries(*index, summary->videoStream);
        }
        position = riff::nextChunk(position, size);
    } while (chunkHeaders < kMaxChunkHeaders && position + 8 <= riffEnd);

    if (stop.stop_requested()) return InspectionError::cancellation();
    if (!summary) return AVIIndexState::of(Case::malformed);
    if (summary->superIndex) return AVIIndexState::of(Case::openDML);
    // An OpenDML file may continue in a further RIFF form of type "AVIX" right after the first.
    // This is tested before the index is judged, since "idx1" then need not cover the whole video.
    if (length >= riffEnd + 12) {
        if (stop.stop_requested()) return InspectionError::cancellation();
        auto next = read(riffEnd, 12);
        if (!next) return next.error();
        if (ByteView(*next).fourCC(8) == "AVIX") return AVIIndexState::of(Case::openDML);
    }
    if (!indexCount) return AVIIndexState::of(Case::missing);
    // With 900 entries for 1000 frames the result is incomplete(900, 1000); 1000 or more entries
    // give `complete`.
    if (*indexCount >= summary->totalFrames) return AVIIndexState::of(Case::complete);
    return AVIIndexState::incomplete(*indexCount, summary->totalFrames);
}

Outcome<AVIIndexState> inspect(const std::string& url, const LoopbackSession& session, std::stop_token stop)
{
    auto source = InspectionSource::open(url, session, stop);
    if (!source) return source.error();
    auto length = (*source)->length();
    // Without a known length the walk has no end to work with, so the file is treated as not being
    // an AVI.
    if (!length) return AVIIndexState::of(AVIIndexState::Case::notAVI);
    return inspect(*length, (*source)->reader(), stop);
}

} // namespace AVIIndexCheck

std::string describe(const AVIIndexState& state)
{
    using Case = AVIIndexState::Case;
    switch (state.kind) {
    case Case::incomplete:
        return "incomplete(indexedFrames: " + std::to_string(state.indexedFrames) +
               ", totalFrames: " + std::to_string(state.totalFrames) + ")";
    case Case::notAVI: return "notAVI";
    case Case::complete: return "complete";
    case Case::openDML: return "openDML";
    case Case::missing: return "missing";
    case Case::malformed: return "malformed";
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new case is not handled.
    return "?";
}
