// The opening workflow on real parts: a loopback swarm (kestrin-seed on
// 127.0.0.1 serving an ffmpeg MKV and MP4 with an .srt, and a one-video
// torrent), the real metadata resolver and TorrentPlayback, a headless
// PlayerAdapter on libVLC, the recorder and store in a scratch folder. Only
// the network-path and power sources are fakes (CI may have no network).
#include "opening_swarm.h"

#include "App/Opening/OpeningRootView.h"
#include "App/Opening/OpeningScreens.h"
#include "App/Settings/SettingsModel.h"
#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryCodec.h"
#include "Playback/Player/VLCVideoView.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <QDialog>
#include <QMimeData>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using namespace openingswarm;

class OpeningSwarmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_failure = prepareSwarm(); }

    void SetUp() override { ASSERT_TRUE(s_failure.empty()) << s_failure; }

    // The history document's position for the file whose path ends in `suffix`.
    std::optional<std::int64_t> storedPosition(const QString& suffix) const
    {
        FileHistoryStorage files(world.historyFolder());
        const std::optional<QByteArray> document = files.read();
        if (!document)
            return std::nullopt;
        const HistoryDecodeResult decoded = HistoryCodec::decode(*document);
        const auto* history = std::get_if<HistoryDocument>(&decoded);
        if (!history)
            return std::nullopt;
        for (const auto& torrent : history->torrents) {
            for (const auto& [file, record] : torrent.files) {
                if (file.path().endsWith(suffix))
                    return record.positionMs;
            }
        }
        return std::nullopt;
    }

    static inline std::string s_failure;
    OpeningWorld world;
};

TEST_F(OpeningSwarmTest, MagnetChoiceSwitchNextTorrentAndResume)
{
    OpeningModel& model = world.model();
    ASSERT_TRUE(pumpUntil([&] { return world.history().hasLoadedRecents(); }));

    // Magnet → disclosure → acknowledged → metadata from the seeder → chooser.
    model.open(QUrl(swarm().show.magnet()));
    ASSERT_TRUE(pumpUntil([&] { return model.sheet() == Sheet::disclosure; }, 10s));
    model.acknowledgeDisclosure();
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::choosingFile(); }, 60s)) << world.describe();
    ASSERT_TRUE(model.contents());
    EXPECT_EQ(model.contents()->entries.size(), 3u);

    // play(id) → first frame.
    const std::int64_t mkv = swarm().show.entry(".mkv").id;
    const std::int64_t mp4 = swarm().show.entry(".mp4").id;
    model.play(mkv);
    ASSERT_TRUE(world.waitForFirstFrame(mkv)) << world.describe();
    ASSERT_TRUE(pumpUntil([&] { return world.adapter().session().position >= 2500; }, 60s)) << world.describe();

    // switchFile → the other file's first frame; the first file's position is kept.
    const int startsBefore = world.starter().starts;
    ASSERT_TRUE(model.switchFile(mp4));
    ASSERT_TRUE(world.waitForFirstFrame(mp4)) << world.describe();
    EXPECT_EQ(world.starter().starts, startsBefore + 1);
    ASSERT_TRUE(pumpUntil([&] { return storedPosition(QStringLiteral("movie.mkv")).value_or(0) >= 2000; }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return world.adapter().session().position >= 2000; }, 60s)) << world.describe();

    // A one-video .torrent opens next: when its start begins, the previous
    // session's directory is gone, the player holds no media and the store
    // has the previous file's position.
    const std::string previousDirectory = model.playback()->torrentPlayback()->sessionDirectory();
    bool checked = false;
    world.starter().onStart = [&](const Opening::PlaybackStarting::Request&) {
        checked = true;
        EXPECT_FALSE(std::filesystem::exists(previousDirectory)) << previousDirectory;
        EXPECT_TRUE(world.adapter().currentURL().isEmpty());
        EXPECT_GE(storedPosition(QStringLiteral("movie.mp4")).value_or(0), 1000);
    };
    model.open(QUrl::fromLocalFile(QString::fromStdString(swarm().single.torrent.string())));
    const std::int64_t single = swarm().single.entry(".mkv").id;
    ASSERT_TRUE(world.waitForFirstFrame(single)) << world.describe();
    EXPECT_TRUE(checked);
    world.starter().onStart = {};

    // Back at the start, openRecent of the first torrent's file resumes at
    // its stored position.
    model.cancel();
    ASSERT_TRUE(pumpUntil([&] { return model.phase() == Phase::start() && model.workInFlight() == 0; }, 60s));
    ASSERT_TRUE(pumpUntil([&] { return world.history().recents().size() >= 2; }, 10s));
    std::optional<RecentEntry> first;
    for (const RecentEntry& entry : world.history().recents()) {
        if (entry.key.torrent == TorrentIdentity::fromInfoHashes(swarm().show.contents()->metadata.infoHashes))
            first = entry;
    }
    ASSERT_TRUE(first);
    ASSERT_GT(first->positionMs, 0);
    model.openRecent(*first, false);
    ASSERT_TRUE(pumpUntil([&] { return model.resumeNotice().has_value(); }, 60s))
        << world.describe() << ", available " << first->isAvailable << ", failure "
        << (model.failure() ? model.failure()->message().toStdString() : "none");
    EXPECT_EQ(model.resumeNotice()->positionMs, first->positionMs);
    ASSERT_TRUE(world.waitForFirstFrame(std::nullopt)) << world.describe();
    ASSERT_TRUE(pumpUntil([&] { return world.adapter().session().position >= first->positionMs - 1500; }, 30s))
        << world.describe();
    EXPECT_TRUE(world.finish());
}

TEST_F(OpeningSwarmTest, WindowDropDisclosureChooserFirstFrameAndClose)
{
    OpeningModel& model = world.model();
    SettingsModel settings(world.defaults());
    QWidget window;
    auto* surface = new VLCVideoView(&world.adapter());
    auto* root = new OpeningRootView(&model, &settings, surface, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    window.resize(720, 480);
    window.show();
    int asked = 0;
    root->afterWindowClose = [&] { ++asked; };
    ASSERT_TRUE(pumpUntil([&] { return world.history().hasLoadedRecents(); }));
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<Opening::StartScreen*>(root->currentPage()); }));

    // Drop the .torrent on the start page.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(swarm().show.torrent.string()))});
    QWidget* start = root->currentPage();
    const QPoint at = start->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(start, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(start, &drop);

    // Return on the disclosure.
    ASSERT_TRUE(pumpUntil([&] { return root->sheetDialog() && root->sheetDialog()->isVisible(); }, 10s));
    QTest::keyClick(root->sheetDialog(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<Opening::FileChooserView*>(root->currentPage()); }, 30s));

    // ↓ Return in the chooser plays the next video below the focused one.
    auto* chooser = qobject_cast<Opening::FileChooserView*>(root->currentPage());
    chooser->setRowSelection(FileTreeID::file(swarm().show.entry(".mkv").id));
    pumpFor(50ms);
    QTreeView* tree = chooser->tree();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Down);
    pumpFor(50ms);
    ASSERT_TRUE(model.selection());
    const std::int64_t chosen = *model.selection();
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_TRUE(world.waitForFirstFrame(chosen)) << world.describe();
    ASSERT_TRUE(pumpUntil([&] { return surface->surface()->presentedFrames() > 2; }, 30s));
    saveScreenshot(window, QStringLiteral("opening-swarm-playing"));
    const std::string directory = model.playback()->torrentPlayback()->sessionDirectory();

    // Close: the session directory is gone, and the quit is asked once.
    window.close();
    root->windowClosed();
    ASSERT_TRUE(pumpUntil([&] { return asked == 1 && model.workInFlight() == 0 && !model.playback(); }, 60s));
    EXPECT_FALSE(std::filesystem::exists(directory)) << directory;
    EXPECT_EQ(model.phase(), Phase::start());
    EXPECT_TRUE(world.finish());
}

} // namespace
