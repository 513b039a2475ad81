// libVLC plays a clip generated at test time through the server.

#include <vlc/vlc.h>

#include <functional>

#include "client_program_support.h"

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

    const char* const args[] = {"--intf=dummy", "--vout=dummy", "--aout=dummy", "--no-video-title-show", "--quiet"};
    libvlc_instance_t* vlc = libvlc_new(sizeof args / sizeof args[0], args);
    ASSERT_NE(vlc, nullptr);
    libvlc_media_t* media = libvlc_media_new_location(vlc, server->url().c_str());
    ASSERT_NE(media, nullptr);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(libvlc_media_player_play(player), 0);

    libvlc_state_t state = libvlc_NothingSpecial;
    for (int i = 0; i < 1500; ++i) {  // at most 30 s
        state = libvlc_media_player_get_state(player);
        if (state == libvlc_Playing || state == libvlc_Ended || state == libvlc_Error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(state == libvlc_Playing || state == libvlc_Ended) << "state " << state;
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_release(vlc);

    const auto log = server->requestLog();
    bool sawRange = false;
    for (const auto& entry : log["requests"]) {
        if (entry["status"] == 206) sawRange = true;
        EXPECT_TRUE(entry["status"] == 200 || entry["status"] == 206) << entry.dump();
    }
    EXPECT_TRUE(sawRange) << log.dump(2);
    EXPECT_EQ(log["statistics"]["responseFailures"], 0);
    server->stop();
}

// The player is paused for longer than the server's send bound: the server
// closes the stalled connection, and when playback resumes the player goes on
// from where it was, reconnecting with a Range request.
TEST(RangeServerClients, LibVLCResumesAfterAPauseLongerThanTheSendBound) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScratchDir dir;
    const auto clip = dir.path / "clip.avi";
    // Raw video, about 2.9 MB a second: far more than the socket buffers
    // hold, so the server's sends stall while the player is paused.
    ASSERT_EQ(run({"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc=duration=30:size=320x240:rate=25", "-c:v", "rawvideo", "-pix_fmt", "yuv420p",
                   clip.string()}),
              0);
    std::error_code error;
    auto source = FileRangeSource::open(clip, error);
    ASSERT_TRUE(source) << error.message();
    RangeServer::Configuration configuration;
    configuration.contentType = RangeServer::contentType("avi");
    configuration.sendTimeout = 2.0;
    auto server = RangeServer::create(source, configuration);
    server->start();

    const char* const args[] = {"--intf=dummy", "--vout=dummy", "--aout=dummy", "--no-video-title-show", "--quiet"};
    libvlc_instance_t* vlc = libvlc_new(sizeof args / sizeof args[0], args);
    ASSERT_NE(vlc, nullptr);
    libvlc_media_t* media = libvlc_media_new_location(vlc, server->url().c_str());
    ASSERT_NE(media, nullptr);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(libvlc_media_player_play(player), 0);

    // Waits (20 ms steps, at most `steps`) until `done` holds or playback failed.
    const auto waitFor = [&](int steps, const std::function<bool()>& done) {
        for (int i = 0; i < steps; ++i) {
            const libvlc_state_t state = libvlc_media_player_get_state(player);
            if (done() || state == libvlc_Ended || state == libvlc_Error) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    EXPECT_TRUE(waitFor(1500, [&] { return libvlc_media_player_get_time(player) >= 1500; }))
        << "never played 1.5 s, state " << libvlc_media_player_get_state(player);

    libvlc_media_player_set_pause(player, 1);
    ASSERT_TRUE(waitFor(500, [&] { return libvlc_media_player_get_state(player) == libvlc_Paused; }));
    const libvlc_time_t pausedAt = libvlc_media_player_get_time(player);
    const bool cut = waitFor(1000, [&] { return server->statistics().sendTimeouts >= 1; });
    EXPECT_TRUE(cut) << "the paused player's connection was never closed";

    libvlc_media_player_set_pause(player, 0);
    // Far enough to have used up what the socket buffers held at the cut.
    const bool wentOn = waitFor(1500, [&] { return libvlc_media_player_get_time(player) >= pausedAt + 9000; });
    const libvlc_state_t state = libvlc_media_player_get_state(player);
    const libvlc_time_t reached = libvlc_media_player_get_time(player);
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_release(vlc);
    EXPECT_TRUE(wentOn) << "paused at " << pausedAt << " ms, reached " << reached << " ms, state " << state;

    // After the cut, a request with a Range from where the player was.
    const auto log = server->requestLog();
    server->stop();
    double cutAtMs = -1;
    for (const auto& entry : log["connections"]) {
        if (entry["closeReason"] == "sendTimedOut") cutAtMs = entry["closedMs"].get<double>();
    }
    ASSERT_GE(cutAtMs, 0) << log.dump(2);
    bool resumedWithRange = false;
    for (const auto& entry : log["requests"]) {
        if (entry["startedMs"].get<double>() > cutAtMs && entry["status"] == 206 && entry["range"].is_string() &&
            entry["range"].get<std::string>().rfind("bytes=0-", 0) != 0) {
            resumedWithRange = true;
        }
    }
    EXPECT_TRUE(resumedWithRange) << log.dump(2);
}

}  // namespace
