#pragma once

// PlaybackFailure: the one failure of a playback, as the user is shown it.
// Only insufficientCache carries a payload (why the cache budget cannot hold
// the data). A value; safe to hand between threads.

#include "Streaming/Values/CacheShortfall.h"

#include <cstdint>
#include <optional>
#include <string_view>

class PlaybackFailure {
public:
    // The cases, in their fixed order.
    enum class Kind : std::uint8_t {
        insufficientCache,
        unsupported,
        damagedIndex,
        dataUnavailable,
        diskFull,
        storageFailure,
        engineIncompatible,
    };

    static PlaybackFailure insufficientCache(CacheShortfall shortfall)
    {
        return PlaybackFailure(Kind::insufficientCache, shortfall);
    }
    static PlaybackFailure unsupported() { return PlaybackFailure(Kind::unsupported); }
    static PlaybackFailure damagedIndex() { return PlaybackFailure(Kind::damagedIndex); }
    static PlaybackFailure dataUnavailable() { return PlaybackFailure(Kind::dataUnavailable); }
    static PlaybackFailure diskFull() { return PlaybackFailure(Kind::diskFull); }
    static PlaybackFailure storageFailure() { return PlaybackFailure(Kind::storageFailure); }
    static PlaybackFailure engineIncompatible() { return PlaybackFailure(Kind::engineIncompatible); }

    Kind kind() const noexcept { return m_kind; }
    // The payload of insufficientCache; nothing for the other cases.
    const std::optional<CacheShortfall>& shortfall() const noexcept { return m_shortfall; }

    // Same case and, for insufficientCache, every shortfall field equal.
    friend bool operator==(const PlaybackFailure&, const PlaybackFailure&) = default;

private:
    explicit PlaybackFailure(Kind kind, std::optional<CacheShortfall> shortfall = std::nullopt)
        : m_kind(kind), m_shortfall(shortfall) {}

    Kind m_kind;
    std::optional<CacheShortfall> m_shortfall;
};

// The case name ("insufficientCache", ..., "engineIncompatible").
std::string_view to_string(PlaybackFailure::Kind kind) noexcept;
