#include "Playback/Containers/ByteFieldReaders.h"

#include <limits>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at p (of n bytes available), or 0
// when it is ill-formed; `maximalPart` receives how many bytes make up the
// maximal ill-formed prefix to be replaced by one U+FFFD.
std::size_t sequenceLength(const std::uint8_t* p, std::size_t n, std::size_t& maximalPart)
{
    const std::uint8_t lead = p[0];
    maximalPart = 1;
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead < 0x80)
        return 1;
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
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const std::uint8_t lower = i == 1 ? lo : 0x80;
        const std::uint8_t upper = i == 1 ? hi : 0xBF;
        if (i >= n || p[i] < lower || p[i] > upper) {
            maximalPart = i;
            return 0;
        }
    }
    return need + 1;
}

} // namespace

ByteView ByteView::slice(std::int64_t from, std::int64_t to) const
{
    if (from < 0) from = 0;
    if (to > size()) to = size();
    if (to <= from) return {};
    return ByteView(m_bytes.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

std::string ByteView::fourCC(std::int64_t at) const
{
    if (!fits(at, 4)) return {};
    const std::uint8_t* p = m_bytes.data() + at;
    std::string text;
    std::size_t i = 0;
    while (i < 4) {
        std::size_t maximalPart = 1;
        const std::size_t length = sequenceLength(p + i, 4 - i, maximalPart);
        if (length == 0) {
            text += kReplacement;
            i += maximalPart;
        } else {
            text.append(reinterpret_cast<const char*>(p + i), length);
            i += length;
        }
    }
    return text;
}

std::uint32_t ByteView::uint32(std::int64_t at) const
{
    if (!fits(at, 4)) return 0;
    const std::uint8_t* p = m_bytes.data() + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t ByteView::bigEndian(std::int64_t at, int bytes) const
{
    if (bytes < 1 || bytes > 8 || !fits(at, bytes)) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | m_bytes[static_cast<std::size_t>(at + i)];
    return value;
}

std::int64_t ByteView::bigEndianSigned(std::int64_t at, int bytes) const
{
    return saturatingSigned(bigEndian(at, bytes));
}

std::int64_t saturatingSigned(std::uint64_t value)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
}
