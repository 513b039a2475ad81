/*
 * Turns the stored preference into a size by checking presence, then text, then an exact match,
 * and gives normal at the first that fails.
 */
#include "Core/SubtitleSizePolicy.h"

#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

SubtitleSize SubtitleSizePolicy::selected() const
{
    const std::optional<PreferenceValue> stored = defaults.storedObject(Preferences::subtitleSize.key);
    if (!stored)
        return SubtitleSize::normal;
    const std::optional<QString> text = stored->toString();
    if (!text)
        return SubtitleSize::normal;
    return subtitleSize(text->toStdString()).value_or(SubtitleSize::normal);
}
