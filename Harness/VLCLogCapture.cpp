/*
 * Connects libVLC's C log callback to a VLCLogCapture object. install() first stores the capture
 * in a process-wide list, then queues the libVLC registration on the player lane. From there
 * logCallback() formats a message and passes it to receive(), which updates the counters and the
 * file under the object's lock. summary() takes the same lock, so its counts and line total belong
 * to one moment.
 */
#include "Harness/VLCLogCapture.h"

#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/LibVLCLogMessage.h"
#include "Playback/Player/PlayerLane.h"

#include <vlc/vlc.h>

#include <cstdarg>

namespace {

// Every capture ever installed stays alive for the rest of the process: a
// replaced one may still be inside a callback on a libVLC thread.
std::mutex installedLock;
std::vector<std::shared_ptr<VLCLogCapture>> installed; // guarded by installedLock

void logCallback(void* data, int level, const libvlc_log_t* context, const char* format, va_list arguments)
{
    // Tested before formatting, so that a dropped debug message costs no text expansion.
    if (level != LIBVLC_ERROR && level != LIBVLC_WARNING)
        return;
    const auto message = LibVLCLogMessage<4096>::read(context, format, arguments);
    if (message)
        static_cast<VLCLogCapture*>(data)->receive(level, message->module, message->view());
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& VLCLogCapture::markers()
{
    // A function-local static is initialised once even when several libVLC threads arrive here
    // together; afterwards it is read without a lock.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"brokenIndex", "broken or missing index"},
        {"creatingIndex", "creating index from LIST-movi"},
        {"seekWithoutIndex", "seeking without index"},
        {"slowSeekable", "Non interleaved content over slow seekable"},
    };
    return table;
}

VLCLogCapture::VLCLogCapture(const std::optional<std::string>& path)
{
    if (path)
        m_file = std::fopen(path->c_str(), "we");
    // Unbuffered, so a line reaches the system with its write and is not lost if the process ends
    // abnormally.
    if (m_file)
        std::setvbuf(m_file, nullptr, _IONBF, 0);
}

VLCLogCapture::~VLCLogCapture()
{
    if (m_file)
        std::fclose(m_file);
}

void VLCLogCapture::install(std::shared_ptr<VLCLogCapture> capture)
{
    {
        // Stored before the job is queued, because libVLC gets a bare pointer that owns nothing.
        std::lock_guard guard(installedLock);
        installed.push_back(capture);
    }
    PlayerLane::shared().submit([capture] {
        if (libvlc_instance_t* instance = LibVLCInstance::shared())
            libvlc_log_set(instance, logCallback, capture.get());
    });
}

void VLCLogCapture::receive(int level, const char* module, std::string_view text)
{
    if (level != LIBVLC_ERROR && level != LIBVLC_WARNING)
        return;
    // Built before the lock is taken, which keeps other logging threads waiting for less time.
    std::string line;
    line.reserve(text.size() + 32);
    line.append("[").append(module ? module : "").append("] ").append(text).push_back('\n');
    std::lock_guard guard(m_lock);
    ++m_lines;
    for (const auto& [key, marker] : markers())
        if (text.find(marker) != std::string_view::npos)
            ++m_counts[key];
    if (m_file)
        std::fwrite(line.data(), 1, line.size(), m_file);
}

nlohmann::json VLCLogCapture::summary() const
{
    std::lock_guard guard(m_lock);
    nlohmann::json counts = nlohmann::json::object();
    // Walks the marker table instead of m_counts, so a marker that was not seen is reported as 0.
    for (const auto& [key, marker] : markers()) {
        const auto found = m_counts.find(key);
        counts[key] = found == m_counts.end() ? 0 : found->second;
    }
    return {{"markerCounts", std::move(counts)}, {"lines", m_lines}};
}
