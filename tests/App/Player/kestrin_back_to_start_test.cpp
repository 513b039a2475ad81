// Drives kestrin_back_to_start_test.sh: makes a 60 s 1280x720 video of
// 80 Mbit/s (some 600 MB, larger than the smallest cache budget) and its
// torrent of 1 MiB pieces, seeds it with rtorrent on 127.0.0.1 and runs the
// script, which plays it in the real program, checks from the streamer's
// event log that the start was evicted by the time the whole file has
// passed, goes back to it and checks that playback runs again without a
// recovery.
#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;

TEST(BackToStartInTheProgram, PlaysAgainWithoutARecovery)
{
    ScratchDir work("back-to-start");
    std::filesystem::path const data = work / "data";
    std::filesystem::create_directories(data);
    std::filesystem::path const clip = data / "clip.mp4";
    std::filesystem::path const torrent = work / "clip.torrent";
    ToolProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start(findProgram("ffmpeg"),
                             {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=1280x720:rate=25", "-t", "60", "-c:v", "libx264", "-preset", "ultrafast",
                              "-b:v", "80M", "-minrate", "80M", "-maxrate", "80M", "-bufsize", "8M", "-x264-params",
                              "nal-hrd=cbr", "-g", "50", "-pix_fmt", "yuv420p", clip.string()}))
        << ffmpeg.error();
    ASSERT_EQ(ffmpeg.wait(std::chrono::minutes(8)), 0) << ffmpeg.standardError();
    std::printf("video: %.0f MB\n", static_cast<double>(std::filesystem::file_size(clip)) / 1e6);
    ToolRun const made = runTool("kestrin-mktorrent", {"--mode", "v1", "--piece-size", "1048576", clip.string(),
                                                       torrent.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ForeignSeeder seeder(SeederClient::rtorrent, {.torrent = torrent, .data = data, .work = work / "rtorrent"});
    ASSERT_TRUE(seeder.running()) << seeder.error();

    EXPECT_TRUE(runProgramScript(KESTRIN_SCRIPT, KESTRIN_PROGRAM, KESTRIN_SCREENSHOT_DIR, torrent, seeder.port()))
        << "the script failed (see its output above)";
}

}  // namespace
