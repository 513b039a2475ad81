// The libVLC log capture: direct callback calls (levels, lines, markers,
// a missing folder) and one real libVLC run of an AVI whose index was
// destroyed.

#include "Harness/VLCLogCapture.h"
#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/PlayerLane.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The process id in the name keeps test processes running at the same time out of each other's
// folders. Declared first in each test, it is destroyed last, after the test's own handles on the
// captures.
struct Scratch {
    fs::path root = fs::temp_directory_path() / ("kestrin-vlc-log-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(root); }
    ~Scratch() { fs::remove_all(root); }
};

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a missing
// log shows up as a failed comparison.
std::string text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VLCLogCapture, DirectCalls)
{
    Scratch scratch;
    const fs::path path = scratch.root / "vlc.log";
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the capture opens the file. The exact comparison below then shows that none of it survives.
    std::ofstream(path) << "old contents\n";
    VLCLogCapture capture(path.string());
    ASSERT_TRUE(capture.hasFile());
    const struct {
        int level;
        const char* module;
        std::string message;
    } calls[] = {
        {LIBVLC_DEBUG, "avi", "broken or missing index"},             // dropped
        {LIBVLC_NOTICE, "avi", "seeking without index"},               // dropped
        {LIBVLC_WARNING, "avi", "broken or missing index, 'seek' will be approximative"},
        {LIBVLC_ERROR, nullptr, "creating index from LIST-movi and broken or missing index"},
        {LIBVLC_WARNING, "Non interleaved content over slow seekable", "plain"}, // module only
        {LIBVLC_ERROR, "avi", "Non interleaved content over slow seekable input"},
    };
    for (const auto& call : calls)
        capture.receive(call.level, call.module, call.message);
    // Six calls less the two below warning level make four lines. The LIST-movi message holds two
    // markers and counts for both, which brings brokenIndex to 2. Marker text in the module name
    // does not count, so slowSeekable stays at 1.
    EXPECT_EQ(capture.summary(), (nlohmann::json{{"lines", 4},
                                                 {"markerCounts",
                                                  {{"brokenIndex", 2},
                                                   {"creatingIndex", 1},
                                                   {"seekWithoutIndex", 0},
                                                   {"slowSeekable", 1}}}}));
    // Read while the capture is still alive, so the lines must reach the file without waiting for
    // its destructor. A null module is written as empty brackets.
    EXPECT_EQ(text(path), "[avi] broken or missing index, 'seek' will be approximative\n"
                          "[] creating index from LIST-movi and broken or missing index\n"
                          "[Non interleaved content over slow seekable] plain\n"
                          "[avi] Non interleaved content over slow seekable input\n");

    // No folder for the file: counting goes on without it.
    VLCLogCapture orphan((scratch.root / "missing" / "vlc.log").string());
    EXPECT_FALSE(orphan.hasFile());
    orphan.receive(LIBVLC_WARNING, "avi", "seeking without index");
    EXPECT_EQ(orphan.summary()["lines"], 1);
    EXPECT_EQ(orphan.summary()["markerCounts"]["seekWithoutIndex"], 1);
    EXPECT_FALSE(fs::exists(scratch.root / "missing"));

    // With no path, all four markers are still listed before any message arrives.
    VLCLogCapture silent(std::nullopt);
    EXPECT_EQ(silent.summary()["markerCounts"].size(), 4u);
    EXPECT_EQ(silent.summary()["lines"], 0);
}

TEST(VLCLogCapture, RealAVIWithoutIndex)
{
    Scratch scratch;
    const fs::path clip = scratch.root / "broken.avi";
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 10 "
                             "-c:v mpeg4 -q:v 3 '" + clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    {
        std::string bytes = text(clip);
        // The index chunk follows the frame data, so the search from the end avoids a chance match
        // inside a frame.
        const std::size_t at = bytes.rfind("idx1");
        ASSERT_NE(at, std::string::npos);
        // The new id has the same length, so no size or offset in the file shifts; AVI readers
        // skip JUNK chunks.
        bytes.replace(at, 4, "JUNK");
        std::ofstream(clip, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    LibVLCInstance::setOptions({"--aout=dummy", "--vout=dummy"});
    auto capture = std::make_shared<VLCLogCapture>((scratch.root / "vlc.log").string());
    // Installed before playback starts, because the index message is logged while the file is
    // being opened.
    VLCLogCapture::install(capture);

    std::promise<libvlc_media_player_t*> started;
    PlayerLane::shared().submit([&started, path = clip.string()] {
        libvlc_instance_t* instance = LibVLCInstance::shared();
        libvlc_media_player_t* player = nullptr;
        if (instance) {
            libvlc_media_t* media = libvlc_media_new_path(instance, path.c_str());
            player = libvlc_media_player_new_from_media(media);
            // The player keeps its own reference to the media, so this one can go at once.
            libvlc_media_release(media);
            libvlc_media_player_play(player);
        }
        // Set even when there is no instance; otherwise the wait below would never end.
        started.set_value(player);
    });
    libvlc_media_player_t* player = started.get_future().get();
    ASSERT_NE(player, nullptr);
    // Polls for at most about 10 s (100 x 100 ms). Running out of time is not an error here: the
    // last check reports it.
    for (int i = 0; i < 100 && capture->summary()["markerCounts"]["brokenIndex"] == 0; ++i)
        std::this_thread::sleep_for(100ms);
    std::promise<void> stopped;
    PlayerLane::shared().submit([&stopped, player] {
        libvlc_media_player_stop(player);
        libvlc_media_player_release(player);
        stopped.set_value();
    });
    // Waits until the player is gone, so nothing is playing the clip when the folder is removed.
    stopped.get_future().get();
    EXPECT_GT(capture->summary()["markerCounts"]["brokenIndex"].get<std::int64_t>(), 0)
        << text(scratch.root / "vlc.log");
}

} // namespace
