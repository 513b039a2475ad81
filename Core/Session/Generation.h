#pragma once

// Generation: the unsigned 64-bit number of a seek request. A load starts at
// 0 and every seek takes the next number; the state machine refuses to go
// past the largest value instead of wrapping, so a higher generation always
// means a newer request. A value; safe to hand between threads.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

class Generation {
public:
    constexpr Generation() noexcept = default;
    constexpr explicit Generation(std::uint64_t rawValue) noexcept : m_rawValue(rawValue) {}

    // The largest generation; it has no successor.
    static constexpr Generation max() noexcept
    {
        return Generation(std::numeric_limits<std::uint64_t>::max());
    }

    constexpr std::uint64_t rawValue() const noexcept { return m_rawValue; }

    // The next generation, or nothing at the largest value.
    constexpr std::optional<Generation> next() const noexcept
    {
        if (m_rawValue == std::numeric_limits<std::uint64_t>::max())
            return std::nullopt;
        return Generation(m_rawValue + 1);
    }

    // Equality and ordering compare rawValue as an unsigned number.
    friend constexpr bool operator==(Generation, Generation) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(Generation, Generation) noexcept = default;

private:
    std::uint64_t m_rawValue = 0;
};

template <>
struct std::hash<Generation> {
    std::size_t operator()(Generation generation) const noexcept
    {
        return std::hash<std::uint64_t>{}(generation.rawValue());
    }
};
