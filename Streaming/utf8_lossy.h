#pragma once

// Bytes from outside (request heads, container fields) as UTF-8 text that is
// always well formed. Header-only, for every layer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrin {

// `bytes` decoded as UTF-8, every maximal ill-formed subpart replaced by one
// U+FFFD (the Unicode standard's substitution practice).
inline std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool valid = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            const std::uint8_t lower = k == 0 ? lo : 0x80;
            const std::uint8_t upper = k == 0 ? hi : 0xBF;
            if (j >= bytes.size() || bytes[j] < lower || bytes[j] > upper) {
                valid = false;
                break;
            }
        }
        if (valid)
            out.append(reinterpret_cast<const char*>(bytes.data() + i), need + 1);
        else
            out += kReplacement;
        i = j;  // on failure j is the first byte that broke the sequence
    }
    return out;
}

}  // namespace kestrin
