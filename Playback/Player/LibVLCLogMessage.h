#pragma once

// One message of libVLC's log callback as text and the name of the module
// that wrote it. Runs on whichever libVLC thread logs.

#include <vlc/vlc.h>

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>

template <std::size_t Capacity>
struct LibVLCLogMessage {
    char text[Capacity];
    const char* module = nullptr;

    std::string_view view() const { return text; }

    // Formats the message, or nothing when the format fails. Long messages
    // are cut to the buffer.
    static std::optional<LibVLCLogMessage> read(const libvlc_log_t* context, const char* format, va_list arguments)
    {
        LibVLCLogMessage message;
        va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(message.text, Capacity, format, copy);
        va_end(copy);
        if (length < 0)
            return std::nullopt;
        if (context) {
            const char* file = nullptr;
            unsigned line = 0;
            libvlc_log_get_context(context, &message.module, &file, &line);
        }
        return message;
    }
};
