// Cross-checks the time indexes against ffprobe on tiny clips that ffmpeg
// makes at test time: the index points must be the key frames ffprobe sees.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Playback/Containers/AVIIndexCheck.h"
#include "Playback/Containers/ContainerIndexReader.h"
#include "Playback/Containers/LoopbackSession.h"

namespace {

namespace fs = std::filesystem;

// The position is that of the packet's data as ffprobe gives it, which need not be where the
// container's own index points.
struct KeyFrame {
    std::int64_t timeMs;
    std::int64_t position;
};

// Returns what the command writes to standard output. The exit status is dropped, so a failed
// command shows up as empty or short output, which the callers catch by counting frames.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// The shell's exit status is the answer; its output is discarded to keep the test log quiet.
bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Key frames of the first video stream as ffprobe reports them: decoding time and byte position.
std::vector<KeyFrame> keyFrames(const fs::path& file)
{
    std::vector<KeyFrame> frames;
    // The csv form with p=0 leaves out the section name, so a line holds just the time, the
    // position and the flags, in the order they are split below.
    std::istringstream lines(run("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,pos,flags -of csv=p=0 '" +
                                 file.string() + "'"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string dts, pos, flags;
        std::getline(fields, dts, ',');
        std::getline(fields, pos, ',');
        std::getline(fields, flags, ',');
        // A key frame's flags start with K. The empty check comes first because a short or blank
        // line leaves the field empty.
        if (flags.empty() || flags[0] != 'K') continue;
        // The cast truncates, so the small addition lifts a product that lands just under a whole
        // millisecond: 399.9999999 becomes 400, not 399.
        frames.push_back({static_cast<std::int64_t>(std::stod(dts) * 1000 + 1e-3), std::stoll(pos)});
    }
    return frames;
}

// Gives a test its own scratch directory. The process id in the name keeps test processes running
// side by side out of each other's clips.
class RealClips : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns before m_dir is set, which leaves it empty for TearDown(), and the test
        // body does not run.
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed (scripts/install-deps)";
        m_dir = fs::temp_directory_path() / ("kestrin-clips-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // TearDown() runs after a skip too; the empty path then means there is nothing to remove.
        // The error code keeps a failed removal from throwing.
        if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
    }

    // A 3-second 160x120 test picture at 25 frames per second, a key frame every 10 frames.
    fs::path makeClip(const std::string& name, const std::string& codecArguments)
    {
        const fs::path path = m_dir / name;
        // The -y lets a test make the same file name twice, as the MP4 test does, and -nostdin
        // keeps ffmpeg from reading the test's input. The key frame distance comes from the -g in
        // the codec arguments.
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 3 " +
                                    codecArguments + " '" + path.string() + "'";
        // An EXPECT rather than an ASSERT, since a fatal assertion cannot be used in a function
        // that returns a value.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    fs::path m_dir;
};

// The reader's result has two layers: whether reading worked, and whether an index was found. A
// read error is recorded as a failure here and then becomes an empty optional, so callers must
// assert before they dereference.
std::optional<PlayableTimeIndex> indexOf(const fs::path& path)
{
    auto index = ContainerIndexReader::read("file://" + path.string(), LoopbackSession::shared());
    EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error().message);
    return index ? *index : std::nullopt;
}

// On a failed inspection the failure is recorded and a default state returned, so the caller's
// comparison can still run.
AVIIndexState checkOf(const fs::path& path)
{
    auto state = AVIIndexCheck::inspect("file://" + path.string(), LoopbackSession::shared());
    EXPECT_TRUE(state.ok());
    return state ? *state : AVIIndexState{};
}

TEST_F(RealClips, AVIPointsAreTheKeyFrames)
{
    const fs::path clip = makeClip("clip.avi", "-c:v mpeg4 -g 10");
    const auto frames = keyFrames(clip);
    // Three seconds at 25 frames per second are 75 frames; a key frame every 10 gives frames 0,
    // 10, up to 70, which is 8.
    ASSERT_EQ(frames.size(), 8u);
    auto index = indexOf(clip);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->container, PlayableTimeIndex::Container::avi);
    EXPECT_EQ(index->fileLength, std::int64_t(fs::file_size(clip)));
    EXPECT_EQ(index->durationMs, 3000);
    ASSERT_EQ(index->points.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(index->points[i].timeMs, frames[i].timeMs) << i;
        // The legacy index points at the chunk header; ffprobe names the chunk's data, 8 bytes on.
        EXPECT_EQ(index->points[i].byteOffset + 8, frames[i].position) << i;
    }
    EXPECT_EQ(checkOf(clip), AVIIndexState::of(AVIIndexState::Case::complete));
}

TEST_F(RealClips, MP4PointsAreTheKeyFramesWithMoovFirstOrLast)
{
    // By default ffmpeg writes moov after the media data; faststart moves it to the front, which
    // shifts the media offsets. The points must follow in both layouts.
    for (const char* flags : {"", "-movflags +faststart"}) {
        // Without B-frames decoding order equals display order, so the decoding times from ffprobe
        // can be compared with the index directly.
        const fs::path clip = makeClip("clip.mp4", std::string("-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p ") + flags);
        const auto frames = keyFrames(clip);
        ASSERT_EQ(frames.size(), 8u) << flags;
        auto index = indexOf(clip);
        ASSERT_TRUE(index) << flags;
        EXPECT_EQ(index->container, PlayableTimeIndex::Container::mp4);
        EXPECT_EQ(index->durationMs, 3000) << flags;
        ASSERT_EQ(index->points.size(), frames.size()) << flags;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(index->points[i].timeMs, frames[i].timeMs) << flags << " " << i;
            // MP4 samples have no header of their own, so the offsets match exactly, without the 8
            // bytes of the AVI case.
            EXPECT_EQ(index->points[i].byteOffset, frames[i].position) << flags << " " << i;
        }
        EXPECT_EQ(checkOf(clip), AVIIndexState::of(AVIIndexState::Case::notAVI));
    }
}

TEST_F(RealClips, MatroskaPointsAreTheClustersOfTheKeyFrames)
{
    const fs::path clip = makeClip("clip.mkv", "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p");
    const auto frames = keyFrames(clip);
    ASSERT_EQ(frames.size(), 8u);
    auto index = indexOf(clip);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->container, PlayableTimeIndex::Container::matroska);
    EXPECT_EQ(index->durationMs, 3000);
    // The muxer writes one cue per cluster that starts with a key frame.
    ASSERT_GE(index->points.size(), 2u);

    std::ifstream file(clip, std::ios::binary);
    for (std::size_t i = 0; i < index->points.size(); ++i) {
        const auto& point = index->points[i];
        // Matched by time and not by position in the list, because the index may hold fewer points
        // than there are key frames.
        auto frame = std::find_if(frames.begin(), frames.end(), [&](const KeyFrame& k) { return k.timeMs == point.timeMs; });
        ASSERT_NE(frame, frames.end()) << "no key frame at " << point.timeMs << " ms";
        // Each point is a Cluster element that holds the key frame's block.
        unsigned char id[4] = {};
        file.seekg(point.byteOffset);
        file.read(reinterpret_cast<char*>(id), 4);
        EXPECT_EQ(std::vector<unsigned char>(id, id + 4), (std::vector<unsigned char>{0x1F, 0x43, 0xB6, 0x75})) << i;
        // The cluster starts before the block inside it, hence strictly less. Together with the
        // check against the next point this proves the frame lies in this very cluster.
        EXPECT_LT(point.byteOffset, frame->position) << i;
        // The last point has no successor to bound it from above.
        if (i + 1 < index->points.size()) {
            EXPECT_LT(frame->position, index->points[i + 1].byteOffset) << i;
        }
    }
    EXPECT_EQ(checkOf(clip), AVIIndexState::of(AVIIndexState::Case::notAVI));
}

} // namespace
