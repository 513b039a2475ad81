#pragma once

// The teardown step shown while a session is cleaned up. The playback
// session reports stoppingTransfers and removingData without a byte count;
// the quit and opening workflows report savingPosition and forward the steps
// to the cleanup card. A value.

#include <cstdint>
#include <optional>

class CleanupStep {
public:
    enum class Kind : std::uint8_t { removingData, savingPosition, stoppingTransfers };

    static CleanupStep removingData(std::optional<std::int64_t> bytes)
    {
        return CleanupStep(Kind::removingData, bytes);
    }
    static CleanupStep savingPosition() { return CleanupStep(Kind::savingPosition, std::nullopt); }
    static CleanupStep stoppingTransfers() { return CleanupStep(Kind::stoppingTransfers, std::nullopt); }

    Kind kind() const noexcept { return m_kind; }
    // The byte count of removingData, when known.
    std::optional<std::int64_t> bytes() const noexcept { return m_bytes; }

    // Two removingData steps are equal when their counts are (both absent
    // included); the other cases only equal themselves.
    friend bool operator==(const CleanupStep&, const CleanupStep&) = default;

private:
    CleanupStep(Kind kind, std::optional<std::int64_t> bytes) : m_kind(kind), m_bytes(bytes) {}

    Kind m_kind;
    std::optional<std::int64_t> m_bytes; // always absent outside removingData
};
