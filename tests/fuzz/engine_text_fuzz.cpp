// Engine text crossing the façade (torrent names, file paths, error
// messages): KNString either keeps the bytes exactly or gives the fixed
// replacement, and it agrees with a second, code-point based UTF-8 check.
#include "Bridge/KNBridgeSupport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Decodes every sequence to its code point and rejects overlong forms,
// surrogates and values above U+10FFFF by value.
bool decodesAsUtf8(const uint8_t* b, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b[i + k] & 0x3Fu);
        }
        const uint32_t smallest = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = KNString(bytes);
    if (decodesAsUtf8(data, size)) {
        if (text != bytes)
            std::abort();
    } else if (text != "(non-UTF-8 native message)") {
        std::abort();
    }
    return 0;
}
