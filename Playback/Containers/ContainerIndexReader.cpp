/*
 * Picks a time-index reader by a file's first 12 bytes and returns that reader's result. The URL
 * form of read() opens a source and passes its length and range reader to the second form, which
 * tries the table's signature tests in turn.
 */
#include "Playback/Containers/ContainerIndexReader.h"

#include <array>

#include "Playback/Containers/AVITimeIndex.h"
#include "Playback/Containers/InspectionSource.h"
#include "Playback/Containers/MP4TimeIndex.h"
#include "Playback/Containers/MatroskaTimeIndex.h"

namespace ContainerIndexReader {
namespace {

// One container reader: how its files begin and how its index is read.
struct FormatReader {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture; this also allows the
    // table to be constexpr.
    bool (*recognises)(ByteView head);
    Outcome<std::optional<PlayableTimeIndex>> (*read)(std::int64_t length, const RangeReader& reader);
};

// In recognition order; the first reader that recognises the head wins.
constexpr std::array<FormatReader, 3> kFormatReaders{{
    {"avi", [](ByteView h) { return h.fourCC(0) == "RIFF" && h.fourCC(8) == "AVI "; }, AVITimeIndex::read},
    {"mp4", [](ByteView h) { return h.fourCC(4) == "ftyp"; }, MP4TimeIndex::read},
    {"matroska", [](ByteView h) { return h.bigEndian(0, 4) == 0x1A45DFA3; }, MatroskaTimeIndex::read},
}};

} // namespace

Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader)
{
    const auto none = std::optional<PlayableTimeIndex>();
    // A source too short for the signature tests is answered without a read.
    if (length < 12) return none;
    auto head = reader(0, 12);
    if (!head) return head.error();
    if (head->size() < 12) return none;
    // The chosen reader gets the whole source, not the head, and starts again at offset 0.
    for (const FormatReader& format : kFormatReaders)
        if (format.recognises(*head)) return format.read(length, reader);
    return none;
}

Outcome<std::optional<PlayableTimeIndex>> read(const std::string& url, const LoopbackSession& session,
                                               std::stop_token stop)
{
    auto source = InspectionSource::open(url, session, stop);
    if (!source) return source.error();
    auto length = (*source)->length();
    // The format readers need a total length to bound their walk, so an unknown one means no
    // index, not an error.
    if (!length) return std::optional<PlayableTimeIndex>();
    return read(*length, (*source)->reader());
}

} // namespace ContainerIndexReader
