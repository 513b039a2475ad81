// The program's player screen over the real stack: the opening workflow
// from OpeningModelFactory, a real PlayerAdapter over libVLC (no sound
// card), the screens from PlayerScreenFactory inside the opening root view,
// and a clip with a companion .srt and a .vtt in a subfolder seeded by
// kestrin-seed on 127.0.0.1 at a capped rate. The buffering card follows
// the real start-up progress, the chip and the info panel show the peer,
// the map fills, the tracks panel lists the audio track and the .srt once,
// the picker sheet loads the .vtt by keyboard, a stopped seeder stalls the
// session. Screenshots of the real screen in light and dark.

#include "App/Opening/OpeningModelFactory.h"
#include "App/Opening/OpeningRootView.h"
#include "App/Player/BufferingCard.h"
#include "App/Player/DownloadMapBar.h"
#include "App/Player/PlayerChrome.h"
#include "App/Player/PlayerHUD.h"
#include "App/Player/PlayerScreen.h"
#include "App/Player/PlayerScreenFactory.h"
#include "App/Player/PlayerWindowController.h"
#include "App/Player/SessionInfoPopover.h"
#include "App/Player/StatusChip.h"
#include "App/Player/SubtitlePickerSheet.h"
#include "App/Player/TracksPopover.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/Settings/SettingsModel.h"
#include "App/Shell/PlayerSurface.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Session/SessionStatusModel.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/SessionRecoveryModel.h"
#include "Playback/Subtitles/SubtitleController.h"

#include "Playback/Player/player_test_support.h"
#include "Playback/Session/playback_swarm.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using namespace std::chrono_literals;
using player_test::pumpFor;
using player_test::pumpUntil;
namespace fs = std::filesystem;

// Keys go to whichever widget holds the focus, as a user's would. `fallback` is used only when the
// application has no focused widget, so the result is null only if `fallback` is.
QWidget* focusOr(QWidget* fallback)
{
    return QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
}

// A key pressed and released on `target`.
void key(QWidget* target, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // sendEvent delivers before it returns and does not take ownership, so both events can live on
    // the stack. They carry no text, so only code that looks at the key and modifiers reacts to
    // them.
    QKeyEvent press(QEvent::KeyPress, k, modifiers, 0, 0, 0);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, 0, 0, 0);
    QApplication::sendEvent(target, &release);
    // Runs the event loop briefly so that work queued by the key is done before the caller looks
    // at the result.
    pumpFor(20ms);
}

// Renders the widget with its children to a PNG. The results of mkpath and save are not checked:
// screenshots are a by-product and do not decide whether the test passes.
void screenshot(QWidget* widget, const std::string& name)
{
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    // KESTRIN_SCREENSHOT_DIR has to be a string literal, since it is joined with "/" and wrapped
    // in QStringLiteral at compile time.
    widget->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/") + QString::fromStdString(name) + QStringLiteral(".png"));
}

// Starts from the style's standard palette each time, so passing false fully undoes an earlier
// dark call. The palette is application-wide, so the test switches back to light after each dark
// picture.
void setAppPalette(bool dark)
{
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(40, 40, 40));
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Base, QColor(28, 28, 28));
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Button, QColor(55, 55, 55));
        palette.setColor(QPalette::ButtonText, Qt::white);
    }
    QApplication::setPalette(palette);
}

// A scratch folder holding the clip, its subtitles and the torrent made from them. The paths stay
// empty until make() runs.
struct Media {
    kestrin::test::ScratchDir dir{"kestrin-player-stack"};
    fs::path data;
    fs::path torrent;
    // Set just before make() returns false, for the assertion message.
    std::string failure;

    // The order matters: a torrent describes the files that exist when it is made, so the clip and
    // both subtitles are written before kestrin-mktorrent runs.
    bool make()
    {
        data = dir.path() / "data";
        const fs::path show = data / "Show";
        fs::create_directories(show / "extra");
        if (!player_test::makeClip(show / "Movie.mp4", "testsrc2=size=320x180:rate=25", 60)) {
            failure = "ffmpeg could not make the clip";
            return false;
        }
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the torrent is built. It shares the folder and the stem "Movie" with
        // the clip; the .vtt below has neither in common, so the test can expect exactly one
        // companion.
        std::ofstream(show / "Movie.en.srt", std::ios::binary) << "1\n00:00:00,500 --> 00:00:25,000\nHello\n";
        std::ofstream(show / "extra" / "Commentary.vtt", std::ios::binary)
            << "WEBVTT\n\n00:00:00.500 --> 00:00:25.000\nCommentary\n";
        // The torrent sits beside `data`, not inside the `Show` folder it describes.
        torrent = dir.path() / "show.torrent";
        if (sessiontest::runProgram(QString::fromStdString(sessiontest::toolsDir() + "/kestrin-mktorrent"),
                                    {"--piece-size", "65536", QString::fromStdString(show.string()),
                                     QString::fromStdString(torrent.string())})
            != 0) {
            failure = "kestrin-mktorrent failed";
            return false;
        }
        return true;
    }
};

} // namespace

class PlayerRealStackTest : public ::testing::Test {
protected:
    // Built in dependency order: the style before the palette derived from it, and the preferences
    // before the settings model that refers to them. open() later hands out raw pointers to these
    // members, so they must outlive the workflow and its views.
    void SetUp() override
    {
        player_test::useTestInstance();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        setAppPalette(false);
        // Sessions under a scratch cache folder.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((scratch.path() / "cache").string()));
        // Preferences live in a scratch file, so the test neither reads nor changes the user's
        // own.
        defaults = std::make_unique<UserDefaults>(QString::fromStdString((scratch.path() / "preferences.json").string()));
        // Recorded as acknowledged before the workflow exists, because nothing in the test answers
        // an upload disclosure.
        defaults->set(Preferences::uploadDisclosureAcknowledged, true);
        settings = std::make_unique<SettingsModel>(*defaults);
        player = std::make_unique<PlayerAdapter>();
        player->setKeepsSilent(true);
    }

    // Runs after a failed ASSERT too, so each step copes with a test that stopped early. Playback
    // ends first, while everything is alive; then the views go, then the objects under `holder`,
    // and last the player both were given.
    void TearDown() override
    {
        if (root && built.model) {
            built.model->stopPlayback();
            // Needs both conditions: no work in flight and no playback object left. The result is
            // not asserted, so after 30 s teardown carries on regardless.
            pumpUntil([&] { return built.model->workInFlight() == 0 && !built.model->playback(); }, 30s);
        }
        root.reset();
        delete holder;
        holder = nullptr;
        if (player) {
            // stop() finishes asynchronously. The player is kept until the returned handle reports
            // done, or for 20 s at most.
            auto done = player->stop();
            pumpUntil([&] { return done->isDone(); }, 20s);
            player.reset();
        }
    }

    // The program's opening workflow and root view, with the seeder as the
    // only peer; the torrent opened.
    void open(const Media& media, int port)
    {
        OpeningModelFactory::Services services;
        services.player = player.get();
        services.cacheLimit = &cacheLimit;
        services.defaults = defaults.get();
        // Laid out like a command line, program name first. With the seeder on port 40000 the list
        // reads: kestrin, --swarm-loopback-peers, 40000.
        services.arguments = {QStringLiteral("kestrin"), QStringLiteral("--swarm-loopback-peers"),
                              QString::number(port)};
        // Passed to the factory as the owner of what it builds. The fixture holds it by raw
        // pointer and TearDown deletes it after the root view.
        holder = new QObject;
        built = OpeningModelFactory::make(services, holder);
        PlayerScreenFactory::Services screens;
        screens.player = player.get();
        screens.cacheLimit = &cacheLimit;
        screens.settings = settings.get();
        // The screens get the same status, recovery and subtitle objects the workflow uses, so
        // what they show is the state of the session being driven.
        screens.status = built.status;
        screens.recovery = built.recovery;
        screens.subtitles = built.subtitles;
        auto* surface = new PlayerSurface(*built.model, PlayerScreenFactory::make(*built.model, std::move(screens)));
        this->surface = surface;
        root = std::make_unique<OpeningRootView>(built.model, settings.get(), surface);
        // Parenting gives the root view ownership of the surface: resetting `root` deletes it, and
        // the QPointer member turns null.
        surface->setParent(root.get());
        // An explicitly hidden child stays hidden when its parent is shown, so root->show() does
        // not bring up the surface.
        surface->hide();
        root->resize(960, 540);
        root->show();
        // Makes the root the active window without relying on a window manager, so that
        // focusWidget() can find a target for the keys.
        QApplication::setActiveWindow(root.get());
        built.model->open(QUrl::fromLocalFile(QString::fromStdString(media.torrent.string())));
    }

    // Null before open(), after the surface is gone, and while the surface has no PlayerScreen, so
    // it can be polled until the screen appears.
    PlayerScreen* screen() const { return surface ? qobject_cast<PlayerScreen*>(surface->screen()) : nullptr; }

    // Declared first and therefore destroyed last, after the members that use files inside it.
    kestrin::test::ScratchDir scratch{"kestrin-player-stack-home"};
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsModel> settings;
    std::unique_ptr<PlayerAdapter> player;
    CacheLimitModel cacheLimit;
    QObject* holder = nullptr;
    OpeningModelFactory::Built built;
    QPointer<PlayerSurface> surface;
    std::unique_ptr<OpeningRootView> root;
};

TEST_F(PlayerRealStackTest, TheProgramsScreenShowsItsViewsOverASeededClip)
{
    Media media;
    ASSERT_TRUE(media.make()) << media.failure;
    // The seeder gets the parent of `Show`, because the torrent's paths start at that folder. It
    // is declared after `media`, so it is destroyed before the files it serves.
    auto seeder = std::make_unique<sessiontest::Seeder>(media.torrent, media.data);
    ASSERT_GT(seeder->port(), 0);
    open(media, seeder->port());

    // The chooser lists the clip; the user plays it.
    ASSERT_TRUE(pumpUntil([&] { return built.model->phase().kind() == Opening::Phase::Kind::choosingFile; }, 60s));
    for (const TorrentEntry& entry : built.model->contents()->entries)
        if (entry.path.endsWith(QLatin1String("Movie.mp4")))
            built.model->play(entry.id);
    ASSERT_TRUE(pumpUntil([&] { return screen() != nullptr; }, 30s))
        << "no player screen; phase " << int(built.model->phase().kind()) << ", sheet "
        << (built.model->sheet() ? int(*built.model->sheet()) : -1) << ", failure "
        << (built.model->failure() ? built.model->failure()->message().toStdString() : "none");
    PlayerScreen* s = screen();

    // The buffering card follows the start-up progress until the first frame.
    std::set<std::string> captions;
    // The card may be gone once the first frame is drawn, so it is sampled during the wait: the
    // predicate notes every caption it sees, and the set drops repeats.
    bool cardSeen = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (auto* card = qobject_cast<BufferingCard*>(s->bufferingCard())) {
                cardSeen = true;
                captions.insert(card->caption().toStdString());
            }
            return player->session().hasRenderedFirstFrame;
        },
        90s))
        << "no first frame";
    EXPECT_TRUE(cardSeen) << "the buffering card showed while starting";
    // Loopback peers are not rate limited, so start-up takes about a second.
    EXPECT_TRUE(std::any_of(captions.begin(), captions.end(),
                            [](const std::string& c) { return c.rfind("Buffered ", 0) == 0; }))
        << "the caption showed the start-up progress";

    // The chip counts the seeder; the map has runs.
    ASSERT_TRUE(pumpUntil(
        [&] {
            s->chrome()->recordActivity(); // the peers item shows with the chrome
            auto* chip = qobject_cast<StatusChip*>(s->statusChip());
            return chip && chip->isVisible() && chip->content().showsPeers && s->downloadMap()->map().has_value()
                && built.status->status() && built.status->status()->peers >= 1;
        },
        30s));
    // The wait above ended with a chip and a map present, so both are used here without another
    // null check.
    auto* chip = qobject_cast<StatusChip*>(s->statusChip());
    EXPECT_TRUE(chip->summary().contains(QLatin1Char('1'))) << chip->summary().toStdString();
    EXPECT_FALSE(s->downloadMap()->map()->runs.empty());

    // Ctrl+I: the info panel with the peer; Esc closes it.
    key(focusOr(s), Qt::Key_I, Qt::ControlModifier);
    auto* info = qobject_cast<SessionInfoPopover*>(s->panel());
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    bool peersRow = false;
    // With one seeder the peer count is 1. The value must equal "1" exactly; "10" would not match.
    for (const auto& row : SessionInfoPopover::rows(built.status->status()))
        peersRow = peersRow || row.value == QStringLiteral("1");
    EXPECT_TRUE(peersRow);
    screenshot(root.get(), "player_real_info");
    // The focus is looked up again, since opening the panel may have moved it.
    key(focusOr(s), Qt::Key_Escape);
    EXPECT_EQ(s->panel(), nullptr);

    // Ctrl+Shift+T: the audio track and the companion .srt, once.
    key(focusOr(s), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    auto* tracks = qobject_cast<TracksPopover*>(s->panel());
    ASSERT_NE(tracks, nullptr);
    ASSERT_TRUE(pumpUntil(
        [&] {
            // Counted afresh on each poll, with each matching row adding 1. A "file:" row counts
            // only once enabled. The test is for equality, so an .srt listed twice gives srt == 2
            // and the wait times out.
            int audio = 0, srt = 0;
            for (TrackRow* row : tracks->trackRows()) {
                audio += row->content().key.startsWith(QLatin1String("audio:"));
                srt += row->content().key.startsWith(QLatin1String("file:")) && row->content().isEnabled;
            }
            return audio == 1 && srt == 1;
        },
        30s))
        << "tracks: audio and a ready .srt";
    // Rows that came in after the panel opened grow it, still above the bar.
    pumpFor(50ms);
    EXPECT_EQ(tracks->height(), tracks->sizeHint().height());
    EXPECT_GT(tracks->height(), 4 * tracks->trackRows().first()->height());
    // geometry() is in parent coordinates, so this relies on the panel and the bar sharing a
    // parent. bottom() is top + height - 1: a panel at y 100 with height 200 ends at 299.
    EXPECT_LE(tracks->geometry().bottom(), s->hud()->geometry().top());
    int companions = 0;
    // Checks the controller's own list as well, since the rows above only prove what the panel
    // displays.
    for (const SubtitleItem& item : built.subtitles->items())
        companions += item.isCompanion;
    EXPECT_EQ(companions, 1) << "the .srt is attached once";
    screenshot(root.get(), "player_real_tracks_light");
    setAppPalette(true);
    pumpFor(50ms);
    screenshot(root.get(), "player_real_tracks_dark");
    setAppPalette(false);

    // "Choose Subtitle from Torrent…" closes the panel and opens the sheet.
    TrackRow* choose = nullptr;
    // Found by its key rather than its label, so the wording can change without breaking the test.
    for (TrackRow* row : tracks->trackRows())
        if (row->content().key == QLatin1String("choose"))
            choose = row;
    ASSERT_NE(choose, nullptr);
    // This closes the panel, so `tracks`, `choose` and the other rows must not be used from here
    // on.
    choose->click();
    ASSERT_TRUE(pumpUntil([&] { return s->subtitleSheet() != nullptr && s->subtitleSheet()->isVisible(); }, 10s));
    EXPECT_EQ(s->panel(), nullptr);
    auto* sheet = qobject_cast<SubtitlePickerSheet*>(s->subtitleSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !sheet->visibleFiles().empty(); }, 10s));
    screenshot(sheet, "player_real_sheet");

    // By keyboard: down to the .vtt, Return loads it and the sheet goes.
    std::optional<std::int64_t> vtt;
    // The expected id comes from the torrent's contents, independently of the sheet, so the
    // selection is compared with something the sheet did not supply.
    for (const TorrentEntry& entry : built.model->contents()->entries)
        if (entry.path.endsWith(QLatin1String("Commentary.vtt")))
            vtt = entry.id;
    ASSERT_TRUE(vtt);
    sheet->list()->setFocus(Qt::OtherFocusReason);
    // At most eight presses, and none if the .vtt is already selected. If it cannot be reached,
    // the loop ends and the assertion below fails instead of the test hanging.
    for (int i = 0; i < 8 && sheet->selection() != vtt; ++i)
        key(sheet->list(), Qt::Key_Down);
    ASSERT_EQ(sheet->selection(), vtt);
    key(sheet->list(), Qt::Key_Return);
    // The message reads `sheet`, but it is evaluated only when the wait failed, which means the
    // sheet is still there.
    ASSERT_TRUE(pumpUntil([&] { return s->subtitleSheet() == nullptr; }, 30s))
        << "the sheet closed after the load; picker " << int(built.subtitles->picker().kind) << " status "
        << sheet->statusText().toStdString() << " primary " << sheet->primaryButton()->text().toStdString()
        << (sheet->primaryButton()->isEnabled() ? " enabled" : " disabled");
    bool loaded = false;
    // The subtitle item carries the id of its torrent entry. A closed sheet alone is not enough:
    // the item must also have reached the ready state.
    for (const SubtitleItem& item : built.subtitles->items())
        loaded = loaded || (item.id() == *vtt && item.state.kind == SubtitleItem::State::Kind::ready);
    // Used only in the failure message, as id:state pairs; an item with id 2 in state 1 adds "2:1
    // ".
    std::string items;
    for (const SubtitleItem& item : built.subtitles->items())
        items += std::to_string(item.id()) + ":" + std::to_string(int(item.state.kind)) + " ";
    EXPECT_TRUE(loaded) << "the .vtt (" << *vtt << ") is loaded; items " << items << "picker "
                        << int(built.subtitles->picker().kind) << " active " << built.subtitles->isActive() << " phase "
                        << int(built.model->phase().kind()) << " screen " << (screen() == s);

    pumpFor(300ms);
    screenshot(root.get(), "player_real_playing_light");
    setAppPalette(true);
    pumpFor(50ms);
    screenshot(root.get(), "player_real_playing_dark");
    setAppPalette(false);

    // Full screen ends with playing.
    s->windowController()->toggleFullScreen();
    EXPECT_TRUE(root->windowState().testFlag(Qt::WindowFullScreen));
    // Stopped while still in full screen, so leaving it has to come from the end of playback and
    // not from a second toggle.
    built.model->stopPlayback();
    ASSERT_TRUE(pumpUntil([&] { return built.model->phase().kind() != Opening::Phase::Kind::playing; }, 30s));
    // Checked with no further pumping, so full screen must already be off by the time the phase is
    // seen to leave playing.
    EXPECT_FALSE(root->windowState().testFlag(Qt::WindowFullScreen)) << "the chooser came back in full screen";
}
