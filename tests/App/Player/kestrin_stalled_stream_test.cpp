// Drives kestrin_stalled_stream_test.sh: two torrents seeded by rtorrent on
// 127.0.0.1, a ten-minute film (film.mp4) the script plays behind a link it
// freezes for good, and a film of half a second (short.mp4) that must end as
// a film. The script checks what the user sees in the real program.
#include "support/foreign_seeder.h"
#include "support/loopback_swarm.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

using namespace kestrin::test;

bool encode(std::string const& arguments)
{
    std::string const command = "ffmpeg -nostdin -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

TEST(StalledStreamInTheProgram, TheStalledCardStaysUntilTheFailureAndAShortFilmEnds)
{
    ScratchDir work("stalled-stream");
    std::filesystem::path const filmData = work / "film";
    std::filesystem::path const shortData = work / "short";
    std::filesystem::create_directories(filmData);
    std::filesystem::create_directories(shortData);
    // A low rate, so that what the startup buffer fetches is minutes ahead
    // of the first frame and a seek can still land where nothing came.
    ASSERT_TRUE(encode("-f lavfi -i testsrc2=size=320x180:rate=25 -t 600 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p -g 50 -b:v 240k -maxrate 240k -bufsize 240k '" +
                       (filmData / "film.mp4").string() + "'"));
    ASSERT_TRUE(encode("-f lavfi -i testsrc2=size=320x180:rate=25 -t 0.5 -c:v libx264 -preset ultrafast "
                       "-pix_fmt yuv420p '" + (shortData / "short.mp4").string() + "'"));
    for (auto const* name : {"film", "short"}) {
        ToolRun const made =
            runTool("kestrin-mktorrent", {"--mode", "v1", "--piece-size", "262144",
                                          (work / name / (std::string(name) + ".mp4")).string(),
                                          (work / (std::string(name) + ".torrent")).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    ForeignSeeder film(SeederClient::rtorrent, {.torrent = work / "film.torrent", .data = filmData,
                                                .work = work / "rtorrent-film"});
    ASSERT_TRUE(film.running()) << film.error();
    ForeignSeeder brief(SeederClient::rtorrent, {.torrent = work / "short.torrent", .data = shortData,
                                                 .work = work / "rtorrent-short"});
    ASSERT_TRUE(brief.running()) << brief.error();

    std::string const command = std::string("bash '") + KESTRIN_SCRIPT + "' '" + KESTRIN_PROGRAM + "' '" +
                                toolPath("kestrin-fetch").parent_path().string() + "' '" + KESTRIN_SCREENSHOT_DIR +
                                "' '" + (work / "film.torrent").string() + "' " + std::to_string(film.port()) + " '" +
                                (work / "short.torrent").string() + "' " + std::to_string(brief.port());
    int const status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the script failed (see its output above)";
}

}  // namespace
