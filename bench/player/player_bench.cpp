// Player start and seek latency through the range server against libVLC
// reading the same file from disk.
//
//   player_bench [runs] [seconds]
//
// Makes a 1080p H.264/AAC clip as MP4 and as MKV with ffmpeg, serves each
// with the range server over a FileRangeSource, and measures with one libVLC
// instance (the player layer's options, dummy audio) and the layer's frame
// buffer:
//   open  - from play() to the first displayed picture;
//   seek  - from set_time() to the first picture of the target displayed.
// The clip is a test pattern for its first half and plain white for its
// second; seeks go from the pattern into the white half, so the first white
// picture shown is the first one of the target.
// Each run uses a fresh player; medians and the ratio (server / file) are
// printed. The figures are printed, never judged.

#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/VideoFrameBuffer.h"
#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"

#include <QImage>
#include <QRect>

#include <vlc/vlc.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Run {
    std::optional<double> openMs;
    std::optional<double> seekMs;
};

// Whether the shown picture is the white half: bright at five points.
bool showsWhite(VideoFrameBuffer& frames)
{
    bool white = false;
    frames.paintFront([&](const QImage& image, const QRect& shown) {
        white = true;
        const int xs[] = {shown.width() / 10, shown.width() / 2, shown.width() * 9 / 10};
        const int ys[] = {shown.height() / 10, shown.height() / 2, shown.height() * 9 / 10};
        for (int x : xs)
            for (int y : ys) {
                const QRgb pixel = image.pixel(x, y);
                white = white && qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 230;
            }
    });
    return white;
}

// One player: open, first frame, play a little, seek to `targetMs`, first
// frame there. Every wait is bounded.
Run measure(libvlc_instance_t* instance, libvlc_media_t* media, std::int64_t targetMs)
{
    Run run;
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    if (player == nullptr)
        return run;
    auto frames = VideoFrameBuffer::create();
    frames->install(player);
    const auto start = Clock::now();
    libvlc_media_player_play(player);
    while (frames->displayedFrames() == 0 && Clock::now() - start < 20s)
        std::this_thread::sleep_for(200us);
    if (frames->displayedFrames() > 0)
        run.openMs = ms(Clock::now() - start);
    std::this_thread::sleep_for(500ms);

    if (run.openMs) {
        const auto seekStart = Clock::now();
        libvlc_media_player_set_time(player, targetMs);
        std::uint64_t seen = frames->displayedFrames();
        while (Clock::now() - seekStart < 20s) {
            const std::uint64_t now = frames->displayedFrames();
            if (now != seen) {
                seen = now;
                if (showsWhite(*frames)) {
                    run.seekMs = ms(Clock::now() - seekStart);
                    break;
                }
            }
            std::this_thread::sleep_for(200us);
        }
    }
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    (void)instance;
    return run;
}

struct Figures {
    std::vector<double> open;
    std::vector<double> seek;
    int failures = 0;
};

void bench(const std::string& name, const std::filesystem::path& file, libvlc_instance_t* instance, int runs,
           int seconds)
{
    std::error_code error;
    auto source = FileRangeSource::open(file.string(), error);
    if (!source) {
        std::printf("%s: cannot open %s: %s\n", name.c_str(), file.c_str(), error.message().c_str());
        return;
    }
    auto server = RangeServer::create(source, RangeServer::Configuration{});
    server->start();

    Figures served;
    Figures direct;
    for (int i = 0; i < runs; ++i) {
        const std::int64_t target = (i % 2 == 0) ? (seconds / 2 + 5) * 1000 : (seconds / 2 + 12) * 1000;
        // Alternate the order so neither side always runs with a warm cache.
        for (int side = 0; side < 2; ++side) {
            const bool useServer = (side == 0) == (i % 2 == 0);
            libvlc_media_t* media = useServer ? libvlc_media_new_location(instance, server->url().c_str())
                                              : libvlc_media_new_path(instance, file.c_str());
            Figures& figures = useServer ? served : direct;
            const Run run = measure(instance, media, target);
            libvlc_media_release(media);
            if (run.openMs)
                figures.open.push_back(*run.openMs);
            if (run.seekMs)
                figures.seek.push_back(*run.seekMs);
            if (!run.openMs || !run.seekMs)
                ++figures.failures;
        }
    }
    server->stop();

    const double openServed = median(served.open);
    const double openDirect = median(direct.open);
    const double seekServed = median(served.seek);
    const double seekDirect = median(direct.seek);
    std::printf("%-4s open -> first frame: server %7.1f ms, file %7.1f ms, ratio %.2f (target <= 1.2)\n",
                name.c_str(), openServed, openDirect, openDirect > 0 ? openServed / openDirect : 0);
    std::printf("%-4s seek -> frame at target: server %7.1f ms, file %7.1f ms, ratio %.2f (target <= 1.2)\n",
                name.c_str(), seekServed, seekDirect, seekDirect > 0 ? seekServed / seekDirect : 0);
    std::printf("%-4s runs %d each; incomplete runs: server %d, file %d\n", name.c_str(), runs, served.failures,
                direct.failures);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int seconds = argc > 2 ? std::max(30, std::atoi(argv[2])) : 40;
    const auto folder = std::filesystem::temp_directory_path() / ("kestrin-player-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    const std::string half = std::to_string(seconds / 2);
    const std::string common = "ffmpeg -nostdin -loglevel error -y -f lavfi -t " + half +
                               " -i testsrc2=size=1920x1080:rate=30 -f lavfi -t " + half +
                               " -i color=c=white:size=1920x1080:rate=30 -f lavfi -t " + std::to_string(seconds) +
                               " -i sine=frequency=440 -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' "
                               "-map '[v]' -map 2:a -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac ";
    const auto mp4 = folder / "clip-1080p.mp4";
    const auto mkv = folder / "clip-1080p.mkv";
    if (std::system((common + "'" + mp4.string() + "'").c_str()) != 0
        || std::system((common + "'" + mkv.string() + "'").c_str()) != 0) {
        std::printf("ffmpeg failed to make the clips\n");
        return 1;
    }

    // The player layer's instance options, with dummy audio.
    std::vector<std::string> options = {LibVLCInstance::fixedOption, "--aout=dummy", "--quiet"};
    std::vector<const char*> arguments;
    for (const std::string& option : options)
        arguments.push_back(option.c_str());
    libvlc_instance_t* instance = libvlc_new(int(arguments.size()), arguments.data());
    if (instance == nullptr) {
        std::printf("libVLC could not start\n");
        return 1;
    }
    std::printf("player_bench: %d runs per side, 1080p H.264/AAC, %d s, libVLC %s\n", runs, seconds,
                libvlc_get_version());
    bench("MP4", mp4, instance, runs, seconds);
    bench("MKV", mkv, instance, runs, seconds);
    libvlc_release(instance);
    std::filesystem::remove_all(folder);
    return 0;
}
