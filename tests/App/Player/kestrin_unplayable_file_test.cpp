// Drives kestrin_unplayable_file_test.sh: a torrent whose one video,
// clip.mp4, is 3 MB of random bytes (fakes like it are common in public
// swarms), seeded by rtorrent on 127.0.0.1. The script opens it in the real
// program and checks that the player says the file cannot be played.
#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace {

using namespace kestrin::test;

TEST(UnplayableFileInTheProgram, ShowsTheFailureCard)
{
    ScratchDir work("unplayable-file");
    std::filesystem::path const data = work / "data";
    std::filesystem::create_directories(data);
    std::filesystem::path const clip = data / "clip.mp4";
    std::filesystem::path const torrent = work / "clip.torrent";
    {
        std::ofstream noise(clip, std::ios::binary);
        std::mt19937 random(71);
        for (int i = 0; i < 3 * 1024 * 1024 / 4; ++i) {
            std::uint32_t const word = random();
            noise.write(reinterpret_cast<char const*>(&word), sizeof word);
        }
    }
    ToolRun const made = runTool("kestrin-mktorrent", {"--mode", "v1", "--piece-size", "262144", clip.string(),
                                                       torrent.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ForeignSeeder seeder(SeederClient::rtorrent, {.torrent = torrent, .data = data, .work = work / "rtorrent"});
    ASSERT_TRUE(seeder.running()) << seeder.error();

    EXPECT_TRUE(runProgramScript(KESTRIN_SCRIPT, KESTRIN_PROGRAM, KESTRIN_SCREENSHOT_DIR, torrent, seeder.port()))
        << "the script failed (see its output above)";
}

}  // namespace
