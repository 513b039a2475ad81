// Range resolution over arbitrary header values and file lengths: never
// crashes, and every span it grants lies inside the file.
#include "Streaming/RangeServer/RangeResolution.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the file length, the rest is the header value.
    static const std::int64_t kLengths[] = {0, 1, 2, 999, 1000, 1 << 20, std::numeric_limits<std::int64_t>::max()};
    const std::int64_t length = size == 0 ? 1000 : kLengths[data[0] % (sizeof kLengths / sizeof kLengths[0])];
    std::optional<std::string> header;
    if (size > 0 && (data[0] & 0x80) == 0) header = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto result = RangeResolution::resolve(header, length);
    using Case = RangeResolution::Case;
    if (!header && result.kind() != Case::full) std::abort();
    if (header && result.kind() == Case::full) std::abort();
    if (result.kind() == Case::partial) {
        const auto& span = result.span();
        if (!span || span->start < 0 || span->start >= span->end || span->end > length) std::abort();
    } else if (result.span()) {
        std::abort();
    }
    if (!(RangeResolution::resolve(header, length) == result)) std::abort();
    return 0;
}
