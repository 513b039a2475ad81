/*
 * Turns a health state or load outcome into a short fixed text chosen by its kind, with the
 * version or torrent count in brackets where the kind carries one.
 */
#include "Core/History/HistoryUpdate.h"

std::string HistoryHealth::description() const
{
    switch (m_kind) {
    case Kind::unsupportedVersion:
        return "unsupportedVersion(" + std::to_string(m_version) + ")";
    case Kind::healthy:
        return "healthy";
    case Kind::unreadable:
        return "unreadable";
    case Kind::unwritable:
        return "unwritable";
    }
    // Each enumerator returns above; this covers a value outside them, so the function can't end
    // without a result.
    return "healthy";
}

std::string HistoryLoadOutcome::description() const
{
    switch (m_kind) {
    case Kind::loaded:
        return "loaded(torrents: " + std::to_string(m_value) + ")";
    case Kind::unsupportedVersion:
        return "unsupportedVersion(" + std::to_string(m_value) + ")";
    case Kind::empty:
        return "empty";
    case Kind::restoredFromBackup:
        return "restoredFromBackup";
    case Kind::corrupt:
        return "corrupt";
    case Kind::readFailed:
        return "readFailed";
    }
    return "empty";
}
