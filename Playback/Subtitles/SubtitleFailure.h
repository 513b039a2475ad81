#pragma once

// SubtitleFailure: why one subtitle file could not be loaded in this
// session. A failure touches only its own file; playback continues.

#include "Streaming/Values/KestrinError.h"

#include <QString>

#include <cstdint>
#include <string_view>

enum class SubtitleFailure : std::uint8_t {
    tooLarge,       // the byte reservation was refused
    notSubtitle,    // the bytes are no plausible subtitle file
    verification,   // the torrent data failed its hash check
    dataUnavailable,// the data could not be obtained, or the load was abandoned
    noRoom,         // the session cache had no room, or storage failed
    engineRejected, // the player did not accept the file
};

// The failure a fetch error stands for.
SubtitleFailure subtitleFailure(const KestrinError& error);

// "Couldn’t load “<fileName>”: …. Playback continues."
QString message(SubtitleFailure failure, const QString& fileName);

// The case name, as logged ("tooLarge", "noRoom", …).
std::string_view caseName(SubtitleFailure failure) noexcept;
