/*
 * Implements the bounds-checked field reads that the container parsers use on bytes of uncertain
 * length. The single-field readers test the range through fits() before touching memory, and
 * slice() clamps its range instead.
 */
#include "Playback/Containers/ByteFieldReaders.h"

#include "Streaming/utf8_lossy.h"

#include <limits>

ByteView ByteView::slice(std::int64_t from, std::int64_t to) const
{
    if (from < 0) from = 0;
    if (to > size()) to = size();
    // Tested after clamping, so the subtraction below cannot go negative: slice(12, 20) of 10
    // bytes is empty.
    if (to <= from) return {};
    return ByteView(m_bytes.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

std::string ByteView::fourCC(std::int64_t at) const
{
    if (!fits(at, 4)) return {};
    return kestrin::decodeUTF8Lossy(m_bytes.subspan(static_cast<std::size_t>(at), 4));
}

std::uint32_t ByteView::uint32(std::int64_t at) const
{
    if (!fits(at, 4)) return 0;
    const std::uint8_t* p = m_bytes.data() + at;
    // Each byte is widened before shifting, as shifting a promoted int by 24 could reach its sign
    // bit. Bytes 10 27 00 00 (hex) give 10000.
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
