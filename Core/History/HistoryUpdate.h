#pragma once

// The values that travel between the history recorder and the store: one
// position update, its write token, the health of the history file and how
// the store's one load went. Immutable values; handed between threads by copy.

#include "Core/History/HistoryIdentity.h"

#include <QDateTime>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

struct HistoryUpdate {
    class Kind {
    public:
        static Kind progress(std::int64_t positionMs) { return Kind(true, positionMs); }
        static Kind completed() { return Kind(false, 0); }

        bool isProgress() const noexcept { return m_progress; }
        bool isCompleted() const noexcept { return !m_progress; }
        // The position of `progress`; 0 for `completed`.
        std::int64_t positionMs() const noexcept { return m_positionMs; }

        friend bool operator==(const Kind&, const Kind&) = default;

    private:
        Kind(bool progress, std::int64_t positionMs) : m_progress(progress), m_positionMs(positionMs) {}
        bool m_progress;
        std::int64_t m_positionMs;
    };

    HistoryKey key;
    Kind kind;
    std::optional<std::int64_t> durationMs;
    QDateTime playedAt;
    // The session's watched time passed its value at the last edit of the
    // recent list: only such an update moves a hidden record's lastPlayedAt.
    bool startsViewing = false;

    friend bool operator==(const HistoryUpdate&, const HistoryUpdate&) = default;
};

// The place of an update among all updates of one run of the program.
// Ordered by session, then sequence, both unsigned. (0, 0) is below every
// issued token.
struct HistoryWriteToken {
    std::uint64_t session = 0;
    std::uint64_t sequence = 0;

    friend auto operator<=>(const HistoryWriteToken&, const HistoryWriteToken&) = default;
};

class HistoryHealth {
public:
    enum class Kind { unsupportedVersion, healthy, unreadable, unwritable };

    static HistoryHealth unsupportedVersion(std::int64_t version) { return HistoryHealth(Kind::unsupportedVersion, version); }
    static HistoryHealth healthy() { return HistoryHealth(Kind::healthy, 0); }
    static HistoryHealth unreadable() { return HistoryHealth(Kind::unreadable, 0); }
    static HistoryHealth unwritable() { return HistoryHealth(Kind::unwritable, 0); }

    Kind kind() const noexcept { return m_kind; }
    // The schema version found (unsupportedVersion), else 0.
    std::int64_t version() const noexcept { return m_version; }
    std::string description() const;

    friend bool operator==(const HistoryHealth&, const HistoryHealth&) = default;

private:
    HistoryHealth(Kind kind, std::int64_t version) : m_kind(kind), m_version(version) {}
    Kind m_kind;
    std::int64_t m_version;
};

class HistoryLoadOutcome {
public:
    enum class Kind { loaded, unsupportedVersion, empty, restoredFromBackup, corrupt, readFailed };

    static HistoryLoadOutcome loaded(std::int64_t torrents) { return HistoryLoadOutcome(Kind::loaded, torrents); }
    static HistoryLoadOutcome unsupportedVersion(std::int64_t version)
    {
        return HistoryLoadOutcome(Kind::unsupportedVersion, version);
    }
    static HistoryLoadOutcome empty() { return HistoryLoadOutcome(Kind::empty, 0); }
    static HistoryLoadOutcome restoredFromBackup() { return HistoryLoadOutcome(Kind::restoredFromBackup, 0); }
    static HistoryLoadOutcome corrupt() { return HistoryLoadOutcome(Kind::corrupt, 0); }
    static HistoryLoadOutcome readFailed() { return HistoryLoadOutcome(Kind::readFailed, 0); }

    Kind kind() const noexcept { return m_kind; }
    // The torrents read (loaded) or the version found (unsupportedVersion), else 0.
    std::int64_t value() const noexcept { return m_value; }
    std::string description() const;

    friend bool operator==(const HistoryLoadOutcome&, const HistoryLoadOutcome&) = default;

private:
    HistoryLoadOutcome(Kind kind, std::int64_t value) : m_kind(kind), m_value(value) {}
    Kind m_kind;
    std::int64_t m_value;
};
