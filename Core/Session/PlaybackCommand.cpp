/*
 * Builds the log texts for commands going to the player and for reports coming back from it.
 */
#include "Core/Session/PlaybackCommand.h"

#include <array>
#include <string_view>

std::string to_string(const PlaybackCommand& command)
{
    switch (command.kind()) {
    case PlaybackCommand::Kind::seek:
        return "seek(" + std::to_string(command.milliseconds()) + ", generation: "
            + std::to_string(command.generation().rawValue()) + ")";
    case PlaybackCommand::Kind::play:
        return "play";
    case PlaybackCommand::Kind::pause:
        return "pause";
    }
    // Reached only by a kind outside the enumerators.
    return "?";
}

std::string to_string(const PlaybackEngineEvent& event)
{
    // Indexed by the numeric value of Kind, so a new or moved enumerator needs the same change
    // here.
    static constexpr std::array<std::string_view, 9> names = {
        "time", "duration", "opening", "buffering", "playing", "paused", "stopped", "ended", "error"};
    const auto index = static_cast<std::size_t>(event.kind());
    std::string text(index < names.size() ? names[index] : std::string_view("?"));
    // Only these two kinds carry a number worth printing; the state reports hold 0.
    if (event.kind() == PlaybackEngineEvent::Kind::time || event.kind() == PlaybackEngineEvent::Kind::duration)
        text += "(" + std::to_string(event.milliseconds()) + ")";
    return text;
}
