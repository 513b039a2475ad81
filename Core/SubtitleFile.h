#pragma once

// SubtitleFile: a subtitle file of the torrent as the catalog describes it
// from its name: the torrent entry, its format, the language found in the
// name or folders, and the forced and SDH marks. A value; identity is the
// entry's file index.

#include "Core/TorrentContents.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

struct SubtitleFile {
    enum class Format : std::uint8_t { srt, ass, ssa, vtt };

    TorrentEntry entry;
    Format format = Format::srt;
    std::optional<QString> languageCode; // lower case
    bool isForced = false;
    bool isSDH = false;

    friend bool operator==(const SubtitleFile&, const SubtitleFile&) = default;
};

inline constexpr std::array<SubtitleFile::Format, 4> allSubtitleFormats = {
    SubtitleFile::Format::srt, SubtitleFile::Format::ass, SubtitleFile::Format::ssa, SubtitleFile::Format::vtt};

// The raw value: "srt", "ass", "ssa" or "vtt" (also the file extension).
constexpr std::string_view rawValue(SubtitleFile::Format format) noexcept
{
    switch (format) {
    case SubtitleFile::Format::srt: return "srt";
    case SubtitleFile::Format::ass: return "ass";
    case SubtitleFile::Format::ssa: return "ssa";
    case SubtitleFile::Format::vtt: return "vtt";
    }
    return "srt";
}
