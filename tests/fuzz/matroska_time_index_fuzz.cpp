#include "Playback/Containers/MatroskaTimeIndex.h"
#include "Playback/Containers/ContainerIndexReader.h"
#include "container_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::runReader(data, size, [](std::int64_t length, const RangeReader& reader) { return MatroskaTimeIndex::read(length, reader); });
    // Through recognition too, so inputs that begin like another container are tried as well.
    fuzzsupport::runReader(data, size, [](std::int64_t length, const RangeReader& reader) { return ContainerIndexReader::read(length, reader); });
    return 0;
}
