/*
 * Keeps each named thread's full name in thread-local storage and gives the system a shortened
 * copy.
 */
#include "Core/Async/NamedThread.h"

#include <pthread.h>

namespace Async {

namespace {
thread_local std::optional<std::string> t_name;
} // namespace

void detail::nameCurrentThread(const std::string& full)
{
    t_name = full;
    // Linux allows 16 bytes including the terminator and rejects longer names.
    constexpr std::size_t limit = 15;
    std::size_t from = full.size() > limit ? full.size() - limit : 0;
    // Skips UTF-8 continuation bytes: a 20-byte name is cut at byte 5, or later if that falls
    // inside a character.
    while (from < full.size() && (static_cast<unsigned char>(full[from]) & 0xC0) == 0x80)
        ++from;
    pthread_setname_np(pthread_self(), full.substr(from).c_str());
}

std::optional<std::string> currentNewThreadName()
{
    return t_name;
}

} // namespace Async
