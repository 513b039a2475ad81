#pragma once

// The three sizes of subtitle text the user chooses from. A value; the
// stored raw values are "compact", "normal" and "large".

#include <QString>

#include <array>
#include <optional>
#include <string_view>

enum class SubtitleSize : unsigned char { compact, normal, large };

inline constexpr std::array<SubtitleSize, 3> allSubtitleSizes = {SubtitleSize::compact, SubtitleSize::normal,
                                                                 SubtitleSize::large};

// "compact", "normal", "large".
std::string_view rawValue(SubtitleSize size) noexcept;
// The size whose raw value is exactly `text`, or nothing.
std::optional<SubtitleSize> subtitleSize(std::string_view text) noexcept;
// The label in the current language ("Compact", "Normal", "Large").
QString title(SubtitleSize size);
