#pragma once

// SubtitleItem: a subtitle file offered as a track in the current playback,
// with its load state. A value; identity is the file's index in the torrent.

#include "Core/SubtitleFile.h"
#include "Playback/Subtitles/SubtitleFailure.h"

#include <QMetaType>

#include <cstdint>

struct SubtitleItem {
    struct State {
        enum class Kind : std::uint8_t { ready, unavailable, waiting, loading };

        static State ready(std::int32_t track) { return {Kind::ready, track, {}}; }
        static State unavailable(SubtitleFailure failure) { return {Kind::unavailable, 0, failure}; }
        static State waiting() { return {Kind::waiting, 0, {}}; }
        static State loading() { return {Kind::loading, 0, {}}; }

        Kind kind = Kind::waiting;
        std::int32_t track = 0;      // the player's track id when ready
        SubtitleFailure failure{};   // why, when unavailable

        friend bool operator==(const State&, const State&) = default;
    };

    SubtitleFile file;
    bool isCompanion = false; // listed by begin(), not added by a choice
    State state;

    std::int64_t id() const { return file.entry.id; }

    friend bool operator==(const SubtitleItem&, const SubtitleItem&) = default;
};

Q_DECLARE_METATYPE(SubtitleItem)
