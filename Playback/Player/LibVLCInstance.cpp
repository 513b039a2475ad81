/*
 * Builds one libVLC instance lazily under a mutex and keeps it for the rest of the process.
 * setOptions() has to come before the first successful shared(), which fixes the option list and
 * installs the logger.
 */
#include "Playback/Player/LibVLCInstance.h"

#include "Playback/Player/AudioOutputFallback.h"
#include "Playback/Player/PlayerLane.h"

#include <vlc/vlc.h>

#include <mutex>

namespace {

std::mutex gMutex;
std::vector<std::string> gOptions;       // guarded by gMutex
libvlc_instance_t* gInstance = nullptr;  // guarded by gMutex; never released

} // namespace

void LibVLCInstance::setOptions(std::vector<std::string> options)
{
    std::lock_guard guard(gMutex);
    if (gInstance == nullptr)
        gOptions = std::move(options);
}

std::vector<std::string> LibVLCInstance::options()
{
    std::lock_guard guard(gMutex);
    std::vector<std::string> all{fixedOption};
    all.insert(all.end(), gOptions.begin(), gOptions.end());
    return all;
}

libvlc_instance_t* LibVLCInstance::shared()
{
    PlayerLane::shared().requireCurrent("LibVLCInstance::shared");
    // Read before taking the lock: options() locks gMutex itself, and one thread can't lock a
    // std::mutex twice.
    const std::vector<std::string> all = options();
    std::lock_guard guard(gMutex);
    if (gInstance == nullptr) {
        // These pointers borrow from `all`, which stays alive across libvlc_new.
        std::vector<const char*> arguments;
        for (const std::string& option : all)
            arguments.push_back(option.c_str());
        gInstance = libvlc_new(int(arguments.size()), arguments.data());
        if (gInstance != nullptr)
            AudioOutputFallback::install(gInstance);
    }
    return gInstance;
}
