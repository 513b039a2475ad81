// The file chooser and the opening model over a 20 000-file torrent:
//  1. a search keystroke until the chooser's rows are laid out, against
//     FileTree::matching alone (target: under 16 ms);
//  2. the longest pause of the GUI thread (gaps of a 1 ms timer) while the
//     model presents the torrent, against the idle loop (target: < 16 ms).
// The model runs over the recording fakes of the opening tests; the torrent
// is hand-made metadata. Prints figures, never fails on time.
//
// Usage: chooser_bench [files=20000] [rounds=5]

#include "opening_fakes.h"

#include "App/Opening/OpeningScreens.h"
#include "Core/Async/ManualClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

using namespace opening_test;

namespace {

// Hands a synthetic torrent to an opening model wired to fakes and times two things on the GUI
// thread. The presenting rounds have to run first: the search part reads the model's trees and
// builds its chooser over the same model, which by then has files to show. Both pump and
// longestGap drive the event loop while they wait, so queued work goes on meanwhile. Nothing
// touches a network or a real torrent file, since the reader and the parser are short coroutines
// with ready answers.
TorrentMetadata bigTorrent(int files)
{
    TorrentMetadata metadata;
    metadata.name = QStringLiteral("Big");
    metadata.infoHashes.v1 = QString(40, QLatin1Char('7'));
    metadata.pieceLength = 1 << 20;
    std::int64_t offset = 0;
    for (int i = 0; i < files; ++i) {
        // A hundred files share a folder, numbered from 1 with three digits: file 250 goes to
        // Season 003, and the default 20 000 files fill Season 001 to Season 200.
        const QString folder = QStringLiteral("Big/Season %1").arg(i / 100 + 1, 3, 10, QLatin1Char('0'));
        const QString name = i % 5 == 4 ? QStringLiteral("episode %1.srt").arg(i) : QStringLiteral("episode %1.mkv").arg(i);
        const std::int64_t length = i % 5 == 4 ? 20'000 : 700'000'000;
        metadata.files.push_back(TorrentFile{i, folder + QLatin1Char('/') + name, length, offset, false});
        // Files lie end to end without gaps, so the final offset is also the total size. Ten
        // files, eight videos and two subtitles, give 5 600 040 000 bytes.
        offset += length;
    }
    metadata.totalSize = offset;
    // Rounds up so that a partial last piece counts: those 5 600 040 000 bytes make 5341 pieces,
    // the last one only partly filled.
    metadata.pieceCount = (offset + metadata.pieceLength - 1) / metadata.pieceLength;
    return metadata;
}

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Longest gap between the ticks of a 1 ms timer while `until` is false.
double longestGap(const std::function<bool()>& until, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    // Qt's default coarse timers may be shifted to save wakeups; a precise one keeps that shift
    // out of the measured gaps.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A blocked thread delivers its tick late, so a stall shows up as the distance between two
        // ticks.
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    // The bound ends the wait even if the condition never holds; the idle baseline relies on this,
    // as its condition is constantly false.
    while (!until() && clock.elapsed() < boundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
    return static_cast<double>(longest) / 1e6;
}

// Takes the metadata by value, so the coroutine frame owns its copy however long the caller keeps
// the task.
QCoro::Task<TorrentMetadata> parsed(TorrentMetadata metadata)
{
    co_return metadata;
}

// The parser set up in main ignores these bytes, so their content has no effect on the result.
QCoro::Task<TorrentFileReader::Result> readBytes()
{
    co_return TorrentFileReader::Result(QByteArray("big"));
}

} // namespace

int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, which picks its platform plugin then. A
    // platform already set in the environment is kept; otherwise the bench runs without a display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    // Text that is not a number reads as 0 and is raised to the minimum of 10 files.
    const int files = argc > 1 ? std::max(10, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const TorrentMetadata metadata = bigTorrent(files);

    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("preferences.json")));
    defaults.set(Preferences::uploadDisclosureAcknowledged, true);
    CallLog log = std::make_shared<std::vector<std::string>>();
    FakePlayer player(log);
    CacheLimitModel cacheLimit;
    Async::ManualClock clock;
    OpeningModel::Dependencies d;
    // The model gets plain addresses of the player, cache limit, defaults and clock. They are
    // declared earlier in main and so are destroyed after it; keep that order.
    d.player = &player;
    d.cacheLimit = &cacheLimit;
    d.status = std::make_shared<FakeStatus>(log);
    d.recovery = std::make_shared<FakeRecovery>(log);
    d.subtitles = std::make_shared<FakeSubtitles>(log);
    d.resolver = std::make_shared<FakeResolver>();
    d.starter = std::make_shared<FakeStarter>(log);
    d.defaults = &defaults;
    d.sessionsRoot = folder.filePath(QStringLiteral("sessions"));
    d.clock = &clock;
    d.reader = [](QUrl) { return readBytes(); };
    d.parser = [metadata](QByteArray, Async::Cancellation) { return parsed(metadata); };
    d.sweep = [](QString) -> QCoro::Task<CacheCleanupReport> { co_return CacheCleanupReport{}; };
    OpeningModel model(std::move(d));

    // 2. GUI-thread pauses while presenting, against the idle loop.
    const double idle = longestGap([] { return false; }, 1000);
    std::printf("files: %d\n", files);
    std::printf("idle loop: longest 1 ms timer gap %.2f ms\n", idle);
    for (int round = 0; round < rounds; ++round) {
        model.cancel();
        // Lets events left over from cancelling run now, so they do not count towards the next
        // measured gap.
        pump(50);
        model.open(QUrl::fromLocalFile(folder.filePath(QStringLiteral("big.torrent"))));
        QElapsedTimer took;
        took.start();
        // Waiting for the work count to reach zero as well keeps pauses from work that outlasts
        // the phase change in the measurement.
        const double gap = longestGap([&] { return model.phase() == Opening::Phase::choosingFile() && model.workInFlight() == 0; },
                                      30000);
        std::printf("presenting, round %d: longest gap %.2f ms (target < 16), chooser after %lld ms\n", round + 1, gap,
                    static_cast<long long>(took.elapsed()));
    }

    // 1. A search keystroke until laid out, against FileTree::matching.
    QWidget window;
    window.resize(900, 700);
    // The window owns the chooser and is destroyed before the model, so the view never outlives
    // the model it points to.
    auto* chooser = new Opening::FileChooserView(&model, &window);
    chooser->resize(window.size());
    window.show();
    pump(100);
    // Neighbouring queries differ, which matters because QLineEdit signals a change only when its
    // text really changes. "season 042" names the folder of files 4100 to 4199.
    const QStringList queries = {QStringLiteral("e"), QStringLiteral("ep"), QStringLiteral("episode 1"),
                                 QStringLiteral("episode 19"), QStringLiteral("srt"), QStringLiteral("season 042"),
                                 QStringLiteral("zzz"), QString()};
    double viewTotal = 0, matchTotal = 0, viewWorst = 0;
    int count = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& query : queries) {
            QElapsedTimer timer;
            timer.start();
            const FileTree::Match match = model.trees().all.matching(query);
            const double matchMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            (void)match;
            // Restarted once for three cumulative readings, so the printed parts are differences:
            // readings of 4, 9 and 15 ms mean rows 4, layout 5 and paint 6.
            timer.restart();
            chooser->search()->setText(query);
            const double rebuiltMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            // Lays out at once. No events are processed in this loop, so a merely scheduled layout
            // would fall outside the reading.
            chooser->tree()->doItemsLayout();
            const double laidOutMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            // Unlike update(), repaint() paints before it returns, so the cost lands in this
            // measurement.
            chooser->tree()->viewport()->repaint();
            const double viewMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            viewTotal += viewMs;
            matchTotal += matchMs;
            viewWorst = std::max(viewWorst, viewMs);
            ++count;
            if (round == 0)
                std::printf("search \"%s\": laid out %.2f ms (rows replaced %.2f, layout %.2f, paint %.2f), "
                            "matching alone %.2f ms\n",
                            qPrintable(query), viewMs, rebuiltMs, laidOutMs - rebuiltMs, viewMs - laidOutMs, matchMs);
        }
    }
    std::printf("search keystroke: mean %.2f ms, worst %.2f ms (target < 16); matching alone mean %.2f ms; ratio %.1fx\n",
                viewTotal / count, viewWorst, matchTotal / count, matchTotal > 0 ? viewTotal / matchTotal : 0.0);
    return 0;
}
