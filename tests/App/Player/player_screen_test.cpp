// The player screen offscreen over a real player adapter (driving a
// scripted libVLC stand-in) and scripted models, on a manual clock: the
// chrome fades after 3 s and comes back on a move, hidden layers pass
// clicks, the timeline seeks once on release, skips accumulate, keys reach
// the player through the window, the playlist takes the focus and switches,
// blocking closes panels. Screenshots in light and dark.

#include "App/Player/HUDButton.h"
#include "App/Player/PlayerChrome.h"
#include "App/Player/BufferingCard.h"
#include "App/Player/CachedLayerEffect.h"
#include "App/Player/CleaningCard.h"
#include "App/Player/DownloadMapBar.h"
#include "App/Player/HUDTooltipController.h"
#include "App/Player/PlayerCard.h"
#include "App/Player/PlayerHUD.h"
#include "App/Player/PlayerOverlay.h"
#include "App/Player/PlayerToast.h"
#include "App/Player/PlayerScreen.h"
#include "App/Player/PlayerSymbol.h"
#include "App/Player/PlayerTimeline.h"
#include "App/Player/PlayerTitleText.h"
#include "App/Player/PlayerWindowController.h"
#include "App/Player/PlaylistModel.h"
#include "App/Player/PlaylistPanel.h"
#include "App/Player/ScreenSaverInhibitor.h"
#include "App/Player/SessionInfoPopover.h"
#include "App/Player/StatusChip.h"
#include "App/Player/SubtitlePickerSheet.h"
#include "App/Player/SubtitleSizePicker.h"
#include "App/Settings/FusionPalette.h"
#include "App/Settings/SettingsModel.h"
#include "Core/Platform/UserDefaults.h"
#include "Playback/Subtitles/SubtitleController.h"
#include "App/Player/TracksPopover.h"
#include "Core/Async/OneShot.h"
#include "Core/Session/SessionStatusModel.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/PlayerWindow/CacheLimitOverlay.h"
#include "Core/Async/ManualClock.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/PlayerLane.h"

#include "App/Player/fake_player_models.h"
#include "Playback/Player/fake_engine_player.h"
#include "Playback/Player/VideoSurfaceView.h"
#include "support/qt_printers.h"
#include "support/video_pictures.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include <future>
#include <stop_token>
#include <thread>

using namespace std::chrono_literals;
using namespace player_window_test;
using player_test::FakePlayerFactory;
using player_test::FakePlayerRecord;

namespace {

// The application is built on the first call and then shared by the tests of the process. Its argc
// and argv are static because QApplication keeps referring to them for as long as it lives. The
// platform variable has to be set before the constructor runs, since Qt picks its platform plugin
// there. Nothing deletes the object. Tests without the fixture call this first, because a QWidget
// cannot be created before the application exists.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "player_screen_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return a;
    }();
    return *application;
}

// Runs the event loop for a span of real time. The manual clock does not move here, so the
// chrome's idle time is not used up by pumping. The short sleep leaves processor time to the
// lane's thread between two passes.
void pumpFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

// The condition is tested before the deadline, so one that already holds returns true without
// handling a single event. False means the bound, 5 s unless given, ran out. The bound is real
// time, not the manual clock.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs a job on the lane and blocks until it has ended. The references it captures stay valid
// because this function does not return before the promise is set. While it waits, the calling
// thread handles no events, so a job that waited for the event loop would never finish. With an
// empty job it serves as a barrier for work submitted earlier.
template <class Job>
void onLane(PlayerLane& lane, Job job)
{
    std::promise<void> done;
    auto future = done.get_future();
    lane.submit([&] {
        job();
        done.set_value();
    });
    future.wait();
}

// A stand-in video frame: a gradient, so screenshots show the chrome over a picture.
class FakeFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(40, 90, 140));
        g.setColorAt(1, QColor(190, 120, 60));
        p.fillRect(rect(), g);
    }
};

// Under QT_SCALE_FACTOR=2 (the ratio-2 run) the names end in "_ratio2".
// Saves the widget's picture; false when it could not be written.
[[nodiscard]] bool screenshot(QWidget* widget, const QString& name)
{
    // Creates the folder with its missing parents and also succeeds when it is already there, so a
    // test can save pictures in whatever order it runs.
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    // The threshold of 1.5 lies between the two ratios the tests run at, 1 and 2. The separate
    // suffix keeps the second run from overwriting the pictures of the first.
    const QString suffix = qApp->devicePixelRatio() > 1.5 ? QStringLiteral("_ratio2.png") : QStringLiteral(".png");
    return widget->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/") + name + suffix);
}

// Answers at once, without looking at the address or the cancellation. It is handed to the adapter
// as its index check, so no test depends on a reachable file.
QCoro::Task<AVIIndexState> notAVI(std::string, Async::Cancellation)
{
    co_return AVIIndexState::of(AVIIndexState::Case::notAVI);
}

// The tests rely on these positions: the entries are numbered 0 to 3 in this order, so e02 is file
// 1 and the last one in its folder. The text file is no video, which gives the playlist its "3
// videos" in the header and "1 other files" in the footer.
const QStringList kPaths{"Show/Season 1/e01.mkv", "Show/Season 1/e02.mkv", "Show/Season 2/e03.mkv",
                         "Show/notes.txt"};

} // namespace

// Each test calls make() itself, so it can first set videoSlot or settings, and then start() when
// it needs a playing file. Input goes in through widgets, key() or onPlayer(). After that settle()
// carries the effects between the lane and the event loop, and the test reads the adapter, the
// screen or the scripted models. Time for the chrome passes only when a test advances the clock
// and calls tick().
class PlayerScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // The palette belongs to the application and outlives a test. Some tests set a dark one,
        // so each fixture test starts again from the style's own.
        QApplication::setPalette(QApplication::style()->standardPalette());
        PlayerAdapter::Dependencies dependencies;
        dependencies.players = factory;
        dependencies.lane = &lane;
        dependencies.clock = &clock;
        // Two clocks are given on purpose: `clock` stands still until a test advances it, while
        // this one runs in real time.
        dependencies.continuousClock = &Async::Clock::system();
        dependencies.indexCheck = notAVI;
        adapter = std::make_unique<PlayerAdapter>(std::move(dependencies));
        adapter->setKeepsSilent(false);
        adapter->setChecksAVIIndex(false);
        adapter->setChecksVideoOutput(false);
    }

    // The order matters. The screen holds plain pointers to the adapter and the models, so it goes
    // first. Then the adapter is stopped while events are still pumped, because the end of the
    // stop is waited for here, and only then destroyed. The last empty job lets the lane finish
    // what the adapter left on it before the members go. A test may already have reset the window;
    // resetting it again does nothing.
    void TearDown() override
    {
        window.reset();
        if (adapter) {
            auto done = adapter->stop();
            pumpUntil([&] { return done->isDone(); });
            adapter.reset();
        }
        onLane(lane, [] {});
    }

    // Builds the screen over the fixture's models in an active 960x540 window. `playing` indexes
    // the entries made from `paths` without a check, so it has to lie within them. Loading is left
    // to start(), which lets a test look at the screen before the first frame.
    void make(const QStringList& paths = kPaths, std::int64_t playing = 0)
    {
        workflow.setContents(makeContents(QStringLiteral("Show"), paths));
        workflow.playing = playing;
        const auto& entry = workflow.contents()->entries[static_cast<std::size_t>(playing)];
        PlayerScreen::Models models;
        models.model = &workflow;
        models.player = adapter.get();
        models.cacheLimit = &cacheLimit;
        models.subtitles = &subtitles;
        models.quit = &quit;
        models.status = &statusModel;
        models.settings = settings;
        PlayerScreen::Slots views;
        views.video = videoSlot ? videoSlot : [](QWidget* parent) -> QWidget* { return new FakeFrame(parent); };
        PlayerScreen::Options options;
        options.clock = &clock;
        // The interval is ignored and the callback is kept, so the screen's regular check happens
        // only when a test calls tick(). The returned object is just a handle for the screen to
        // own; dropping it does not clear the stored callback.
        options.ticker = [this](double, std::function<void()> tick) -> std::unique_ptr<QObject> {
            this->tick = std::move(tick);
            return std::make_unique<QObject>();
        };
        // Stands in for a timer that the owner cancels by dropping its handle. The screen gets the
        // only strong reference to the token, and the stored wait holds a weak one. Calling the
        // wait fires while the handle is kept and does nothing once it is gone, which is how a
        // test can play a late timer after the pointer has left.
        options.tooltipTimer = [this](double, std::function<void()> fire) -> std::shared_ptr<void> {
            auto token = std::make_shared<int>(0);
            std::weak_ptr<int> alive = token;
            tooltipWaits.push_back([alive, fire] {
                if (alive.lock())
                    fire();
            });
            return token;
        };
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the screen fills the window, so a point in the window and the same point
        // in the screen have equal coordinates. The tests use them interchangeably.
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new PlayerScreen(models, entry, std::move(views), options, window.get());
        layout->addWidget(screen);
        window->resize(960, 540);
        window->show();
        QApplication::setActiveWindow(window.get());
        window->activateWindow();
        // Keyboard focus needs an active window, and activation arrives through events. Keys sent
        // before that could find no focused widget and would go to the screen instead of the panel
        // under test.
        pumpUntil([&] { return QApplication::activeWindow() == window.get(); }, 2s);
        pumpFor(10ms);
    }

    // Loads the file and lets the stand-in player start: playing, with a
    // first frame, at `duration`.
    std::shared_ptr<FakePlayerRecord> start(std::int64_t duration = 600000)
    {
        // The count is read before load(), so the wait below ends on the player made for this
        // load, even if an earlier one exists or the lane is very quick.
        const int before = factory->made;
        adapter->load(QUrl(QStringLiteral("http://127.0.0.1:4321/a/media")));
        pumpUntil([&] { return factory->made > before; });
        onLane(lane, [] {});
        auto record = factory->last();
        // The record is changed on the lane, the thread on which the scripted player is driven, so
        // the write does not race with the player's own calls.
        onLane(lane, [&] { record->duration = duration; });
        onPlayer([&] { record->report(EnginePlayerState::playing, true); });
        onPlayer([&] { record->reportTime(0); });
        // The second, later time is where playback stands when start() returns: 250 ms.
        // Expectations build on it, such as 10250 after one skip of 10 s.
        onPlayer([&] { record->reportTime(250); });
        return record;
    }

    // Plays one step from the player's side, on the lane, and then lets its consequences reach the
    // widgets. Checks may follow directly.
    void onPlayer(const std::function<void()>& step)
    {
        onLane(lane, step);
        settle();
    }
    // An event can put work on the lane, and that work can post new events, so one pass of each is
    // not enough. Four rounds alternate between the two, and the last pump delivers what the final
    // lane work posted. This takes at least 15 ms of real time and leaves the manual clock where
    // it was.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            pumpFor(3ms);
            onLane(lane, [] {});
        }
        pumpFor(3ms);
    }

    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The list is read without going through the lane; call settle() first.
    int seeks(const FakePlayerRecord& record) const
    {
        int n = 0;
        for (const auto& call : record.calls)
            n += call.rfind("setTime:", 0) == 0 ? 1 : 0;
        return n;
    }

    // Sends a press and a release to the focused widget, or to the screen when nothing has the
    // focus, so the key takes the route a typed one would. An event the widget ignores passes on
    // to its parents. The tests give a native scan code with the M, F, P and period shortcuts and
    // leave it at 0 for the arrows, Space and Escape.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 scanCode = 0)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : screen;
        QKeyEvent press(QEvent::KeyPress, k, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, k, modifiers, scanCode, 0, 0);
        QApplication::sendEvent(target, &release);
        settle();
    }

    // Works only while nothing keeps the chrome: a pause or a shown tooltip, for instance, would
    // hold it. The tick makes the screen compare the time, and finishing the fades hides the
    // layers without waiting for real time.
    void hideChrome()
    {
        clock.advance(3s);
        tick();
        screen->finishFades();
    }

    // Members are destroyed in reverse order, so the lane, being first, outlives the adapter and
    // the models declared below it.
    PlayerLane lane{"Kestrin.player.window-test"};
    Async::ManualClock clock;
    std::shared_ptr<FakePlayerFactory> factory = std::make_shared<FakePlayerFactory>();
    std::unique_ptr<PlayerAdapter> adapter;
    FakeWorkflow workflow;
    FakeSubtitles subtitles;
    FakeQuit quit;
    CacheLimitModel cacheLimit;
    // Has to stand after `clock`, which it is built from. The function it gets yields no value.
    SessionStatusModel statusModel{1, clock, [] { return std::optional<double>(); }};
    // Waits are appended and not removed during a test, so back() is the latest one asked for,
    // whether or not it was cancelled since.
    std::vector<std::function<void()>> tooltipWaits;
    // Empty until the screen has asked for its ticker; calling an empty function throws, so make()
    // comes first.
    std::function<void()> tick;
    std::unique_ptr<QWidget> window;
    // Owned by the window through Qt's parent relation. It dangles once a test resets the window.
    PlayerScreen* screen = nullptr;
    // Has to be set before make(), which copies the pointer into the screen's models, and the
    // model has to outlive the window.
    SettingsModel* settings = nullptr; // none unless a test gives one
    std::function<QWidget*(QWidget*)> videoSlot; // none: a painted stand-in
};

// The manual clock makes the limit exact: 2900 ms after the start the chrome still shows, and 100
// ms later, at 3000 ms, it goes. So the limit itself already counts as idle. The 10 s spent before
// the first frame are not counted towards it.
TEST_F(PlayerScreenTest, ChromeFadesAfterThreeSecondsAndAMoveBringsItBack)
{
    make();
    clock.advance(10s);
    tick();
    EXPECT_TRUE(screen->chrome()->isVisible()) << "kept before the first frame";
    start();
    ASSERT_TRUE(adapter->session().hasRenderedFirstFrame);
    EXPECT_FALSE(screen->state().keepsChrome());

    clock.advance(2900ms);
    tick();
    EXPECT_TRUE(screen->chrome()->isVisible());
    clock.advance(100ms);
    tick();
    EXPECT_FALSE(screen->chrome()->isVisible());
    // The chrome reports itself hidden as soon as the fade begins, while the bar remains a visible
    // widget until the fade ends. Ending it here lets the next check see the final state.
    screen->finishFades();
    EXPECT_FALSE(screen->hud()->isVisible()) << "a layer at opacity 0 is hidden";
    EXPECT_FALSE(screen->windowController()->isCursorHidden()) << "windowed: the pointer stays";

    // A hidden layer passes clicks to what lies under it.
    const QPoint inBar = screen->hud()->geometry().center();
    // childAt() skips hidden widgets and gives null when only the screen itself lies at the point.
    // Either answer means the bar is out of the way.
    QWidget* under = screen->childAt(inBar);
    EXPECT_TRUE(under == nullptr || !screen->hud()->isAncestorOf(under)) << "the hidden bar takes no click";

    QTest::mouseMove(window.get(), QPoint(300, 200));
    settle();
    EXPECT_TRUE(screen->chrome()->isVisible());
    screen->finishFades();
    EXPECT_TRUE(screen->hud()->isVisible());
    EXPECT_TRUE(screen->hud()->isAncestorOf(screen->childAt(screen->hud()->button(QStringLiteral("stop"))->geometry().center()
                                                             + screen->hud()->pos()))
                || screen->childAt(inBar) != nullptr);

    // Pausing keeps the chrome.
    key(Qt::Key_Space);
    // Space reached the player as a pause. From here the 10 s below would be more than enough to
    // hide the chrome, were it not for the pause.
    EXPECT_FALSE(adapter->session().wantsPlay);
    EXPECT_TRUE(screen->state().keepsChrome());
    clock.advance(10s);
    tick();
    EXPECT_TRUE(screen->chrome()->isVisible());
}

// Over a real picture the bands darken its top and bottom rows while the
// chrome shows, once (not both as layers and in the picture), and leave it
// as it is once the chrome has faded.
TEST_F(PlayerScreenTest, BandsShadeThePictureWhileTheChromeShows)
{
    // One even grey makes the shading computable: a row's value divided by 160 is the light the
    // band lets through.
    auto frames = test_support::videoPicture(960, 540, [](unsigned, unsigned) { return qRgb(160, 160, 160); });
    ASSERT_NE(frames, nullptr);
    videoSlot = [frames](QWidget* parent) -> QWidget* {
        auto* surface = new VideoSurfaceView(parent);
        // The picture is presented directly, apart from the scripted player, so the surface has
        // something to draw without decoding.
        surface->present(frames);
        return surface;
    };
    make();
    start();
    screen->finishFades();
    // The rows sampled below are written for this size, 539 being the last one, so another size
    // would make the comparisons meaningless.
    ASSERT_EQ(screen->size(), QSize(960, 540));
    // The left edge is clear of the title and the control bar.
    const auto grey = [&](const QImage& shot, int y) { return qGreen(shot.pixel(4, y)); };
    // Scaling back to the logical size lets the same pixel coordinates serve at a ratio of 1 and
    // of 2.
    QImage shot = screen->grab().toImage().scaled(screen->size());
    // At the top edge 55% black leaves 160 × 0.45 = 72, and at row 48 half of that strength leaves
    // 160 × 0.725 = 116. The tolerance of 4 tells a single shading from a double one: two passes
    // at the top would leave about 32.
    EXPECT_NEAR(grey(shot, 0), 160 * (1 - 0.55), 4) << "top band";
    EXPECT_NEAR(grey(shot, 48), 160 * (1 - 0.55 / 2), 4);
    EXPECT_EQ(grey(shot, 270), 160) << "the middle is not shaded";
    EXPECT_NEAR(grey(shot, 539), 160 * (1 - 0.5), 4) << "control band";
    EXPECT_TRUE(screenshot(screen, QStringLiteral("player_bands_over_picture")));

    hideChrome();
    shot = screen->grab().toImage().scaled(screen->size());
    for (int y : {0, 48, 270, 539})
        EXPECT_EQ(grey(shot, y), 160) << "row " << y << " shaded with the chrome gone";
}

TEST_F(PlayerScreenTest, TheTimelineSeeksOnceOnReleaseAndSkipsAccumulate)
{
    make();
    auto record = start();
    auto* timeline = screen->hud()->timeline();
    ASSERT_GT(timeline->width(), 100);
    const int y = timeline->height() / 2;
    QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(20, y));
    // The move is built by hand to look like part of a drag: no button caused the event, but the
    // left one is listed as held. The timeline can then tell it from plain hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, y), timeline->mapToGlobal(QPointF(60, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(timeline, &move);
    EXPECT_TRUE(timeline->scrubbing().has_value());
    settle();
    EXPECT_EQ(seeks(*record), 0) << "no seek while dragging";
    // The middle of the track, which runs from 6 px inside the left edge to 6 px inside the right
    // one. Half of the 600000 ms file is 300000. Since x is a whole pixel, the position is
    // compared with a tolerance of 1000 ms.
    const int x = 6 + (timeline->width() - 12) / 2;
    QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(x, y));
    settle();
    // The one seek comes from the release, at the release point; the press at 20 and the move to
    // 60 left no call behind. The adapter's own count must agree, so the seek is also known as the
    // user's.
    EXPECT_EQ(seeks(*record), 1);
    EXPECT_EQ(adapter->userSeekCount(), 1);
    EXPECT_FALSE(timeline->scrubbing());
    EXPECT_NEAR(static_cast<double>(adapter->session().position), 300000, 1000);

    // Two quick forwards before the player reports: +20 s from the target.
    const auto base = adapter->session().position;
    // Both clicks come before the player reports a new time. Each skip adds 10 s to the pending
    // target, so the second lands at base + 20000. Counting from the last reported time would lose
    // the first skip.
    QTest::mouseClick(screen->hud()->button(QStringLiteral("forward")), Qt::LeftButton);
    QTest::mouseClick(screen->hud()->button(QStringLiteral("forward")), Qt::LeftButton);
    settle();
    EXPECT_EQ(adapter->session().position, base + 20000);
    EXPECT_TRUE(record->called("setTime:" + std::to_string(base + 20000)));
}

TEST_F(PlayerScreenTest, KeysDriveThePlayerThroughTheWindow)
{
    make();
    start();
    ASSERT_EQ(QApplication::activeWindow(), window.get());

    key(Qt::Key_Right);
    // Start leaves the position at 250 ms, so one skip gives 250 + 10000. Ctrl+Alt+Left below
    // takes the same 10 s back.
    EXPECT_EQ(adapter->session().position, 10250);
    key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(adapter->session().position, 250);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(adapter->session().position, 250) << "Shift+Left is not a player key";

    // Volume arithmetic.
    struct Case {
        int volume;
        bool muted;
        PlayerKey key;
        int expectVolume;
        bool expectMuted;
    };
    // A step is 5, limited to 0 and 100. Muted counts as 0 whatever the stored volume: from 40
    // muted, up gives 0 + 5 = 5 and unmutes, while down gives 0 and stays muted. Unmuted, 98 + 5
    // stops at 100 and 3 − 5 stops at 0, and reaching 0 this way does not mute.
    const Case cases[] = {
        {40, true, PlayerKey::volumeUp, 5, false},  {40, true, PlayerKey::volumeDown, 0, true},
        {98, false, PlayerKey::volumeUp, 100, false}, {3, false, PlayerKey::volumeDown, 0, false},
        {50, false, PlayerKey::volumeUp, 55, false},
    };
    for (const auto& c : cases) {
        adapter->setVolume(c.volume);
        adapter->setIsMuted(c.muted);
        // Calls the handler directly, without an event, because the subject here is the arithmetic
        // and not the key mapping. The adapter's values are read straight after it, so they have
        // to change within the call.
        screen->handleKey(c.key);
        EXPECT_EQ(adapter->volume(), c.expectVolume) << c.volume << c.muted;
        EXPECT_EQ(adapter->isMuted(), c.expectMuted) << c.volume << c.muted;
    }
    // Puts the state back after the table, whose last case leaves 55, so the shortcut below has a
    // known start: 50 + 5.
    adapter->setVolume(50);
    adapter->setIsMuted(false);
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(adapter->volume(), 55);
    key(Qt::Key_M, Qt::NoModifier, 58);
    EXPECT_TRUE(adapter->isMuted());
    auto* mute = screen->hud()->button(QStringLiteral("mute"));
    // The accessible name says what the next press will do, not the current state, so it turns to
    // "Unmute" once the sound is off.
    EXPECT_EQ(mute->accessibleName(), QStringLiteral("Unmute"));
    EXPECT_EQ(mute->accessibleDescription(), QStringLiteral("Shortcut: Ctrl+Alt+Down"));
    // The slider is moved by the program here. If that move were taken for the user's, it would
    // write 0 back to the adapter and the volume to return to would be lost; the check after this
    // one guards against it.
    EXPECT_EQ(screen->hud()->volumeSlider()->value(), 0) << "shows 0 while muted";
    EXPECT_EQ(adapter->volume(), 55) << "showing 0 did not set the volume";

    // A hidden chrome comes back with a handled key.
    hideChrome();
    ASSERT_FALSE(screen->chrome()->isVisible());
    key(Qt::Key_M, Qt::NoModifier, 58);
    EXPECT_TRUE(screen->chrome()->isVisible());

    // Full screen in and out; Esc outside full screen with nothing open passes on.
    key(Qt::Key_F, Qt::ControlModifier, 41);
    EXPECT_TRUE(screen->windowController()->isFullScreen());
    EXPECT_TRUE(window->windowState().testFlag(Qt::WindowFullScreen));
    hideChrome();
    EXPECT_TRUE(screen->windowController()->isCursorHidden()) << "full screen hides the pointer with the chrome";
    // Escape leaves full screen first. The chrome was hidden at this point, so the key also shows
    // that the pointer does not stay hidden in the window.
    key(Qt::Key_Escape);
    EXPECT_FALSE(screen->windowController()->isFullScreen());
    EXPECT_FALSE(screen->windowController()->isCursorHidden()) << "leaving full screen unhides at once";

    // Stop ends the session; later keys do nothing.
    key(Qt::Key_Period, Qt::ControlModifier, 60);
    // The workflow counts stops while the window stays up, so the screen has to refuse the later
    // keys by itself. A second stop request would show as 2.
    EXPECT_EQ(workflow.stops, 1);
    key(Qt::Key_Period, Qt::ControlModifier, 60);
    key(Qt::Key_Space);
    EXPECT_EQ(workflow.stops, 1);
}

TEST_F(PlayerScreenTest, OneEntryHasNoPlaylist)
{
    make({"clip.mp4"});
    start();
    // With one file the button is not created at all, rather than hidden or disabled, so code that
    // looks it up has to expect null. The shortcut below must be just as ineffective.
    EXPECT_EQ(screen->hud()->button(QStringLiteral("playlist")), nullptr);
    EXPECT_NE(screen->hud()->button(QStringLiteral("stop")), nullptr);
    key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, 33);
    EXPECT_FALSE(screen->popups().open);
    EXPECT_EQ(screen->playlist(), nullptr);
}

TEST_F(PlayerScreenTest, PlaylistTakesTheFocusMovesFromThePlayingFileAndSwitches)
{
    // Starts with e02 playing, not the first file, so a panel that always began at the top would
    // be noticed.
    make(kPaths, 1);
    start();
    key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, 33);
    ASSERT_NE(screen->playlist(), nullptr);
    // Opening the panel asks the workflow for fresh contents once.
    EXPECT_EQ(workflow.refreshes, 1);
    auto* panel = screen->playlist();
    // The panel gets its focus through events, so it needs a moment of the loop before the next
    // check.
    pumpFor(20ms);
    EXPECT_TRUE(panel->list()->hasFocus());
    EXPECT_FALSE(panel->focusedRow()) << "no row focused on opening";
    EXPECT_EQ(panel->headerText(), QStringLiteral("Show · 3 videos"));
    EXPECT_TRUE(panel->footerText().startsWith(QStringLiteral("1 other files")));
    // Revealed: the playing file's folders are open.
    const auto playingRow = panel->model()->rowOf(FileTreeID::file(1));
    ASSERT_TRUE(playingRow);
    // The position is 250 ms, shown in whole seconds as 0:00, and the duration of 600000 ms as
    // 10:00.
    EXPECT_EQ(panel->model()->data(panel->model()->index(*playingRow), PlaylistModel::MetaTextRole).toString(),
              QStringLiteral("Now playing · 0:00 of 10:00"));

    // ↓ starts from the playing file.
    key(Qt::Key_Down);
    ASSERT_TRUE(panel->focusedRow());
    // e02 is the last file of its folder, so the next row is the folder "Season 2". The steps
    // below need a folder there to collapse and expand.
    EXPECT_EQ(*panel->focusedRow(), *playingRow + 1);
    // ← on a folder collapses it; on a file it stays the player's skip.
    const FileTreeNode* focused = panel->model()->node(*panel->focusedRow());
    ASSERT_TRUE(focused->isFolder());
    key(Qt::Key_Left);
    EXPECT_FALSE(workflow.expandedFolders().contains(focused->id));
    key(Qt::Key_Right);
    EXPECT_TRUE(workflow.expandedFolders().contains(focused->id));
    // From "Season 2" the first step up reaches e02 and the second e01, which is file 0.
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(panel->model()->node(*panel->focusedRow())->id, FileTreeID::file(0));
    const auto before = adapter->session().position;
    key(Qt::Key_Right);
    EXPECT_EQ(adapter->session().position, before + 10000) << "→ on a file skips";

    // Space on the playing row does nothing and keeps the panel.
    key(Qt::Key_Down);
    key(Qt::Key_Space);
    // The choice is still passed on: the workflow has recorded file 1. What sets the playing row
    // apart is that the panel stays open afterwards.
    EXPECT_EQ(workflow.switches, std::vector<std::int64_t>{1});
    EXPECT_NE(screen->playlist(), nullptr);
    // Space on another file switches and closes the panel.
    key(Qt::Key_Up);
    key(Qt::Key_Space);
    EXPECT_EQ(workflow.switches.back(), 0);
    EXPECT_EQ(screen->playlist(), nullptr);
    EXPECT_FALSE(screen->popups().open);

    // Reopened during the switch: the target spins.
    key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, 33);
    ASSERT_NE(screen->playlist(), nullptr);
    // The scripted switch has not ended, so the new panel has to take the pending target from the
    // workflow instead of from the panel that was closed.
    EXPECT_TRUE(screen->playlist()->isSpinning());
    key(Qt::Key_Escape);
    EXPECT_EQ(screen->playlist(), nullptr) << "Esc closes the panel";
}

// A blocking notice has to clear whatever is open, both the screen's own popup and the subtitle
// picker, which is cancelled through its model. The bar is disabled but stays visible. The popup
// and cancel checks follow the notice without pumping, so the screen has to react within the call
// that sets it.
TEST_F(PlayerScreenTest, BlockingClosesPanelsCancelsThePickerAndStopsKeys)
{
    make();
    start();
    screen->setPopup(PlayerPopups::Kind::info, true);
    screen->setPopup(PlayerPopups::Kind::playlist, true);
    EXPECT_EQ(screen->popups().open, PlayerPopups::Kind::playlist) << "one popup at a time";
    subtitles.present();
    EXPECT_TRUE(screen->state().keepsChrome());
    cacheLimit.setNotice(CacheLimitNotice{CacheShortfall{CacheShortfallReason::workingSetExceedsBudget, 536870912,
                                                         900000000}});
    EXPECT_FALSE(screen->popups().open);
    EXPECT_EQ(subtitles.cancels, 1);
    ASSERT_NE(qobject_cast<CacheLimitOverlay*>(screen->overlay()), nullptr);
    EXPECT_FALSE(screen->hud()->isEnabled());
    EXPECT_TRUE(screen->chrome()->isVisible());
    key(Qt::Key_Space);
    // Start leaves the player wanting to play, so a Space that got through would show here as a
    // pause.
    EXPECT_TRUE(adapter->session().wantsPlay) << "keys do nothing while blocked";
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_screen_cache_limit")));
}

TEST_F(PlayerScreenTest, QuitTeardownVeilsThePlayer)
{
    make();
    start();
    // The first argument says that the teardown runs, the second that its card is due. The veil
    // must stand from the first moment, before the card, and take the bar and the keys away.
    quit.set(true, false);
    ASSERT_NE(screen->veil(), nullptr);
    EXPECT_TRUE(screen->veil()->isVisible());
    EXPECT_FALSE(screen->hud()->isVisible());
    key(Qt::Key_Space);
    EXPECT_TRUE(adapter->session().wantsPlay);

    // The card once due; "Quit Now" only while slow and allowed, by Return.
    quit.currentStep = CleanupStep::removingData(1'500'000'000);
    quit.set(true, true);
    auto* card = screen->findChild<CleaningCard*>(QStringLiteral("cleaningCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->step(), QString::fromUtf8("Removing cached data \u00b7 1.5 GB"));
    EXPECT_FALSE(card->quitNowButton()->isVisible());
    // The card's centre is mapped into the screen before comparing, as the card may sit inside the
    // veil. One pixel is allowed for odd widths.
    EXPECT_NEAR(card->mapTo(screen, card->rect().center()).x(), screen->rect().center().x(), 1) << "centred";
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_cleaning")));
    quit.slow = true;
    quit.allows = true;
    quit.set(true, true);
    settle();
    EXPECT_TRUE(card->quitNowButton()->isVisible());
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_cleaning_slow")));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Return);
    EXPECT_EQ(quit.quits, 1);
    quit.allows = false;
    quit.set(true, true);
    // The teardown is still slow, so the button has to depend on the permission as well and go as
    // soon as that is withdrawn.
    EXPECT_FALSE(card->quitNowButton()->isVisible());

    quit.set(false, false);
    // When the teardown ends without quitting, the veil is removed, not just hidden, and the
    // player is usable again.
    EXPECT_EQ(screen->veil(), nullptr);
    EXPECT_TRUE(screen->hud()->isVisible());
}

TEST_F(PlayerScreenTest, CardsAnswerReturnAndEscape)
{
    make();
    start();
    const auto notice = [](std::int64_t budget) {
        return CacheLimitNotice{CacheShortfall{CacheShortfallReason::workingSetExceedsBudget, budget, budget * 2}};
    };
    struct Case {
        const char* name;
        std::int64_t budget;
        int buttons;
        const char* onReturn; // "settings" or "stop"
        bool escapeStops;
    };
    // Only the first budget, 512 MiB, gets a second button, and there Return leads to the settings
    // while Escape stops. With the other two the single button is the stop: Return presses it and
    // Escape is left unbound, so that key must change nothing.
    const Case cases[] = {
        {"cache_limit_512", 536870912, 2, "settings", true},
        {"cache_limit_2g", 2147483648, 1, "stop", false},
        {"cache_limit_odd", 123456789, 1, "stop", false},
    };
    for (const Case& c : cases) {
        cacheLimit.setNotice(notice(c.budget));
        settle();
        auto* overlay = qobject_cast<CacheLimitOverlay*>(screen->overlay());
        ASSERT_NE(overlay, nullptr) << c.name;
        EXPECT_EQ(overlay->card()->buttons().size(), c.buttons) << c.name;
        EXPECT_LE(overlay->card()->width(), 400);
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_") + QLatin1String(c.name)));
        // The workflow's count runs on through the cases, so each one compares the difference from
        // its own start.
        const int stops = workflow.stops;
        QTest::keyClick(overlay, Qt::Key_Escape);
        EXPECT_EQ(workflow.stops - stops, c.escapeStops ? 1 : 0) << c.name;
        QTest::keyClick(overlay, Qt::Key_Return);
        if (QByteArray(c.onReturn) == "stop") {
            // In these cases Escape added nothing, so the one stop counted here must come from
            // Return.
            EXPECT_EQ(workflow.stops - stops, 1) << c.name;
        }
        // Withdrawing the notice removes the overlay, so the next case gets a card built for its
        // own budget.
        cacheLimit.setNotice(std::nullopt);
        settle();
        EXPECT_EQ(screen->overlay(), nullptr);
    }

    // Stalled: Return tries again, Escape stops; and every failure card.
    const struct {
        const char* name;
        PlaybackFailure failure;
    } failures[] = {
        {"unsupported", PlaybackFailure::unsupported()},   {"damaged_index", PlaybackFailure::damagedIndex()},
        {"data_unavailable", PlaybackFailure::dataUnavailable()}, {"disk_full", PlaybackFailure::diskFull()},
        {"storage_failure", PlaybackFailure::storageFailure()}, {"engine_incompatible", PlaybackFailure::engineIncompatible()},
    };
    for (const auto& f : failures) {
        int closes = 0;
        int others = 0;
        // These cards are built without a screen or a parent, so the pointer here owns them. The
        // callbacks refer to the two counters, which are declared first and therefore outlive the
        // overlay.
        std::unique_ptr<PlayerOverlay> overlay(PlayerOverlay::failure(
            f.failure, [&] { ++closes; }, [&] { ++others; }, nullptr));
        overlay->resize(960, 540);
        overlay->show();
        settle();
        EXPECT_TRUE(screenshot(overlay.get(), QStringLiteral("player_failure_") + QLatin1String(f.name)));
        QTest::keyClick(overlay.get(), Qt::Key_Escape);
        QTest::keyClick(overlay.get(), Qt::Key_Return);
        // Both kinds end with one close, by different keys. Where another file is offered, Escape
        // closes and Return chooses the other file. Where it is not, Escape does nothing and
        // Return closes.
        if (PlayerOverlay::offersAnotherFile(f.failure)) {
            EXPECT_EQ(closes, 1) << f.name;
            EXPECT_EQ(others, 1) << f.name;
        } else {
            EXPECT_EQ(closes, 1) << f.name << ": Escape unbound, Return stops";
            EXPECT_EQ(others, 0) << f.name;
        }
    }
    int stops = 0;
    int retries = 0;
    // The stop callback comes before the retry one. Swapping them would still compile, and the two
    // counters below would show it.
    std::unique_ptr<PlayerOverlay> stalled(PlayerOverlay::stalled([&] { ++stops; }, [&] { ++retries; }, nullptr));
    stalled->resize(960, 540);
    stalled->show();
    settle();
    EXPECT_TRUE(screenshot(stalled.get(), QStringLiteral("player_stalled")));
    QTest::keyClick(stalled.get(), Qt::Key_Return);
    EXPECT_EQ(retries, 1);
    QTest::keyClick(stalled.get(), Qt::Key_Escape);
    EXPECT_EQ(stops, 1);
}

TEST_F(PlayerScreenTest, LongNamesElideAndScreenshots)
{
    QStringList paths = kPaths;
    // An extreme name: 65536 right-to-left letters, then a line break, a tab and markup. The title
    // has to show it on one line, and the tooltip has to escape it, since Qt would otherwise treat
    // such text as rich text.
    paths[0] = QStringLiteral("Show/Season 1/") + QString(65536, QChar(u'\u05D0')) + QStringLiteral("\n\t<b>x<b>.mkv");
    make(paths, 0);
    // 3700 s is 1 h 1 min 40 s, so the pictures also show the times of a file longer than an hour.
    start(3'700'000);
    const QRect title = screen->title()->geometry();
    EXPECT_LE(title.right(), screen->width());
    EXPECT_EQ(screen->title()->shownText().contains(QLatin1Char('\n')), false);
    EXPECT_TRUE(screen->title()->toolTip().contains(QStringLiteral("&lt;b&gt;")));
    EXPECT_EQ(screen->width(), 960) << "the name never widens the window";

    for (const char* appearance : {"light", "dark"}) {
        QPalette palette = QApplication::style()->standardPalette();
        if (QByteArray(appearance) == "dark") {
            palette.setColor(QPalette::Window, QColor(40, 40, 40));
            palette.setColor(QPalette::WindowText, Qt::white);
        }
        // The palette is set on the whole application, so the open window gets it through events.
        // That is why the picture is taken only after settle().
        QApplication::setPalette(palette);
        settle();
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_screen_playing_") + QLatin1String(appearance)));
        screen->setPopup(PlayerPopups::Kind::playlist, true);
        pumpFor(30ms);
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_screen_playlist_") + QLatin1String(appearance)));
        screen->setPopup(PlayerPopups::Kind::playlist, false);
    }
}

TEST_F(PlayerScreenTest, FailureOverlayAndResumeToast)
{
    make();
    start();
    // 95000 ms is 95 s, shown as 1:35.
    workflow.setResumeNotice(95000);
    auto* toast = screen->findChild<PlayerToast*>(QStringLiteral("resumeToast"));
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("Resumed at 1:35"));
    pumpFor(20ms);
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_screen_resume_toast")));
    // "Start Over" is a capsule: as tall as its ends are round, and small.
    EXPECT_EQ(toast->button()->height(), 24);
    EXPECT_LE(toast->button()->width(), 140);

    // A narrow window with the playlist open: the toast keeps clear of the
    // playlist's header.
    window->resize(760, 480);
    screen->setPopup(PlayerPopups::Kind::playlist, true);
    settle();
    ASSERT_NE(screen->playlist(), nullptr);
    // The toast's corner is mapped into the screen's coordinates, the ones the playlist's geometry
    // is given in. Comparing the two raw rectangles would be wrong if the toast had another
    // parent.
    const QRect toastArea(toast->mapTo(screen, QPoint()), toast->size());
    EXPECT_FALSE(toastArea.intersects(screen->playlist()->geometry()))
        << toastArea.right() << " reaches " << screen->playlist()->x();
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_screen_resume_toast_playlist_760")));
    screen->setPopup(PlayerPopups::Kind::playlist, false);
    window->resize(960, 540);
    settle();
    QTest::mouseClick(toast->button(), Qt::LeftButton);
    EXPECT_EQ(workflow.startOvers, 1);

    auto record = factory->last();
    // The error is reported on the lane, as a player would, and travels through the adapter's
    // session to the screen. This covers the whole path, unlike the cards built directly in the
    // test before.
    onPlayer([&] { record->report(EnginePlayerState::error, false); });
    ASSERT_TRUE(adapter->session().failure.has_value());
    auto* overlay = qobject_cast<PlayerOverlay*>(screen->overlay());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(screen->findChild<PlayerToast*>(QStringLiteral("resumeToast")), nullptr) << "no toasts while blocked";
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_screen_failure")));
    const auto buttons = overlay->card()->buttons();
    ASSERT_FALSE(buttons.isEmpty());
    QTest::mouseClick(buttons.back(), Qt::LeftButton);
    // The last button may be the one for another file or the one that stops. The sum accepts
    // either and still demands exactly one action.
    EXPECT_EQ(workflow.chooseAnother + workflow.stops, 1);
}

namespace {

// A counter source whose first poll ends only when cancelled (the model's
// end()): statuses come from accept().
class SilentCounters final : public SessionCounterSource {
public:
    // The gate is copied into the coroutine, so it lasts as long as the wait even if the source is
    // destroyed first. The stop callback opens it on cancellation, and if that was requested
    // already, the callback runs right where it is constructed. The result is nothing, so no
    // status comes from here.
    QCoro::Task<std::optional<SessionCounters>> sessionCounters(Async::Cancellation cancellation) override
    {
        auto waiting = gate;
        std::stop_callback release(cancellation.token(), [waiting] { waiting->succeed({}); });
        co_await waiting->wait();
        co_return std::nullopt;
    }
    std::shared_ptr<Async::OneShot<void>> gate = std::make_shared<Async::OneShot<void>>();
};

// Only the download rate varies; the rest is fixed so the chip's text can be foretold. Rates count
// in thousands, so 80'000 reads "80 KB/s", while the cache counts in units of 1048576, so 312 of
// them read "312 MB". The map's ranges leave gaps from 520 to 700 and from 760 on, which gives the
// bar cached, downloading and empty parts to draw.
SessionStatus liveStatus(std::int64_t rate)
{
    SessionStatus s;
    s.downloadRate = rate;
    s.downloadUnit = nextSpeedUnit(rate, std::nullopt);
    s.uploadRate = 80'000;
    s.uploadUnit = SpeedUnit::kilobytes;
    s.peers = 14;
    s.cacheUsed = 312LL * 1048576;
    s.cacheBudget = 1073741824;
    s.aheadBytes = 48'000'000;
    s.downloadMap = DownloadMap{1000, 420, {{0, 400, DownloadMap::Kind::cached}, {400, 120, DownloadMap::Kind::downloading},
                                            {700, 60, DownloadMap::Kind::cached}}};
    return s;
}

// The application's own light or dark palette.
void usePalette(const char* appearance)
{
    // Compared through QByteArray because == on two char pointers would compare addresses. A name
    // other than "dark" gives the light palette.
    QApplication::setPalette(QByteArray(appearance) == "dark" ? fusionDarkPalette() : fusionLightPalette());
}

} // namespace

TEST_F(PlayerScreenTest, ChipMapInfoAndTracksFollowTheStatus)
{
    make();
    start();
    EXPECT_EQ(screen->statusChip(), nullptr) << "no chip before the first status";
    auto source = std::make_shared<SilentCounters>();
    statusModel.begin(source);
    // The time handed in with each status. It grows by one per status, so they arrive in order and
    // apart.
    double at = 100;
    statusModel.accept(liveStatus(1'200'000), at, statusModel.serial());
    settle();
    auto* chip = qobject_cast<StatusChip*>(screen->statusChip());
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->summary(), QStringLiteral("Download 1.2 MB/s, upload 80 KB/s, 14 peers, cache 312 MB"));
    const int width = chip->width();
    // The rates differ in unit and in number of digits. The chip has to reserve its width, or it
    // would jump about beside the title with each new status.
    for (std::int64_t rate : {5'000LL, 999'999LL, 12'345'678LL}) {
        at += 1;
        statusModel.accept(liveStatus(rate), at, statusModel.serial());
        settle();
        EXPECT_EQ(chip->width(), width) << rate;
    }
    ASSERT_NE(screen->downloadMap(), nullptr);
    EXPECT_TRUE(screen->downloadMap()->map().has_value());
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_chip_playing")));

    // The chip follows the chrome (here the stand-in player, silent for
    // 3 s, also starts rebuffering: the chip then shows the pieces).
    hideChrome();
    if (!adapter->session().isRebuffering) {
        EXPECT_EQ(screen->statusChip(), nullptr);
    }
    clock.advance(10ms);
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 300), QPointF(300, 300), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // Sent to the window's QWindow, where the platform's own events arrive, so Qt itself finds the
    // widget under the point.
    QApplication::sendEvent(window->windowHandle(), &move);
    settle();
    screen->finishFades();
    EXPECT_NE(screen->statusChip(), nullptr);

    // Panels on screen; switching or closing them leaves no other behind.
    const auto panelsShown = [&] {
        int shown = 0;
        // Panels are direct children of the screen, so deeper widgets need no search. Hidden ones
        // do not count; a panel still visible while fading out does.
        for (QWidget* child : screen->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            shown += child->isVisible() && (qobject_cast<TracksPopover*>(child) || qobject_cast<SessionInfoPopover*>(child));
        return shown;
    };
    for (const char* appearance : {"light", "dark"}) {
        usePalette(appearance);
        settle();
        EXPECT_EQ(panelsShown(), 0);
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_chip_rebuffering_") + QLatin1String(appearance)));
        screen->setPopup(PlayerPopups::Kind::info, true);
        settle();
        screen->finishFades();
        ASSERT_NE(qobject_cast<SessionInfoPopover*>(screen->panel()), nullptr);
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_info_") + QLatin1String(appearance)));
        // Opens the tracks without closing the info panel first. After the fades exactly one of
        // the two may remain; the count at the top of the next round checks the closing in the
        // same way.
        screen->setPopup(PlayerPopups::Kind::tracks, true);
        settle();
        screen->finishFades();
        ASSERT_NE(qobject_cast<TracksPopover*>(screen->panel()), nullptr);
        EXPECT_EQ(panelsShown(), 1);
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_tracks_") + QLatin1String(appearance)));
        screen->setPopup(PlayerPopups::Kind::tracks, false);
        settle();
    }

    // A press outside an open panel closes it; one inside does not.
    screen->setPopup(PlayerPopups::Kind::info, true);
    settle();
    // The point is in the panel's own coordinates, so it lies inside; the click below is at (200,
    // 200) of the screen, outside it.
    QTest::mouseClick(screen->panel(), Qt::LeftButton, {}, QPoint(20, 20));
    settle();
    EXPECT_TRUE(screen->popups().isOpen(PlayerPopups::Kind::info));
    QTest::mouseClick(screen, Qt::LeftButton, {}, QPoint(200, 200));
    settle();
    EXPECT_FALSE(screen->popups().open.has_value());

    // Waiting for the session: the info panel without rows.
    statusModel.end();
    settle();
    screen->setPopup(PlayerPopups::Kind::info, true);
    settle();
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_info_waiting")));
}

TEST_F(PlayerScreenTest, TooltipsWaitForTheHoverAndKeepTheChrome)
{
    make();
    start();
    HUDButton* play = screen->hud()->button(QStringLiteral("playPause"));
    HUDButton* tracks = screen->hud()->button(QStringLiteral("tracks"));
    ASSERT_TRUE(play && tracks);
    QEvent enter(QEvent::Enter);
    // The event is handed to the button directly and no pointer moves, so what follows comes from
    // this hover alone.
    QApplication::sendEvent(play, &enter);
    settle();
    EXPECT_FALSE(screen->tooltips()->isShown()) << "nothing before the wait ends";
    ASSERT_FALSE(tooltipWaits.empty());
    // Plays the end of the wait by calling the latest one by hand; no real time has to pass.
    tooltipWaits.back()();
    settle();
    EXPECT_TRUE(screen->tooltips()->isShown());
    EXPECT_TRUE(screen->state().isTooltipShown);
    EXPECT_TRUE(screen->state().keepsChrome());
    QWidget* tip = screen->tooltips()->view();
    ASSERT_NE(tip, nullptr);
    // Later siblings draw over earlier ones.
    EXPECT_GT(screen->children().indexOf(tip), screen->children().indexOf(screen->hud()))
        << "the tooltip stands over the control bar";
    pumpFor(200ms); // its 0.12 s fade, for the picture only
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_tooltip")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(play, &leave);
    settle();
    EXPECT_FALSE(screen->tooltips()->isShown());
    EXPECT_FALSE(screen->state().isTooltipShown);

    // A pass shorter than the wait shows nothing: the wait of a left control
    // no longer fires.
    QApplication::sendEvent(play, &enter);
    // The wait is copied before the pointer leaves. Leaving drops the token, so the call
    // afterwards finds it gone and must not open a tooltip.
    auto stale = tooltipWaits.back();
    QApplication::sendEvent(play, &leave);
    stale();
    settle();
    EXPECT_FALSE(screen->tooltips()->isShown());

    // No tooltip for a button whose popover is open.
    screen->setPopup(PlayerPopups::Kind::tracks, true);
    settle();
    QApplication::sendEvent(tracks, &enter);
    // This wait has not been cancelled and does fire. The open popover is what holds the tooltip
    // back. The hover lasts on, so closing the popover shows the tooltip without a new wait.
    tooltipWaits.back()();
    settle();
    EXPECT_FALSE(screen->tooltips()->isShown());
    screen->setPopup(PlayerPopups::Kind::tracks, false);
    settle();
    EXPECT_TRUE(screen->tooltips()->isShown()) << "shows at once when the popover closes";
}

// The layers over the video are drawn from pictures of themselves: each
// picture stays while nothing in its layer changes, and a changed control
// (also one changed while the chrome was hidden) is in the next paint,
// drawn as the layer would draw itself, names starting right to left
// included.
TEST_F(PlayerScreenTest, LayersRepaintFromPicturesUntilAControlChanges)
{
    make({QStringLiteral("Show/Season 1/e01.mkv"), QString::fromUtf8("Show/Season 1/\u05d0\u05d1\u05d2 <b>x</b>.mkv")});
    auto record = start();
    ASSERT_NE(qobject_cast<CachedLayerEffect*>(screen->title()->graphicsEffect()), nullptr);
    // The helpers below capture `layer` and `effect` by reference. Giving both new values later
    // points the same helpers at the playlist.
    QWidget* layer = screen->hud();
    auto* effect = qobject_cast<CachedLayerEffect*>(layer->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    auto* elapsed = screen->hud()->findChild<QLabel*>(QStringLiteral("elapsed"));
    ASSERT_NE(elapsed, nullptr);

    // The layer's part of the window (the chip beside the title animates).
    const auto picture = [&] {
        const QImage image = window->grab().toImage();
        const QRect area(layer->mapTo(window.get(), QPoint()), layer->size());
        const qreal ratio = image.devicePixelRatio();
        return image.copy(QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toRect());
    };
    // What the layer looks like drawn directly, without its picture.
    const auto direct = [&] {
        effect->setEnabled(false);
        const QImage image = picture();
        effect->setEnabled(true);
        return image;
    };
    // The largest difference in a colour channel over the picture, from 0 for equal to 255.
    // Different sizes count as 255, so a wrongly sized picture cannot pass as similar. Both images
    // are converted first so that each pixel can be read as one QRgb; alpha is left out.
    const auto differs = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size())
            return 255;
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        int most = 0;
        for (int row = 0; row < x.height(); ++row) {
            const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
            const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
            for (int col = 0; col < x.width(); ++col)
                most = std::max({most, std::abs(qRed(p[col]) - qRed(q[col])),
                                 std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col]))});
        }
        return most;
    };
    // Rounding of the translucent blends, not a visible change.
    constexpr int kRounding = 3;

    const QImage first = picture();
    const int renders = effect->renders();
    const QImage again = picture();
    EXPECT_EQ(effect->renders(), renders) << "nothing changed: the bar is not drawn again";
    EXPECT_EQ(differs(first, again), 0);

    // A change and the elapsed text expected after it. The steps run in order on one player, so a
    // time set by one step still holds in the next: 125 s stays "2:05" through the pause and the
    // hover.
    struct Step {
        const char* name;
        std::function<void()> change;
        QString elapsed;
    };
    const Step steps[] = {
        {"a new time", [&] { onPlayer([&] { record->reportTime(65'000); }); }, QStringLiteral("1:05")},
        {"a move while hidden",
         [&] {
             // The time changes while the bar is hidden, after a paint without it. If the effect
             // missed changes made in that state, the old picture would come back with the bar.
             hideChrome();
             ASSERT_FALSE(screen->hud()->isVisible());
             (void)window->grab();
             onPlayer([&] { record->reportTime(125'000); });
             QTest::mouseMove(window.get(), QPoint(420, 260));
             settle();
             screen->finishFades();
             ASSERT_TRUE(screen->hud()->isVisible());
         },
         QStringLiteral("2:05")},
        {"a pause", [&] { key(Qt::Key_Space); }, QStringLiteral("2:05")},
        {"a hovered button",
         [&] {
             QEvent enter(QEvent::Enter);
             QApplication::sendEvent(screen->hud()->button(QStringLiteral("stop")), &enter);
             settle();
         },
         QStringLiteral("2:05")},
    };
    QImage before = again;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Three things are asked of each change: the bar was drawn again, the result differs from
        // the picture before by more than rounding, and it matches the bar drawn directly. The
        // count alone would not notice a redraw of stale content.
        const int rendered = effect->renders();
        step.change();
        EXPECT_EQ(elapsed->text(), step.elapsed);
        const QImage cached = picture();
        EXPECT_GT(effect->renders(), rendered) << "the change draws the bar again";
        EXPECT_GT(differs(before, cached), kRounding) << "the change shows";
        EXPECT_LE(differs(cached, direct()), kRounding) << "as the bar draws itself";
        before = cached;
    }

    // The playlist, whose second name starts in Hebrew.
    screen->setPopup(PlayerPopups::Kind::playlist, true);
    settle();
    // From here picture() and direct() look at the playlist, through the captured references.
    layer = screen->playlist();
    ASSERT_NE(layer, nullptr);
    effect = qobject_cast<CachedLayerEffect*>(layer->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    const QImage opened = picture();
    EXPECT_LE(differs(opened, direct()), kRounding) << "names keep the direction of the panel";
    const int rendered = effect->renders();
    key(Qt::Key_Down);
    const QImage moved = picture();
    EXPECT_GT(effect->renders(), rendered);
    EXPECT_GT(differs(opened, moved), kRounding) << "the focused row shows";
    EXPECT_LE(differs(moved, direct()), kRounding);
}

// The buffering card over a frame in its three forms: what waits, the rate,
// and the start buffer's progress, whole and inside the frame.
TEST(PlayerFiguresScreenshots, BufferingCards)
{
    // This test has no fixture, so the application has to be created here, before the first
    // widget.
    app();
    // With only a fraction the card can give a percentage. Once the buffered and target times are
    // there too, it names those instead: 12000 and 30000 ms become "0:12 of 0:30", and their
    // quotient is the fraction of 0.4. The bar counts in thousandths, so 0.45 is 450.
    StartupProgress noIndex;
    noIndex.fraction = 0.45;
    StartupProgress timed;
    timed.fraction = 0.4;
    timed.bufferedMs = 12000;
    timed.targetMs = 30000;
    const struct {
        const char* name;
        std::optional<std::int64_t> rate;
        std::optional<StartupProgress> startup;
        const char* caption;
        int progress; // -1: no progress bar
    } cases[] = {
        {"pieces", std::nullopt, std::nullopt, "Downloading needed pieces", -1},
        {"percent", 2'400'000, noIndex, "Filling the start buffer \u00b7 45% \u00b7 \u2193 2.4 MB/s", 450},
        {"timed", 850'000, timed, "Buffered 0:12 of 0:30 \u00b7 \u2193 850 KB/s", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget frame;
        frame.resize(480, 270);
        auto* video = new FakeFrame(&frame);
        video->setGeometry(frame.rect());
        auto* card = new BufferingCard(&frame);
        card->set(c.rate, c.startup);
        // Placed after set(), because the caption decides how wide the card is.
        card->move((480 - card->width()) / 2, (270 - card->height()) / 2);
        frame.show();
        pumpFor(20ms);
        EXPECT_TRUE(frame.rect().contains(card->geometry()));
        // The caption the card shows, whole.
        const QList<QLabel*> labels = card->findChildren<QLabel*>();
        // Looks for the exact text among the card's labels, so a shortened caption is not found.
        // The width check below covers the other case, a full text in a label too narrow for it.
        const auto shown = std::find_if(labels.cbegin(), labels.cend(),
                                        [&](QLabel* label) { return label->text() == QString::fromUtf8(c.caption); });
        ASSERT_NE(shown, labels.cend()) << c.caption;
        EXPECT_TRUE((*shown)->isVisibleTo(card));
        EXPECT_GE((*shown)->width(), (*shown)->sizeHint().width()) << "not cut";
        EXPECT_EQ(card->progress()->isVisibleTo(card), c.progress >= 0);
        if (c.progress >= 0)
            EXPECT_EQ(card->progress()->value(), c.progress);
        EXPECT_TRUE(screenshot(&frame, QStringLiteral("player_buffering_") + QLatin1String(c.name)));
    }
}

namespace {

// A controller listing `count` subtitle files beside "Show/clip.mkv": the
// companion "clip.srt" and the rest in "Show/Extras".
std::unique_ptr<SubtitleController> listing(int count)
{
    QStringList paths{QStringLiteral("Show/clip.mkv")};
    if (count > 0)
        paths << QStringLiteral("Show/clip.srt");
    // The video is entry 0, the companion 1, and extra number i is entry i + 1, so extra07 is
    // entry 8. With a count of 21 the extras run from 01 to 20, padded to two digits.
    for (int i = 1; i < count; ++i)
        paths << QStringLiteral("Show/Extras/extra%1.vtt").arg(i, 2, 10, QLatin1Char('0'));
    // The contents stay until the process ends, so what begin() is given outlives the controller
    // whatever it keeps of it. Each is held through its own pointer, so its address does not
    // change when the vector grows.
    static std::vector<std::unique_ptr<TorrentContents>> keep;
    keep.push_back(std::make_unique<TorrentContents>(makeContents(QStringLiteral("Show"), paths, 20'000)));
    auto controller = std::make_unique<SubtitleController>();
    controller->begin(*keep.back(), keep.back()->entries[0], nullptr, nullptr);
    // The sheet closes by turning this off, and the tests read it back, so it has to be on
    // beforehand.
    controller->setPickerPresented(true);
    return controller;
}

} // namespace

// The screen's own pixel ratio (2 in the ratio-2 run): symbols come out at
// their logical size.
TEST(PlayerSymbols, DrawnAtTheirSizeOnTheScreensRatio)
{
    app();
    const qreal ratio = qApp->devicePixelRatio();
    for (const QColor& color : {QColor(Qt::white), QColor(255, 159, 10)}) {
        const QPixmap symbol = PlayerSymbol::pixmap(QStringLiteral("checkmark"), 12, color, ratio);
        // At a ratio of 2 the pixmap has 24x24 pixels and still measures 12x12 in logical units.
        // Without the ratio set on it, it would be drawn twice too large.
        EXPECT_EQ(symbol.size(), QSize(12, 12) * ratio) << ratio;
        EXPECT_EQ(symbol.deviceIndependentSize(), QSizeF(12, 12));
    }
}

TEST(SubtitlePickerSheet, StatesSearchAndButtons)
{
    app();
    using P = SubtitleController::PickerState;
    // The primary button's title.
    EXPECT_EQ(SubtitlePickerSheet::primaryTitle(P::browsing(), 3), QStringLiteral("Load Subtitle"));
    // "Try Again" needs two things: a failure that a new attempt may mend, and the failed file
    // still being the selected one. Here file 3 failed and is selected. With a file that is no
    // subtitle, or with file 4 selected instead, the button offers a fresh load.
    EXPECT_EQ(SubtitlePickerSheet::primaryTitle(P::failed(3, SubtitleFailure::noRoom), 3), QStringLiteral("Try Again"));
    EXPECT_EQ(SubtitlePickerSheet::primaryTitle(P::failed(3, SubtitleFailure::verification), 3),
              QStringLiteral("Try Again"));
    EXPECT_EQ(SubtitlePickerSheet::primaryTitle(P::failed(3, SubtitleFailure::notSubtitle), 3),
              QStringLiteral("Load Subtitle"));
    EXPECT_EQ(SubtitlePickerSheet::primaryTitle(P::failed(3, SubtitleFailure::noRoom), 4), QStringLiteral("Load Subtitle"));

    // No files: the empty page, and Close cancels the picker.
    {
        auto controller = listing(0);
        SubtitlePickerSheet sheet(controller.get());
        sheet.show();
        EXPECT_TRUE(sheet.emptyText().startsWith(QStringLiteral("No Subtitle Files")));
        EXPECT_TRUE(screenshot(&sheet, QStringLiteral("subtitle_sheet_empty")));
        EXPECT_TRUE(sheet.closeButton()->isDefault());
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_FALSE(controller->isPickerPresented());
    }
    {
        auto controller = listing(0);
        SubtitlePickerSheet sheet(controller.get());
        sheet.show();
        QTest::keyClick(&sheet, Qt::Key_Return);
        EXPECT_FALSE(controller->isPickerPresented()) << "Return presses Close";
    }
    // 20 files: no search; 21: a search field.
    for (const int count : {20, 21}) {
        // Declared before the sheet, which uses it through a plain pointer, so it is destroyed
        // after it.
        auto controller = listing(count);
        SubtitlePickerSheet sheet(controller.get());
        sheet.show();
        pumpFor(10ms);
        EXPECT_EQ(sheet.search()->isVisible(), count > 20) << count;
        EXPECT_TRUE(sheet.emptyText().isEmpty());
        // The companion is preselected.
        ASSERT_TRUE(sheet.selection().has_value());
        EXPECT_EQ(*sheet.selection(), 1);
        EXPECT_TRUE(sheet.primaryButton()->isEnabled());
        // Return anywhere in the sheet presses the primary button, never Cancel.
        EXPECT_TRUE(sheet.primaryButton()->isDefault());
        EXPECT_FALSE(sheet.closeButton()->isDefault());
        // In a dialog a focused button with autoDefault takes Return even when another is the
        // default, so Cancel must have neither property.
        EXPECT_FALSE(sheet.cancelButton()->isDefault() || sheet.cancelButton()->autoDefault());
        if (count == 21) {
            for (const char* appearance : {"light", "dark"}) {
                usePalette(appearance);
                pumpFor(10ms);
                EXPECT_TRUE(screenshot(&sheet, QStringLiteral("subtitle_sheet_list_") + QLatin1String(appearance)));
            }
            // A search that hides the selection drops it; no match says so.
            sheet.setQuery(QStringLiteral("extra07"));
            // Keeping a hidden selection would let the primary button load a file the list no
            // longer shows; that is why the button is disabled together with it.
            EXPECT_FALSE(sheet.selection().has_value());
            EXPECT_FALSE(sheet.primaryButton()->isEnabled());
            EXPECT_EQ(sheet.visibleFiles(), std::vector<std::int64_t>{8});
            sheet.setQuery(QStringLiteral("nothing here"));
            EXPECT_TRUE(sheet.visibleFiles().empty());
            EXPECT_TRUE(screenshot(&sheet, QStringLiteral("subtitle_sheet_no_match")));
            sheet.setQuery(QString());
            EXPECT_EQ(sheet.visibleFiles().size(), 21u);
        }
    }
    // The palette is shared by the process, and tests without the fixture do not reset it on their
    // own.
    usePalette("light");
}

TEST(SubtitlePickerSheet, GroupTexts)
{
    app();
    SubtitleFile file;
    file.entry.name = QStringLiteral("clip.fr.srt");
    file.entry.size = 12'000;
    file.languageCode = QStringLiteral("fr");
    // A fixed locale keeps the language name and the size format from depending on the machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(SubtitleGroupText::row(file, std::nullopt, false, english), QStringLiteral("clip.fr.srt, French, 12 KB"));
    // The parts follow a fixed order: name, language, size, then "loaded" if it is, then the
    // folder if one is given. 12'000 bytes count in thousands, giving 12 KB.
    EXPECT_EQ(SubtitleGroupText::row(file, QStringLiteral("Subs"), true, english),
              QStringLiteral("clip.fr.srt, French, 12 KB, loaded, in Subs"));
    SubtitleSection section;
    section.title = QStringLiteral("Subs");
    section.files = {file, file};
    EXPECT_EQ(SubtitleGroupText::header(section, true), QStringLiteral("Subs, 2 files, expanded"));
    EXPECT_EQ(SubtitleGroupText::header(section, false), QStringLiteral("Subs, 2 files, collapsed"));
}

namespace {

// Share of the pixels of `area` in `image` (logical coordinates) within a
// small distance of `colour`.
double shareNear(const QImage& image, const QRect& area, const QColor& colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    // The area is in logical units and the image in pixels, so both its position and its size are
    // multiplied by the ratio.
    const QRect pixels(QPoint(qRound(area.left() * ratio), qRound(area.top() * ratio)), area.size() * ratio);
    const QRect inside = pixels.intersected(rgb.rect());
    // An area outside the image has no pixels, and the division at the end would be by zero.
    if (inside.isEmpty())
        return 0;
    qint64 near = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // The sum is formed first and then compared, so each pixel adds 0 or 1. Being off by 19 in
        // all three channels gives 57 and counts as near, by 20 gives 60 and does not.
        for (int x = inside.left(); x <= inside.right(); ++x)
            near += std::abs(qRed(line[x]) - colour.red()) + std::abs(qGreen(line[x]) - colour.green())
                        + std::abs(qBlue(line[x]) - colour.blue())
                    < 60;
    }
    return double(near) / (double(inside.width()) * inside.height());
}

// The chosen segment of a size picker, judged by the picture: the one
// segment mostly in the highlight colour; -1 when none or several are.
int segmentShownChosen(const QImage& picture, const SubtitleSizePicker& picker, const QPoint& offset,
                       const QColor& highlight)
{
    int chosen = -1;
    for (int index = 0; index < 3; ++index) {
        QAbstractButton* segment = picker.button(index);
        const QRect area(segment->mapTo(&picker, QPoint()) + offset, segment->size());
        // The outer 3 px are left out so that borders and rounded corners do not count. Text over
        // the highlight lowers the share, hence more than half instead of nearly all.
        if (shareNear(picture, area.adjusted(3, 3, -3, -3), highlight) > 0.5) {
            if (chosen >= 0)
                return -1;
            chosen = index;
        }
    }
    return chosen;
}

} // namespace

// While the control bar shows, the subtitles rise so their bottom sits
// above the bar's top; when it hides they return to the picture's bottom.
TEST_F(PlayerScreenTest, SubtitlesRiseAboveTheBarWhileItShows)
{
    // The rule: a picture that reaches under the bar rises by the overlap
    // and the gap; one that ends above it stays.
    struct Case {
        QSize area;
        QSize picture;
        int barTop;
        double lift;
    };
    // The gap is 12. In the first case the picture ends at 540 and the bar starts at 450, so the
    // rise is 90 + 12 = 102 px, given as a share of the picture's height. The letterboxed one ends
    // at 470: 20 + 12 = 32 of 401.
    const Case cases[] = {
        {{960, 540}, {1920, 1080}, 450, 102.0 / 540}, // fills the window
        {{960, 540}, {320, 240}, 450, 102.0 / 540},   // pillarboxed: still down to the bottom
        {{960, 540}, {2390, 1000}, 450, 32.0 / 401},  // letterboxed to 960x401 at 69: ends at 470
        {{960, 540}, {3000, 1000}, 450, 0},           // 960x320 at 110: ends at 430, above the bar
        {{960, 540}, {}, 450, 102.0 / 540},           // no size yet: the window
        {{960, 900}, {1920, 1080}, 800, 0},           // 960x540 at 180: ends at 720
    };
    for (const Case& c : cases)
        EXPECT_NEAR(PlayerScreen::subtitleLift(PlayerScreen::pictureRect(c.area, c.picture), c.barTop), c.lift, 1e-9)
            << c.picture.width() << "x" << c.picture.height();

    make();
    auto record = start();
    ASSERT_EQ(adapter->videoSize(), QSize(320, 240));
    ASSERT_TRUE(screen->chrome()->isVisible());
    const QRect picture = PlayerScreen::pictureRect(screen->size(), adapter->videoSize());
    const int barTop = screen->hud()->geometry().top();
    // The subtitles' line: bottom-aligned text ending `lift` above the
    // picture's bottom.
    const auto subtitleRect = [&] {
        // Turns the share back into pixels to find where the text would end. The lowest line of
        // the picture is the starting point, not that of the window.
        const int bottom = picture.top() + picture.height() - qRound(adapter->subtitleLift() * picture.height());
        return QRect(picture.left(), bottom - 40, picture.width(), 40);
    };
    EXPECT_GT(adapter->subtitleLift(), 0);
    // QRect::bottom() is the last row inside, so adding 1 gives the edge. The other 1 allows for
    // rounding the share to whole pixels.
    EXPECT_LE(subtitleRect().bottom() + 1, barTop - PlayerScreen::kSubtitleGap + 1)
        << "the subtitles end at " << subtitleRect().bottom() << ", the bar starts at " << barTop;
    const auto lastMargin = [&] {
        std::string last;
        // The calls are read on the lane, where the player receives them. The last margin is the
        // one in force, as showing and hiding the bar each set a new one.
        onLane(lane, [&] {
            for (const auto& call : record->calls)
                if (call.rfind("margin:", 0) == 0)
                    last = call;
        });
        return last;
    };
    // The player takes the margin in lines of the video, not of the screen. A share of 102/540,
    // for example, would be 45.3 of 240 lines and go out as 45.
    EXPECT_EQ(lastMargin(), "margin:" + std::to_string(std::llround(adapter->subtitleLift() * 240)))
        << "in pixels of the 240-line picture";

    hideChrome();
    settle();
    EXPECT_EQ(adapter->subtitleLift(), 0);
    EXPECT_EQ(lastMargin(), "margin:0") << "back at the bottom";
    EXPECT_EQ(subtitleRect().bottom() + 1, picture.top() + picture.height());

    QTest::mouseMove(window.get(), QPoint(300, 200));
    settle();
    EXPECT_GT(adapter->subtitleLift(), 0) << "up again with the bar";
    EXPECT_LE(subtitleRect().bottom() + 1, barTop - PlayerScreen::kSubtitleGap + 1);

    // Without the screen, nothing lifts them.
    window.reset();
    EXPECT_EQ(adapter->subtitleLift(), 0);
}

// The info popover closed by its own button (and the tracks button pressed
// while it is open) leaves no control of the bar focused and no tooltip,
// through a pause and a resume.
TEST_F(PlayerScreenTest, ClosingAPopoverByItsButtonLeavesNoFocusOrTooltip)
{
    make();
    start();
    HUDButton* info = screen->hud()->button(QStringLiteral("info"));
    HUDButton* tracks = screen->hud()->button(QStringLiteral("tracks"));
    ASSERT_TRUE(info && tracks);
    const auto focusInBar = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr && (focus == screen->hud() || screen->hud()->isAncestorOf(focus));
    };
    const auto clickCentre = [&](QWidget* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    };

    clickCentre(info);
    ASSERT_TRUE(screen->popups().isOpen(PlayerPopups::Kind::info));
    clickCentre(info);
    EXPECT_FALSE(screen->popups().open.has_value());
    // The message is evaluated only when the check fails, and then a widget in the bar has the
    // focus, so the pointer in it is not null.
    EXPECT_FALSE(focusInBar()) << "focus went to " << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_FALSE(screen->tooltips()->isShown()) << "tooltip of "
                                                 << screen->tooltips()->shownControl()->objectName().toStdString();
    EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_info_closed_by_its_button")));
    // Space is also a telling key here: a focused button would take it as its own press, and the
    // player would not pause.
    key(Qt::Key_Space);
    EXPECT_FALSE(adapter->session().wantsPlay);
    key(Qt::Key_Space);
    EXPECT_TRUE(adapter->session().wantsPlay);
    EXPECT_FALSE(focusInBar());
    EXPECT_FALSE(screen->tooltips()->isShown());
    for (QWidget* control : screen->hud()->findChildren<HUDButton*>())
        EXPECT_FALSE(control->hasFocus()) << control->objectName().toStdString();

    // The tracks button pressed while the info popover is open opens its own.
    clickCentre(info);
    ASSERT_TRUE(screen->popups().isOpen(PlayerPopups::Kind::info));
    // The press falls outside the open panel, which by itself would just close it. The button's
    // own action still has to count, so the tracks open in the same click.
    clickCentre(tracks);
    EXPECT_TRUE(screen->popups().isOpen(PlayerPopups::Kind::tracks));
    EXPECT_FALSE(screen->tooltips()->isShown());
    clickCentre(tracks);
    EXPECT_FALSE(screen->popups().open.has_value());
    EXPECT_FALSE(focusInBar());
    EXPECT_FALSE(screen->tooltips()->isShown());
}

// The size control in the tracks popover shows which size is chosen, before
// and after a change, in the light and the dark appearance; the settings
// form's sample control too.
TEST_F(PlayerScreenTest, SubtitleSizeShowsTheChosenSegmentInBothPalettes)
{
    // The order of these locals matters, as they are destroyed in reverse: the model goes before
    // the defaults it is built on, and the folder of the file last.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("preferences.json")));
    SettingsModel model(defaults);
    settings = &model;
    make();
    start();
    for (const char* appearance : {"light", "dark"}) {
        usePalette(appearance);
        model.setSubtitleSize(SubtitleSize::normal);
        screen->setPopup(PlayerPopups::Kind::tracks, true);
        settle();
        screen->finishFades();
        auto* picker = screen->panel() ? screen->panel()->findChild<SubtitleSizePicker*>() : nullptr;
        ASSERT_NE(picker, nullptr);
        const QColor highlight = picker->palette().color(QPalette::Highlight);
        const QPoint offset = picker->mapTo(window.get(), QPoint());
        // Judged on the window's picture: the popover is drawn from a
        // cached picture of itself.
        EXPECT_EQ(segmentShownChosen(window->grab().toImage(), *picker, offset, highlight), 1) << appearance;
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_tracks_size_normal_") + QLatin1String(appearance)));
        QTest::mouseClick(picker->button(2), Qt::LeftButton, {}, picker->button(2)->rect().center());
        settle();
        EXPECT_EQ(model.subtitleSize(), SubtitleSize::large);
        EXPECT_EQ(segmentShownChosen(window->grab().toImage(), *picker, offset, highlight), 2) << appearance;
        EXPECT_TRUE(screenshot(window.get(), QStringLiteral("player_tracks_size_large_") + QLatin1String(appearance)));
        screen->setPopup(PlayerPopups::Kind::tracks, false);
        settle();

        // The settings form's control: "Aa" samples beside the names.
        QWidget form;
        // The form has no parent to take a background from. Its palette and the filling are set
        // here so the samples are drawn over the appearance under test.
        form.setPalette(QApplication::palette());
        form.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&form);
        auto* samples = new SubtitleSizePicker(&model, SubtitleSizePicker::Style::samples, &form);
        layout->addWidget(samples);
        form.show();
        settle();
        const QColor formHighlight = samples->palette().color(QPalette::Highlight);
        const QPoint at = samples->mapTo(&form, QPoint());
        // This control was created after the click in the popover and shares only the model with
        // it, so showing the large size means it reads its start value from there.
        EXPECT_EQ(segmentShownChosen(form.grab().toImage(), *samples, at, formHighlight), 2) << appearance;
        samples->setFocus();
        // One step left from large is normal, and the key has to change the model as well as the
        // picture.
        QTest::keyClick(samples, Qt::Key_Left);
        EXPECT_EQ(model.subtitleSize(), SubtitleSize::normal);
        settle();
        EXPECT_EQ(segmentShownChosen(form.grab().toImage(), *samples, at, formHighlight), 1) << appearance;
        EXPECT_TRUE(screenshot(&form, QStringLiteral("settings_subtitle_size_") + QLatin1String(appearance)));
    }
    usePalette("light");
    // The settings model is a local of this test and ends before TearDown runs. The screen points
    // to it, so the window has to go here.
    window.reset();
}
