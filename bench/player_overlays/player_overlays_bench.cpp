// The player's drawn overlays against painting one 1080p frame into the
// video surface, offscreen, in the same run.
//
//   player_overlays_bench [runs]
//
// map rebuild - drawing 10,000 alternating runs into the map's cached image
//               at 720 px, pixel ratio 1 and 2 (target at most 1x);
// map paint   - one paint of the bar from its cache with the marker
//               (target at most 0.05x);
// pieces      - one frame of the pieces picture at size 4 and 10
//               (target at most 0.05x).
// Medians and ratios are printed, never judged.

#include "App/Player/DownloadMapBar.h"
#include "App/Player/PiecesIndicator.h"
#include "Playback/Player/VideoSurfaceView.h"
#include "bench/support/video_frame.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double measure(int runs, const std::function<void()>& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

DownloadMap alternating(int count)
{
    DownloadMap map;
    map.totalBytes = std::int64_t(count) * 2 * 1'048'576;
    map.readerOffset = map.totalBytes / 3;
    for (int i = 0; i < count; ++i)
        map.runs.push_back({std::int64_t(i) * 2 * 1'048'576, 1'048'576,
                            i % 2 == 0 ? DownloadMap::Kind::cached : DownloadMap::Kind::downloading});
    return map;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;

    VideoSurfaceView surface;
    surface.present(bench::videoFrame1080p());
    surface.resize(1920, 1080);
    QImage target(QSize(1920, 1080), QImage::Format_ARGB32_Premultiplied);
    surface.render(&target);
    const double video = measure(runs, [&] { surface.render(&target); });
    std::printf("video frame into the surface, 1920 x 1080: %.3f ms (median of %d)\n", video, runs);

    const DownloadMap map = alternating(10'000);
    for (double ratio : {1.0, 2.0}) {
        QImage runsImage(QSize(720, 6) * ratio, QImage::Format_ARGB32_Premultiplied);
        const double rebuild = measure(runs, [&] { DownloadMapBar::renderRuns(runsImage, map, ratio); });
        std::printf("map rebuild, 10,000 runs, 720 px, ratio %.0f: %.3f ms, %.3fx (target <= 1)\n", ratio, rebuild,
                    rebuild / video);
    }

    DownloadMapBar bar;
    bar.resize(720, 8);
    bar.setMap(map);
    QImage barImage(QSize(720, 8), QImage::Format_ARGB32_Premultiplied);
    bar.render(&barImage); // builds the cache
    const double paint = measure(runs * 10, [&] { bar.render(&barImage); });
    std::printf("map paint from its cache: %.4f ms, %.4fx (target <= 0.05)\n", paint, paint / video);

    for (double size : {4.0, 10.0}) {
        QImage piecesImage(QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
        double t = 1000;
        const double pieces = measure(runs * 10, [&] {
            piecesImage.fill(Qt::transparent);
            QPainter painter(&piecesImage);
            t += 0.016;
            PiecesIndicator::paint(painter, {0, 0}, PiecesStyle::buffering, size, t, false);
        });
        std::printf("pieces frame, size %.0f: %.4f ms, %.4fx (target <= 0.05)\n", size, pieces, pieces / video);
    }
    return 0;
}
