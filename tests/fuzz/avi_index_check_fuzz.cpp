/*
 * Runs arbitrary bytes through the AVI index check, first behind an in-memory reader and then
 * through its two parsers directly, and aborts when a result contradicts itself.
 */
#include "Playback/Containers/AVIIndexCheck.h"
#include "container_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A first byte of 3 announces 12288 bytes beyond the data; reads there return empty.
    for (std::int64_t extra : {std::int64_t(0), std::int64_t(size > 0 ? data[0] : 0) * 4096}) {
        int reads = 0;
        auto state = AVIIndexCheck::inspect(std::int64_t(size) + extra, fuzzsupport::memoryReader(data, size, reads));
        if (!state.ok()) fuzzsupport::fail("error from an in-memory reader");
        if (state->kind == AVIIndexState::Case::incomplete && state->indexedFrames >= state->totalFrames)
            fuzzsupport::fail("incomplete with enough entries");
    }
    const ByteView view(data, size);
    (void)AVIIndexCheck::parseHeaderList(view);
    (void)AVIIndexCheck::countVideoEntries(view, size > 0 ? std::optional<std::int64_t>(data[0]) : std::nullopt);
    return 0;
}
