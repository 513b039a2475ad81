#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Owned bytes as the container readers receive them from a range read.
using Bytes = std::vector<std::uint8_t>;

// A read-only window over bytes whose length cannot be trusted (short range
// reads, files still downloading). Every field reader is total: a read that
// does not fit inside the window yields a neutral value (empty text, 0), so
// parsers compare and step on without bounds tests of their own.
//
// Offsets are signed and count from the window's own first byte.
// Lifetime: the viewed bytes must outlive the view.
class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : m_bytes(data, size) {}
    ByteView(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    ByteView(const Bytes& bytes) : m_bytes(bytes.data(), bytes.size()) {}

    std::int64_t size() const { return static_cast<std::int64_t>(m_bytes.size()); }
    bool empty() const { return m_bytes.empty(); }
    const std::uint8_t* data() const { return m_bytes.data(); }

    // The bytes [from, to) clamped into the window (empty when to <= from).
    ByteView slice(std::int64_t from, std::int64_t to) const;

    // The four bytes at `at`..`at`+3 decoded as UTF-8, every invalid
    // sequence replaced by U+FFFD; a zero byte stays a U+0000 character.
    // Empty when `at` is negative or fewer than four bytes remain.
    std::string fourCC(std::int64_t at) const;

    // The four bytes at `at` as an unsigned little-endian integer; 0 when
    // `at` is negative or fewer than four bytes remain.
    std::uint32_t uint32(std::int64_t at) const;

    // `bytes` (1...8) bytes at `at` as an unsigned big-endian number; 0 when
    // `at` is negative, `bytes` is outside 1...8 or the bytes do not fit.
    std::uint64_t bigEndian(std::int64_t at, int bytes) const;

    // bigEndian read as a signed quantity: values of 2^63 or more count as
    // the largest signed 64-bit value.
    std::int64_t bigEndianSigned(std::int64_t at, int bytes) const;

private:
    bool fits(std::int64_t at, std::int64_t count) const
    {
        return at >= 0 && count >= 0 && at <= size() && count <= size() - at;
    }

    std::span<const std::uint8_t> m_bytes;
};

// Widens an unsigned 64-bit quantity, saturating at the largest signed value.
std::int64_t saturatingSigned(std::uint64_t value);
