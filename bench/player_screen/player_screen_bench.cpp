// The player screen's cost over the video, offscreen at 1920 x 1080.
//
//   player_screen_bench [paints]
//
// paint    - one full paint of the player screen (video surface with a 1080p
//            frame, title band, control bar) against the video surface alone
//            with the same frame, each into its own reused image as into a
//            window's backing store, at device pixel ratios 1 and 2 (ratio 2
//            in a second run of this program under QT_SCALE_FACTOR=2, so the
//            widgets see the ratio a high-density screen gives them). The two
//            paints alternate, so both medians see the same load of a shared
//            machine;
// playlist - opening the playlist of a 10,000-video torrent (panel built,
//            rows laid out and painted) against building the torrent's folder
//            trees.
// Medians and ratios are printed, never judged.

#include "App/Player/PlayerHUD.h"
#include "App/Player/PlayerScreen.h"
#include "App/Player/PlayerWorkflow.h"
#include "App/Player/PlaylistPanel.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/VideoSurfaceView.h"
#include "bench/support/video_frame.h"

#include <QApplication>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: with 30 times it is index 15, the 16th smallest. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double elapsed(const std::function<void()>& body)
{
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double measure(int runs, const std::function<void()>& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(elapsed(body));
    return median(times);
}

// Medians of `a` and `b`, run in turn.
std::pair<double, double> measurePair(int runs, const std::function<void()>& a, const std::function<void()>& b)
{
    // One list per body, filled in turn, so a slow spell of the machine falls on both sides and
    // not on one median alone.
    std::vector<double> first;
    std::vector<double> second;
    for (int i = 0; i < runs; ++i) {
        first.push_back(elapsed(a));
        second.push_back(elapsed(b));
    }
    return {median(first), median(second)};
}

// Answers the screen and the playlist from memory. Playback actions do nothing; only the set of
// expanded folders changes, and each change is signalled so that views can follow it.
class BenchWorkflow final : public PlayerWorkflow {
public:
    explicit BenchWorkflow(TorrentContents contents) : m_contents(std::move(contents))
    {
        // Built from the member, because the parameter has already been moved from at this point.
        m_trees = FileTrees::make(m_contents.entries, {});
    }
    const TorrentContents* contents() const override { return &m_contents; }
    const FileTrees& trees() const override { return m_trees; }
    const QHash<std::int64_t, FileHistoryStatus>& fileStatuses() const override { return m_statuses; }
    const QSet<FileTreeID>& expandedFolders() const override { return m_expanded; }
    std::optional<std::int64_t> switchingTo() const override { return std::nullopt; }
    std::optional<std::int64_t> resumeNoticePosition() const override { return std::nullopt; }
    std::optional<QString> historyWarningMessage() const override { return std::nullopt; }
    void stopPlayback() override {}
    void chooseAnotherFile() override {}
    void startOver() override {}
    void refreshFileStatuses() override {}
    // Reports that no switch took place, so the current file stays as it is.
    bool switchFile(std::int64_t) override { return false; }
    void setExpanded(const FileTreeID& folder, bool expanded) override
    {
        if (expanded)
            m_expanded.insert(folder);
        else
            m_expanded.remove(folder);
        // Emitted on each call, even when the folder already was in the wanted state.
        emit expandedFoldersChanged();
    }
    void reveal(std::int64_t entryID) override
    {
        // Expands the folders above the file in the videos tree, so that its row can be seen;
        // folders already open stay open.
        for (const auto& id : m_trees.videos.ancestors(FileTreeID::file(entryID)))
            m_expanded.insert(id);
        emit expandedFoldersChanged();
    }

private:
    TorrentContents m_contents;
    FileTrees m_trees;
    QHash<std::int64_t, FileHistoryStatus> m_statuses;
    QSet<FileTreeID> m_expanded;
};

TorrentContents contents(int videos)
{
    TorrentMetadata metadata;
    metadata.name = QStringLiteral("Archive");
    std::int64_t offset = 0;
    for (int i = 0; i < videos; ++i) {
        // Puts 100 videos in each folder, so 10,000 make 100 folders. Index 250 becomes "Season
        // 3/Episode 51".
        const QString path = QStringLiteral("Archive/Season %1/Episode %2.mkv").arg(i / 100 + 1).arg(i % 100 + 1);
        metadata.files.push_back(TorrentFile{i, path, 1'000'000, offset, false});
        // Files lie end to end, so the final offset is also the total size.
        offset += 1'000'000;
    }
    metadata.totalSize = offset;
    metadata.pieceLength = 1 << 20;
    // The division rounds down and the added one covers the partly filled last piece:
    // 10,000,000,000 bytes / 1,048,576 gives 9536, so 9537 pieces.
    metadata.pieceCount = offset / metadata.pieceLength + 1;
    return TorrentContents(std::move(metadata), {}, std::nullopt);
}

QImage backingStore(double ratio)
{
    QImage image(QSize(1920, 1080) * ratio, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painting keeps using 1920 x 1080 logical units while ratio 2 fills 3840
    // x 2160 real pixels.
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it is filled before anything is painted over it.
    image.fill(Qt::black);
    return image;
}

// Marks the second run of this program, which stops after the paint figures and so does not start
// a further run.
constexpr const char* kPaintOnly = "--paint-only";

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is constructed, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 3, so a median has values to work on.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    const bool paintOnly = argc > 2 && std::strcmp(argv[2], kPaintOnly) == 0;
    auto buffer = bench::videoFrame1080p();
    PlayerAdapter player;
    BenchWorkflow workflow(contents(10'000));

    VideoSurfaceView alone;
    alone.present(buffer);
    alone.resize(1920, 1080);

    PlayerScreen::Models models;
    // The models hold plain pointers; workflow and player are declared before the screen and so
    // are destroyed after it.
    models.model = &workflow;
    models.player = &player;
    PlayerScreen::Slots views;
    // Both surfaces present the same buffer, so the difference between the two paints is the
    // screen's own widgets. The parent widget owns the surface made here.
    views.video = [buffer](QWidget* parent) {
        auto* surface = new VideoSurfaceView(parent);
        surface->present(buffer);
        return surface;
    };
    PlayerScreen screen(models, workflow.contents()->entries.front(), std::move(views), PlayerScreen::Options{});
    screen.resize(1920, 1080);
    screen.show();
    // Handles the events posted by show(), so that pending layout work does not land in the first
    // timed paint.
    QCoreApplication::processEvents();

    const double ratio = app.devicePixelRatio();
    if (!paintOnly)
        std::printf("paint, 1920 x 1080, median of %d\n", runs);
    QImage aloneImage = backingStore(ratio);
    QImage screenImage = backingStore(ratio);
    // One untimed paint each, so that work done only on a first paint stays out of the medians.
    alone.render(&aloneImage);
    screen.render(&screenImage);
    if (!screen.hud()->isVisible())
        std::printf("  (the control bar is hidden: the figures leave the chrome out)\n");
    const auto [surface, full]
        = measurePair(runs, [&] { alone.render(&aloneImage); }, [&] { screen.render(&screenImage); });
    std::printf("  ratio %.0f: surface %.2f ms, screen %.2f ms, screen / surface %.2f (target <= 1.3)\n", ratio, surface,
                full, full / surface);
    // The second run writes to the same output; without the flush, buffered lines from this one
    // could appear after its lines.
    std::fflush(stdout);
    if (paintOnly)
        return 0;
    {
        QProcess ratio2;
        // setEnvironment replaces the whole environment, so the new variable is added to a copy of
        // the current one.
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("QT_SCALE_FACTOR=2");
        ratio2.setEnvironment(environment);
        ratio2.setProcessChannelMode(QProcess::ForwardedChannels);
        ratio2.start(QCoreApplication::applicationFilePath(), {QString::number(runs), QString::fromLatin1(kPaintOnly)});
        // Waits without a time limit, so that the second run is over before the playlist timings
        // start and does not compete with them.
        ratio2.waitForFinished(-1);
    }

    // Playlist runs are far heavier than paints, so a fifth as many are made: 30 paints give 6
    // runs, never fewer than 3.
    const int treeRuns = std::max(3, runs / 5);
    // A copy taken outside the timing, so only the building of the trees is measured.
    const auto entries = workflow.contents()->entries;
    const double trees = measure(treeRuns, [&] { (void)FileTrees::make(entries, {}); });
    const double open = measure(treeRuns, [&] {
        QWidget host;
        host.resize(1920, 1080);
        // The panel belongs to the host, so it is deleted when the host goes out of scope; each
        // run builds a new one, and the teardown is part of the time.
        auto* panel = new PlaylistPanel(&workflow, &player, 5000, [] {}, &host);
        panel->setGeometry(1574, 64, PlaylistPanel::kWidth, 874);
        host.show();
        // Lets posted layout and show events run before the panel is painted, so their cost is
        // counted in the opening.
        QCoreApplication::processEvents();
        QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
        panel->render(&image);
    });
    std::printf("playlist of 10,000 videos, median of %d\n", treeRuns);
    std::printf("  folder trees %.2f ms, opening the playlist %.2f ms, playlist / trees %.2f (target <= 1)\n", trees,
                open, open / trees);
    return 0;
}
