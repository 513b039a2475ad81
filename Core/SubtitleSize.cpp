/*
 * Converts a subtitle size to its stored text, back again, and to a translated label; parsing
 * compares against the text that storing produces, so the two directions cannot drift apart.
 */
#include "Core/SubtitleSize.h"

#include <QCoreApplication>

std::string_view rawValue(SubtitleSize size) noexcept
{
    switch (size) {
    case SubtitleSize::compact: return "compact";
    case SubtitleSize::normal: return "normal";
    case SubtitleSize::large: return "large";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "normal";
}

std::optional<SubtitleSize> subtitleSize(std::string_view text) noexcept
{
    for (SubtitleSize size : allSubtitleSizes)
        if (rawValue(size) == text)
            return size;
    return std::nullopt;
}

QString title(SubtitleSize size)
{
    switch (size) {
    //: Subtitle size
    case SubtitleSize::compact: return QCoreApplication::translate("SubtitleSize", "Compact");
    //: Subtitle size
    case SubtitleSize::normal: return QCoreApplication::translate("SubtitleSize", "Normal");
    //: Subtitle size
    case SubtitleSize::large: return QCoreApplication::translate("SubtitleSize", "Large");
    }
    return {};
}
