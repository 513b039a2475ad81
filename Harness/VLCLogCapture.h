#pragma once

// The gate run's capture of libVLC's own log: error and warning messages are
// written to a file as "[module] text" lines, counted, and searched for the
// four texts libVLC logs about AVI files with a missing or unusable index
// or non-interleaved content.
//
// One capture is the process's libVLC logger (libvlc_log_set on the player
// layer's one instance), installed on the player lane before any media of
// the run opens and replacing any earlier logger; it is never removed, so it
// lives until the process ends. Thread: receive() on libVLC's threads (any,
// several at once); summary() on any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class VLCLogCapture {
public:
    // Marker key → the text searched in each message.
    static const std::vector<std::pair<std::string, std::string>>& markers();

    // Creates the log file at `path` (replacing one there); without a path,
    // or when the file cannot be created, the capture only counts.
    explicit VLCLogCapture(const std::optional<std::string>& path);
    ~VLCLogCapture();
    VLCLogCapture(const VLCLogCapture&) = delete;
    VLCLogCapture& operator=(const VLCLogCapture&) = delete;

    // Makes `capture` the process's libVLC logger (kept alive for the rest
    // of the process). Queued on the player lane; a load submitted after
    // this call opens its media with the logger in place.
    static void install(std::shared_ptr<VLCLogCapture> capture);

    // One message at a libVLC level (LIBVLC_DEBUG … LIBVLC_ERROR): only
    // LIBVLC_ERROR and LIBVLC_WARNING are kept, others are dropped before any
    // work. `module` may be null.
    void receive(int level, const char* module, std::string_view text);

    // {"lines": accepted messages, "markerCounts": {each marker: count}}.
    nlohmann::json summary() const;
    bool hasFile() const { return m_file != nullptr; }

private:
    mutable std::mutex m_lock;
    std::FILE* m_file = nullptr;              // writes guarded by m_lock
    std::map<std::string, std::int64_t> m_counts; // guarded by m_lock
    std::int64_t m_lines = 0;                 // guarded by m_lock
};
