// libVLC plays a clip generated at test time through the server.

#include <vlc/vlc.h>

#include "ClientProgramSupport.h"

namespace {

using namespace rstest;

TEST(RangeServerClients, LibVLCPlaysAClipThroughTheServer) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir;
    const auto clip = dir.path / "clip.mp4";
    // MPEG-4 video and AAC audio, the index (moov) at the end, so the player
    // has to ask for a range before it can play.
    ASSERT_EQ(run({"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc=duration=2:size=160x120:rate=10", "-f", "lavfi", "-i", "sine=duration=2", "-c:v",
                   "mpeg4", "-c:a", "aac", "-shortest", clip.string()}),
              0);
    auto server = serveFile(clip, RangeServer::contentType("mp4"));

    // Dummy interface and outputs let the clip play on a machine without a display or sound
    // device.
    const char* const args[] = {"--intf=dummy", "--vout=dummy", "--aout=dummy", "--no-video-title-show", "--quiet"};
    libvlc_instance_t* vlc = libvlc_new(sizeof args / sizeof args[0], args);
    ASSERT_NE(vlc, nullptr);
    // A location is a URL, so libVLC fetches the clip over HTTP and doesn't open the file itself.
    libvlc_media_t* media = libvlc_media_new_location(vlc, server->url().c_str());
    ASSERT_NE(media, nullptr);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    // The player holds its own reference to the media, so this one can be given up at once.
    libvlc_media_release(media);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(libvlc_media_player_play(player), 0);

    libvlc_state_t state = libvlc_NothingSpecial;
    // play() only starts playback and returns, so the state is polled: 1500 rounds of 20 ms. Error
    // ends the wait early and fails the check below.
    for (int i = 0; i < 1500; ++i) {  // at most 30 s
        state = libvlc_media_player_get_state(player);
        if (state == libvlc_Playing || state == libvlc_Ended || state == libvlc_Error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(state == libvlc_Playing || state == libvlc_Ended) << "state " << state;
    // Stopped and released before the instance it was made from.
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_release(vlc);

    const auto log = server->requestLog();
    bool sawRange = false;
    for (const auto& entry : log["requests"]) {
        // With the index at the end of the clip, at least one request has to be for a range; plain
        // 200 answers may occur beside it.
        if (entry["status"] == 206) sawRange = true;
        EXPECT_TRUE(entry["status"] == 200 || entry["status"] == 206) << entry.dump();
    }
    EXPECT_TRUE(sawRange) << log.dump(2);
    EXPECT_EQ(log["statistics"]["responseFailures"], 0);
    server->stop();
}

}  // namespace
