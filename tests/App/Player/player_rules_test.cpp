// The player window's rules without widgets on screen: the screen's
// decisions and reactions, title insets, the chrome's timing on a manual
// clock, popups, time texts, the key table and the router, the playlist's
// rows, texts and focus moves.

#include "App/Player/HUDTooltip.h"
#include "App/Player/PlayerChrome.h"
#include "App/Player/PlayerHUD.h"
#include "App/Player/PlayerKey.h"
#include "App/Player/PlayerOverlay.h"
#include "App/Player/PlayerScreenState.h"
#include "App/Player/PlayerShortcutRouter.h"
#include "App/Player/PlayerTime.h"
#include "App/Player/PlayerTimeline.h"
#include "App/Player/PlayerWindowController.h"
#include "App/Player/PlaylistModel.h"
#include "App/Player/PlaylistRow.h"
#include "Core/Async/ManualClock.h"

#include "App/Player/fake_player_models.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;
using namespace player_window_test;

namespace {

// Checks the player's rules mostly by value: a test builds a state or input, often from a table
// that changes one thing at a time, and compares the answer with the expected one. States that
// need playback start from the playing() snapshot, and cache failures and notices share the one
// shortfall() value. Time moves only when a test advances the manual clock and calls the captured
// tick itself. Tests that create widgets or key events call app() first; it makes one QApplication
// on first use, on the offscreen platform, and the later calls return the same object.
QApplication& app()
{
    // QApplication keeps a reference to argc and uses the argv strings for as long as it lives, so
    // all three are static instead of locals of the lambda.
    static int argc = 1;
    static char name[] = "player_rules_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        // Qt picks its platform plugin while the QApplication is being constructed, so the
        // variable must be set before the next line. With it the tests need no display server.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Allocated and never deleted, so its destructor doesn't run among the static destructors
        // at process exit.
        return new QApplication(argc, argv);
    }();
    return *application;
}

// The baseline for the state tests: no overlay, no buffering card, and nothing that keeps the
// chrome on screen. A case can then change one field and put the whole result down to it. The
// duration is 600000 ms, or ten minutes.
PlaybackSnapshot playing()
{
    PlaybackSnapshot s;
    s.state = SessionState::playing;
    s.wantsPlay = true;
    s.hasRenderedFirstFrame = true;
    s.duration = 600000;
    return s;
}

// Each call returns an equal value, so a test can put one into a failure or a notice and compare
// what comes out with a second call.
CacheShortfall shortfall()
{
    return CacheShortfall{CacheShortfallReason::workingSetExceedsBudget, 536870912, 900000000};
}

} // namespace

// ---- Screen decisions.

TEST(PlayerScreenState, OverlayPrecedenceAndBlocking)
{
    struct Case {
        const char* name;
        bool notice;
        std::optional<PlaybackFailure> failure;
        bool stalled;
        PlayerScreenState::Overlay overlay;
    };
    // The order is cache notice, then failure, then stall, and the cases overlap on purpose to
    // show which one wins. A failure of the insufficient cache kind gives the cacheLimit overlay,
    // the same one the notice gives, while other failures give the failure overlay.
    const Case cases[] = {
        {"nothing", false, std::nullopt, false, PlayerScreenState::Overlay::none},
        {"stall", false, std::nullopt, true, PlayerScreenState::Overlay::stalled},
        {"notice beats stall", true, std::nullopt, true, PlayerScreenState::Overlay::cacheLimit},
        {"notice beats failure", true, PlaybackFailure::diskFull(), false, PlayerScreenState::Overlay::cacheLimit},
        {"cache failure", false, PlaybackFailure::insufficientCache(shortfall()), false,
         PlayerScreenState::Overlay::cacheLimit},
        {"failure beats stall", false, PlaybackFailure::unsupported(), true, PlayerScreenState::Overlay::failure},
    };
    for (const auto& c : cases) {
        // A new state for each case, so a notice or failure from an earlier row can't leak into
        // the next.
        PlayerScreenState s;
        s.session = playing();
        if (c.notice)
            s.cacheNotice = CacheLimitNotice{shortfall()};
        s.session.failure = c.failure;
        s.isStalled = c.stalled;
        EXPECT_EQ(s.overlay(), c.overlay) << c.name;
        // Whichever overlay is up blocks the player, and blocking turns the keyboard off. The
        // three answers must change together, or keys would act on a player hidden behind a card.
        EXPECT_EQ(s.isBlocked(), c.overlay != PlayerScreenState::Overlay::none) << c.name;
        EXPECT_EQ(s.isKeyboardEnabled(), !s.isBlocked()) << c.name;
        EXPECT_EQ(s.overlayNotice().has_value(), c.overlay == PlayerScreenState::Overlay::cacheLimit) << c.name;
    }
    // No cacheNotice is set here, so the shortfall in the overlay's notice can only have come from
    // the failure itself.
    PlayerScreenState failed;
    failed.session.failure = PlaybackFailure::insufficientCache(shortfall());
    EXPECT_EQ(failed.overlayNotice()->shortfall, shortfall());
}

// The chrome may hide only when none of these reasons holds. The first case changes nothing and
// expects false; each other case adds a single reason and expects true, so each reason must be
// enough alone.
TEST(PlayerScreenState, KeepsChromeRule)
{
    struct Case {
        const char* name;
        std::function<void(PlayerScreenState&)> change;
        bool keeps;
    };
    const Case cases[] = {
        {"playing, idle", [](PlayerScreenState&) {}, false},
        {"before the first frame", [](PlayerScreenState& s) { s.session.hasRenderedFirstFrame = false; }, true},
        {"paused", [](PlayerScreenState& s) { s.session.wantsPlay = false; }, true},
        {"ended", [](PlayerScreenState& s) { s.session.state = SessionState::ended; }, true},
        {"failed", [](PlayerScreenState& s) { s.session.state = SessionState::failed; }, true},
        {"stopping", [](PlayerScreenState& s) { s.session.state = SessionState::stopping; }, true},
        {"popup", [](PlayerScreenState& s) { s.popups.open = PlayerPopups::Kind::info; }, true},
        {"blocked", [](PlayerScreenState& s) { s.isStalled = true; }, true},
        {"hovering the bar", [](PlayerScreenState& s) { s.isHoveringHUD = true; }, true},
        {"hovering the chip", [](PlayerScreenState& s) { s.isHoveringChip = true; }, true},
        {"tooltip", [](PlayerScreenState& s) { s.isTooltipShown = true; }, true},
        {"picker", [](PlayerScreenState& s) { s.isPickerPresented = true; }, true},
    };
    for (const auto& c : cases) {
        PlayerScreenState s;
        s.session = playing();
        c.change(s);
        EXPECT_EQ(s.keepsChrome(), c.keeps) << c.name;
    }
}

TEST(PlayerScreenState, BufferingCardToastsAndPlaylist)
{
    // The first checks rely on showsTransferStatistics being true by default: rebuffering then
    // gets no card, because the chip already tells the user.
    PlayerScreenState s;
    s.session = playing();
    EXPECT_FALSE(s.bufferingCard());
    s.session.isRebuffering = true;
    EXPECT_FALSE(s.bufferingCard()) << "the chip shows rebuffering while statistics show";
    s.showsTransferStatistics = false;
    EXPECT_TRUE(s.bufferingCard());
    s.session.isRebuffering = false;
    // A startup gives a card that carries its progress. Rebuffering was switched off just before,
    // so the card can't come from there.
    s.session.startup = StartupProgress{};
    ASSERT_TRUE(s.bufferingCard());
    EXPECT_TRUE(s.bufferingCard()->startup);
    s.session.startup.reset();
    // The third source of a card, tested after startup is reset, so that it stands alone.
    s.session.showsBuffering = true;
    EXPECT_TRUE(s.bufferingCard());
    s.isStalled = true;
    EXPECT_FALSE(s.bufferingCard()) << "no card while blocked";

    // The three flags are all set, and the list must come back in this fixed order: offline,
    // history warning, resume.
    PlayerScreenState t;
    t.isOffline = true;
    t.hasHistoryWarning = true;
    t.hasResumeNotice = true;
    using T = PlayerScreenState::Toast;
    EXPECT_EQ(t.toasts(), (std::vector<T>{T::offline, T::historyWarning, T::resume}));
    // A cache notice blocks the player, and the list becomes empty although the three flags are
    // still set.
    t.cacheNotice = CacheLimitNotice{shortfall()};
    EXPECT_TRUE(t.toasts().empty());

    // A playlist needs at least two entries. With one, the layer stays hidden even though the
    // popup state says playlist; raising the count to two shows it with no other change.
    PlayerScreenState p;
    p.entryCount = 1;
    p.popups.open = PlayerPopups::Kind::playlist;
    EXPECT_FALSE(p.hasPlaylist());
    EXPECT_FALSE(p.showsPlaylistLayer());
    p.entryCount = 2;
    EXPECT_TRUE(p.showsPlaylistLayer());
    // Cleaning turns the keyboard off by itself: this state has no notice, failure or stall.
    p.isCleaning = true;
    EXPECT_FALSE(p.isKeyboardEnabled());
}

// reactions compares an old state with a new one and returns what has to be done because of the
// change. Comparing a state with itself must ask for nothing, or the work would be repeated on
// each update.
TEST(PlayerScreenState, Reactions)
{
    PlayerScreenState before;
    before.session = playing();
    before.entryCount = 3;
    before.popups.open = PlayerPopups::Kind::tracks;

    // Going from unblocked to blocked closes the open tracks popup and cancels the picker. The
    // cancel is asked for although isPickerPresented was not set.
    auto blocked = before;
    blocked.isStalled = true;
    auto r = PlayerScreenState::reactions(before, blocked);
    EXPECT_TRUE(r.closePopup);
    EXPECT_TRUE(r.cancelPicker);
    EXPECT_FALSE(PlayerScreenState::reactions(blocked, blocked).cancelPicker) << "once per change";

    // The popup goes straight from tracks to playlist, so the refresh depends on the playlist
    // becoming the open popup and doesn't need a moment with no popup in between.
    auto opened = before;
    opened.popups.open = PlayerPopups::Kind::playlist;
    EXPECT_TRUE(PlayerScreenState::reactions(before, opened).refreshFileStatuses);
    EXPECT_FALSE(PlayerScreenState::reactions(opened, opened).refreshFileStatuses);
    // With no entries left there is no playlist to show, so a popup still set to playlist has to
    // be closed.
    auto gone = opened;
    gone.entryCount = 0;
    EXPECT_TRUE(PlayerScreenState::reactions(opened, gone).closePopup);

    // One announcement per new rebuffering episode.
    auto episode = before;
    episode.session.isRebuffering = true;
    episode.session.rebufferEpisodes = 1;
    EXPECT_TRUE(PlayerScreenState::reactions(before, episode).announceBuffering);
    // Only the position moved and the episode count is still 1, so the announcement isn't repeated
    // while the same rebuffering goes on.
    auto sameEpisode = episode;
    sameEpisode.session.position = 5000;
    EXPECT_FALSE(PlayerScreenState::reactions(episode, sameEpisode).announceBuffering);
    auto ended = episode;
    ended.session.isRebuffering = false;
    // The count goes from 1 to 2 while isRebuffering is false. A higher count isn't enough; the
    // new state must also be rebuffering.
    auto counted = ended;
    counted.session.rebufferEpisodes = 2;
    EXPECT_FALSE(PlayerScreenState::reactions(ended, counted).announceBuffering) << "count rose, not rebuffering";
}

TEST(PlayerTitleLayout, Insets)
{
    struct Case {
        double chip, width, leading, trailing;
    };
    // The trailing inset is the larger of 90 and the chip width plus 32. The leading inset equals
    // it if at least 200 remains between the two, and otherwise falls back to 90. With a chip of
    // 300 that is 332 on each side, so a width of 864 leaves exactly 200 and stays centred, while
    // 863 leaves 199 and doesn't. At a width of 379 with no chip only 199 remains, but the
    // fallback is 90 as well.
    const Case cases[] = {
        {0, 1000, 90, 90},      // no chip: t = 90, centred
        {0, 379, 90, 90},       // narrow: still 90 both
        {300, 1000, 332, 332},  // 1000 − 664 ≥ 200: centred
        {300, 863, 90, 332},    // 863 − 664 < 200: starts at 90
        {300, 864, 332, 332},
        {40, 500, 90, 90},      // 40 + 32 < 90
    };
    for (const auto& c : cases) {
        const auto insets = PlayerTitleLayout::insets(c.chip, c.width);
        EXPECT_EQ(insets.leading, c.leading) << c.chip << " " << c.width;
        EXPECT_EQ(insets.trailing, c.trailing) << c.chip << " " << c.width;
    }
}

TEST(PlayerPopups, BindingWrites)
{
    // At most one popup is open, because the state is a single optional kind and not one flag per
    // popup.
    PlayerPopups popups;
    popups.set(PlayerPopups::Kind::info, true);
    EXPECT_TRUE(popups.isOpen(PlayerPopups::Kind::info));
    popups.set(PlayerPopups::Kind::playlist, true);
    EXPECT_EQ(popups.open, PlayerPopups::Kind::playlist) << "opening one closes the other";
    // A popup that has just been replaced may still report its own closing. That late false must
    // not close the one that took its place.
    popups.set(PlayerPopups::Kind::info, false);
    EXPECT_EQ(popups.open, PlayerPopups::Kind::playlist) << "writing false for another kind changes nothing";
    popups.toggle(PlayerPopups::Kind::playlist);
    EXPECT_FALSE(popups.open);
}

// ---- Chrome and cursor.

TEST(PlayerChrome, HidesAfterTheIdleDelayOnTheTick)
{
    app();
    Async::ManualClock clock;
    std::function<void()> tick;
    int tickers = 0;
    // Stands in for the timer: it stores the callback in tick so the test can fire it by hand, and
    // returns a plain QObject as the handle. The chrome must ask for a tick every 0.25 s.
    auto ticker = [&](double interval, std::function<void()> body) -> std::unique_ptr<QObject> {
        EXPECT_EQ(interval, 0.25);
        ++tickers;
        tick = std::move(body);
        return std::make_unique<QObject>();
    };
    PlayerChrome chrome(3.0, clock, ticker);
    chrome.start();
    // A second start asks for a new ticker, so the count is 2 and tick now holds the newer
    // callback.
    chrome.start();
    EXPECT_EQ(tickers, 2);
    EXPECT_TRUE(chrome.isRunning());

    // Kept: never hides.
    clock.advance(60s);
    // A whole minute without activity is far beyond the 3 s delay, yet nothing hides, because the
    // chrome starts out being kept visible.
    tick();
    EXPECT_TRUE(chrome.isVisible());

    chrome.setKeepsVisible(false);
    // The clock already stands at 60 s. Recording activity now starts the idle time here, so the
    // steps below count from zero.
    chrome.recordActivity();
    clock.advance(2900ms);
    tick();
    EXPECT_TRUE(chrome.isVisible());
    // 2.9 s plus 0.1 s is exactly the 3.0 s delay, and that already counts as idle long enough.
    // Hiding takes effect on the tick that follows.
    clock.advance(100ms);
    tick();
    EXPECT_FALSE(chrome.isVisible()) << "3.0 s after the last activity";
    clock.advance(10s);
    tick();
    EXPECT_FALSE(chrome.isVisible()) << "the tick never shows it";
    // Activity shows the chrome at once, with no tick in between.
    chrome.recordActivity();
    EXPECT_TRUE(chrome.isVisible());
    chrome.stop();
    EXPECT_FALSE(chrome.isRunning());
}

TEST(PlayerWindowController, CursorActions)
{
    using A = PlayerWindowController::CursorAction;
    struct Case {
        bool visible, fullScreen, hidden;
        A action;
    };
    // The cursor is hidden only when the chrome is hidden, the window is full screen and the
    // cursor isn't hidden yet. A hidden cursor comes back as soon as the chrome is visible or the
    // window is no longer full screen. When the cursor is already as it should be, the action is
    // none.
    const Case cases[] = {
        {true, false, false, A::none},  {true, true, true, A::unhide}, {true, false, true, A::unhide},
        {false, true, false, A::hide},  {false, true, true, A::none},  {false, false, false, A::none},
        {false, false, true, A::unhide},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerWindowController::cursorAction(c.visible, c.fullScreen, c.hidden), c.action)
            << c.visible << c.fullScreen << c.hidden;

    app();
    QWidget target;
    PlayerWindowController controller(&target);
    // Two hides are undone by the single unhide below, so hides are not counted. If they were, one
    // unhide too few would leave the user without a cursor.
    controller.hideCursor();
    controller.hideCursor();
    EXPECT_EQ(target.cursor().shape(), Qt::BlankCursor);
    controller.unhideCursor();
    EXPECT_FALSE(controller.isCursorHidden());
    EXPECT_NE(target.cursor().shape(), Qt::BlankCursor);
    controller.hideCursor();
    controller.detach();
    EXPECT_FALSE(controller.isCursorHidden()) << "detaching settles an outstanding hide";
}

// ---- Times.

TEST(PlayerTime, Texts)
{
    struct Case {
        std::int64_t ms;
        bool hours;
        const char* text;
    };
    // Milliseconds are cut off, not rounded, so 59999 is still 0:59, and negative times show as
    // 0:00. The flag alone decides the form: 6135000 ms is 6135 s, which is 1:42:15 with hours and
    // 102:15 without, as the minutes run on past 59.
    const Case cases[] = {
        {-5000, false, "0:00"},   {999, false, "0:00"},      {59999, false, "0:59"},
        {3599999, false, "59:59"}, {0, true, "0:00:00"},     {3600000, true, "1:00:00"},
        {6135000, true, "1:42:15"}, {6135000, false, "102:15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerTime::format(c.ms, c.hours), QString::fromUtf8(c.text)) << c.ms;
    // An unknown duration of 0 gives an empty text and not a zero time.
    EXPECT_EQ(PlayerTime::remaining(0, 0), QString());
    // 3599999 less 1000 is 3598999 ms, cut to 3598 s, or 59:58. The sign in front is the real
    // minus character U+2212, not a hyphen, so a comparison with a typed hyphen would fail.
    EXPECT_EQ(PlayerTime::remaining(1000, 3599999), QStringLiteral("\u221259:58"));
    EXPECT_EQ(PlayerTime::remaining(0, 3600000), QStringLiteral("\u22121:00:00"));
    EXPECT_EQ(PlayerTime::remaining(900000, 600000), QStringLiteral("\u22120:00")) << "past the end";
}

TEST(PlayerTimeline, TimeAtAndSaturation)
{
    // The arguments are the pointer's x, the width and the duration: 50 of 100 is half of 600000.
    // An x outside the bar, as in a drag past its edge, is held to the start or the end.
    EXPECT_EQ(PlayerTimeline::time(50, 100, 600000), 300000);
    EXPECT_EQ(PlayerTimeline::time(-20, 100, 600000), 0);
    EXPECT_EQ(PlayerTimeline::time(130, 100, 600000), 600000);
    EXPECT_EQ(PlayerTimeline::time(1, 3, 10), 3) << "truncated toward zero";
    // Beyond 2^31 ms: no 32-bit end.
    const std::int64_t long_ = 10'000'000'000;
    // Half of the long duration is itself above 2^31, so a 32-bit step anywhere in the calculation
    // would show up here.
    EXPECT_EQ(PlayerTimeline::time(50, 100, long_), 5'000'000'000);
    // Converting a double that doesn't fit an integer is undefined behaviour in C++, so values out
    // of range go to the nearest limit, and NaN, which has no nearest limit, becomes 0.
    EXPECT_EQ(PlayerTimeline::toMilliseconds(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(PlayerTimeline::toMilliseconds(-1e30), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(PlayerTimeline::toMilliseconds(std::nan("")), 0);
    // A duration of 0 must give 0 and not a division by zero.
    EXPECT_EQ(PlayerTimeline::fraction(500, 0), 0);
    EXPECT_EQ(PlayerTimeline::fraction(900, 600), 1);
    EXPECT_EQ(PlayerTimeline::fraction(-5, 600), 0);
}

TEST(PlayerHUD, VolumeSymbolAndPause)
{
    // Mute wins over the level, and a level of 0 looks the same as mute. The step from one wave to
    // two lies between 33 and 34.
    EXPECT_EQ(PlayerHUD::volumeSymbol(50, true), QStringLiteral("speaker-slash"));
    EXPECT_EQ(PlayerHUD::volumeSymbol(0, false), QStringLiteral("speaker-slash"));
    EXPECT_EQ(PlayerHUD::volumeSymbol(33, false), QStringLiteral("speaker-wave1"));
    EXPECT_EQ(PlayerHUD::volumeSymbol(34, false), QStringLiteral("speaker-wave2"));
    auto s = playing();
    EXPECT_TRUE(PlayerHUD::showsPause(s));
    s.state = SessionState::ended;
    EXPECT_FALSE(PlayerHUD::showsPause(s)) << "ended shows Play even while playback is wanted";
    EXPECT_EQ(HUDTooltip::hint(QStringLiteral("Ctrl+F")), QStringLiteral("Shortcut: Ctrl+F"));
}

// ---- Keys.

namespace {

// The scan code is passed separately from the key, so a test can put a key on a place where
// another layout has it. The event is built in the return statement itself, which needs no copy or
// move.
QKeyEvent press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 scanCode = 0,
                bool repeat = false)
{
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QString(), repeat);
}

} // namespace

TEST(PlayerKeyTable, Matching)
{
    app();
    const auto ctrl = Qt::ControlModifier;
    const auto alt = Qt::AltModifier;
    const auto shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scan;
        std::optional<PlayerKey> action;
    };
    // Match looks at the key first and uses the scan code only when the key isn't a Latin one.
    // Ctrl+E on F's place therefore does nothing, while a Cyrillic letter there, with scan code
    // 41, counts as F. Modifiers must fit too: Left goes back alone or with Ctrl+Alt, but not with
    // Shift or Alt alone. Meta and the keypad flag are ignored.
    const Case cases[] = {
        {"space", Qt::Key_Space, {}, 65, PlayerKey::playPause},
        {"left", Qt::Key_Left, {}, 113, PlayerKey::back},
        {"ctrl alt left", Qt::Key_Left, ctrl | alt, 113, PlayerKey::back},
        {"shift left", Qt::Key_Left, shift, 113, std::nullopt},
        {"alt left", Qt::Key_Left, alt, 113, std::nullopt},
        {"right", Qt::Key_Right, {}, 114, PlayerKey::forward},
        {"keypad right", Qt::Key_Right, Qt::KeypadModifier, 114, PlayerKey::forward},
        {"ctrl up", Qt::Key_Up, ctrl, 111, PlayerKey::volumeUp},
        {"ctrl down", Qt::Key_Down, ctrl, 116, PlayerKey::volumeDown},
        {"ctrl alt down", Qt::Key_Down, ctrl | alt, 116, PlayerKey::mute},
        {"m", Qt::Key_M, {}, 58, PlayerKey::mute},
        {"ctrl f", Qt::Key_F, ctrl, 41, PlayerKey::fullScreen},
        {"meta ctrl f", Qt::Key_F, ctrl | Qt::MetaModifier, 41, PlayerKey::fullScreen},
        {"plain f", Qt::Key_F, {}, 41, std::nullopt},
        {"ctrl f, other layout's place", Qt::Key_F, ctrl, 26, PlayerKey::fullScreen},
        {"ctrl e on F's place", Qt::Key_E, ctrl, 41, std::nullopt},
        {"cyrillic on F's place", 0x0430, ctrl, 41, PlayerKey::fullScreen},
        {"cyrillic elsewhere", 0x0430, ctrl, 40, std::nullopt},
        {"cyrillic m place", 0x044C, {}, 58, PlayerKey::mute},
        {"esc", Qt::Key_Escape, {}, 9, PlayerKey::exitFullScreen},
        {"ctrl period", Qt::Key_Period, ctrl, 60, PlayerKey::stop},
        {"ctrl shift p", Qt::Key_P, ctrl | shift, 33, PlayerKey::playlist},
        {"ctrl p", Qt::Key_P, ctrl, 33, std::nullopt},
        {"ctrl i", Qt::Key_I, ctrl, 31, PlayerKey::info},
        {"ctrl shift t", Qt::Key_T, ctrl | shift, 28, PlayerKey::tracks},
        {"ctrl shift t, cyrillic", 0x0415, ctrl | shift, 28, PlayerKey::tracks},
    };
    for (const auto& c : cases) {
        const auto event = press(c.key, c.modifiers, c.scan);
        EXPECT_EQ(PlayerKeyTable::match(event), c.action) << c.name;
    }
    // Caps Lock changes neither the modifiers Qt reports nor the key.
    EXPECT_EQ(PlayerKeyTable::significantModifiers(Qt::ControlModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier),
              Qt::ControlModifier);

    EXPECT_EQ(PlayerKeyTable::displayText(PlayerKey::fullScreen), QStringLiteral("Ctrl+F"));
    EXPECT_EQ(PlayerKeyTable::displayText(PlayerKey::playlist), QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(PlayerKeyTable::displayText(PlayerKey::playPause), QStringLiteral("Space"));
    EXPECT_EQ(PlayerKeyTable::displayText(PlayerKey::exitFullScreen), QStringLiteral("Esc"));
    EXPECT_EQ(PlayerKeyTable::rows().size(), 12u);
    // Each row's position equals its action's enum value. A new action needs its row at the same
    // place in the table, and the count above has to grow with it.
    for (std::size_t i = 0; i < PlayerKeyTable::rows().size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(PlayerKeyTable::rows()[i].action), i) << "declaration order";

    // The playlist has its own key table, in which Space activates a row, while the main table
    // maps the same key to play and pause. Which table is asked therefore matters.
    EXPECT_EQ(PlayerKeyTable::matchPlaylist(press(Qt::Key_Down)), PlaylistKey::moveDown);
    EXPECT_EQ(PlayerKeyTable::matchPlaylist(press(Qt::Key_Space)), PlaylistKey::activate);
    EXPECT_FALSE(PlayerKeyTable::matchPlaylist(press(Qt::Key_Down, Qt::ControlModifier)));
}

TEST(PlayerShortcutRouter, Routing)
{
    app();
    QWidget player;
    QWidget other;
    // The router's callbacks capture these variables by reference and read them on each call, so
    // the test can move the key window or enter full screen under an existing router.
    QWidget* key = &player;
    bool fullScreen = false;
    std::vector<PlayerKey> performed;

    // Routing Stop changes the router, and the cases set flags on it, so each case gets a new one.
    // All of them record into the same list, which is why it is cleared before use.
    auto makeRouter = [&] {
        PlayerShortcutRouter router;
        router.targetWindow = [&] { return &player; };
        router.keyWindow = [&] { return key; };
        router.isFullScreen = [&] { return fullScreen; };
        router.perform = [&](PlayerKey k) { performed.push_back(k); };
        router.hasPlaylist = true;
        return router;
    };
    using O = PlayerShortcutRouter::Origin;
    const O inPlayer{&player, false, false};
    const O inPanel{&player, true, false};
    const O inText{&player, false, true};
    const O inOther{&other, false, false};

    // Handled and performs are separate answers. A key can be handled without an action, which
    // swallows it so that nobody else receives it; when it isn't handled, it is left to whoever
    // has the focus.
    struct Case {
        const char* name;
        std::optional<PlayerKey> action;
        bool repeat;
        O origin;
        std::function<void(PlayerShortcutRouter&)> setup;
        bool handled;
        bool performs;
    };
    auto none = [](PlayerShortcutRouter&) {};
    // Skipping and volume repeat while held, but a held Space is swallowed, or playback would flip
    // on and off. In a panel Space is left to the panel, while the tracks key and Esc still work.
    // A text field keeps its keys even inside a panel. Esc in a window is handled only if there is
    // a popup to close.
    const Case cases[] = {
        {"space", PlayerKey::playPause, false, inPlayer, none, true, true},
        {"no action", std::nullopt, false, inPlayer, none, false, false},
        {"disabled", PlayerKey::playPause, false, inPlayer, [](auto& r) { r.isEnabled = false; }, false, false},
        {"torn down", PlayerKey::playPause, false, inPlayer, [](auto& r) { r.isTornDown = true; }, false, false},
        {"other window", PlayerKey::playPause, false, inOther, none, false, false},
        {"text field", PlayerKey::playPause, false, inText, none, false, false},
        {"held space swallowed", PlayerKey::playPause, true, inPlayer, none, true, false},
        {"held right repeats", PlayerKey::forward, true, inPlayer, none, true, true},
        {"held volume repeats", PlayerKey::volumeDown, true, inPlayer, none, true, true},
        {"playlist without one", PlayerKey::playlist, false, inPlayer, [](auto& r) { r.hasPlaylist = false; }, false,
         false},
        {"esc windowed, nothing open", PlayerKey::exitFullScreen, false, inPlayer, none, false, false},
        {"esc windowed, popup open", PlayerKey::exitFullScreen, false, inPlayer,
         [](auto& r) { r.hasOpenPopup = true; }, true, true},
        {"space in a panel", PlayerKey::playPause, false, inPanel, [](auto& r) { r.hasOpenPopup = true; }, false,
         false},
        {"tracks key in a panel", PlayerKey::tracks, false, inPanel, [](auto& r) { r.hasOpenPopup = true; }, true,
         true},
        {"esc in a panel closes it", PlayerKey::exitFullScreen, false, inPanel,
         [](auto& r) { r.hasOpenPopup = true; }, true, true},
        {"tracks key, text field in a panel", PlayerKey::tracks, false, O{&player, true, true},
         [](auto& r) { r.hasOpenPopup = true; }, false, false},
    };
    for (const auto& c : cases) {
        performed.clear();
        auto router = makeRouter();
        c.setup(router);
        EXPECT_EQ(router.route(c.action, c.repeat, c.origin), c.handled) << c.name;
        EXPECT_EQ(!performed.empty(), c.performs) << c.name;
    }

    // Key window elsewhere (a dialog of ours over the player).
    performed.clear();
    // The event still comes from the player window, but another window is the key window, so the
    // router must leave it alone.
    key = &other;
    auto router = makeRouter();
    EXPECT_FALSE(router.route(PlayerKey::playPause, false, inPlayer));
    key = &player;

    // Esc in full screen: the first press acts, a held one is swallowed.
    fullScreen = true;
    EXPECT_TRUE(router.route(PlayerKey::exitFullScreen, false, inPlayer));
    EXPECT_TRUE(router.route(PlayerKey::exitFullScreen, true, inPlayer));
    // Two presses were handled but only one was performed, so holding Esc can't trigger a second
    // action after leaving full screen.
    EXPECT_EQ(performed, std::vector<PlayerKey>{PlayerKey::exitFullScreen});

    // Nothing after Stop.
    performed.clear();
    // Routing Stop marks the router as torn down by itself, and later keys are then refused, so no
    // command reaches a player that is being closed.
    EXPECT_TRUE(router.route(PlayerKey::stop, false, inPlayer));
    EXPECT_TRUE(router.isTornDown);
    EXPECT_FALSE(router.route(PlayerKey::playPause, false, inPlayer));
    EXPECT_EQ(performed, std::vector<PlayerKey>{PlayerKey::stop});
    // The dry run changes nothing.
    auto fresh = makeRouter();
    // decide returns the verdict without calling perform or changing the router, so a caller can
    // ask in advance whether a key would act.
    EXPECT_EQ(fresh.decide(PlayerKey::stop, false, inPlayer), PlayerShortcutRouter::Verdict::perform);
    EXPECT_FALSE(fresh.isTornDown);
}

// ---- Playlist rows.

TEST(PlaylistRow, StatesAndTexts)
{
    app();
    // Six files, of which the text file isn't a video, so five rows are expected. The size of
    // 52,400,000 reads as 52.4 MB in decimal units.
    const auto contents = makeContents(QStringLiteral("Show"),
                                       {"Show/a.mkv", "Show/b.mkv", "Show/c.mkv", "Show/d.mkv", "Show/e.mkv", "Show/notes.txt"},
                                       52'400'000);
    // Keyed by file index. File 1 stopped at 125000 ms, or 2:05; file 2 was interrupted at no
    // known position and reads as Played; file 3 was completed and reads as Watched. File 4 has no
    // entry: its visible text is just the size, but the spoken one says that it isn't watched.
    QHash<std::int64_t, FileHistoryStatus> statuses;
    statuses.insert(1, FileHistoryStatus{FileHistoryStatus::Kind::interrupted, 125000, std::nullopt});
    statuses.insert(2, FileHistoryStatus{FileHistoryStatus::Kind::interrupted, std::nullopt, std::nullopt});
    statuses.insert(3, FileHistoryStatus{FileHistoryStatus::Kind::completed, std::nullopt, std::nullopt});
    auto rows = PlaylistRow::rows(contents.videos(), 0, std::nullopt, statuses, 5000, 600000);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].state.kind, PlaylistRow::Kind::nowPlaying);
    EXPECT_EQ(rows[0].metaText(), QStringLiteral("Now playing · 0:05 of 10:00"));
    EXPECT_EQ(rows[0].spokenValue(), QStringLiteral("Now playing, 5 seconds of 10 minutes"));
    EXPECT_EQ(rows[1].metaText(), QStringLiteral("52.4 MB · Stopped at 2:05"));
    EXPECT_EQ(rows[1].spokenValue(), QStringLiteral("52.4 MB, stopped at 2 minutes, 5 seconds"));
    EXPECT_EQ(rows[2].metaText(), QStringLiteral("52.4 MB · Played"));
    EXPECT_EQ(rows[2].spokenValue(), QStringLiteral("52.4 MB, played"));
    EXPECT_EQ(rows[3].metaText(), QStringLiteral("52.4 MB · Watched"));
    EXPECT_EQ(rows[4].metaText(), QStringLiteral("52.4 MB"));
    EXPECT_EQ(rows[4].spokenValue(), QStringLiteral("52.4 MB, not watched"));

    // With a duration of 0 the times are dropped and only the state remains.
    auto unknown = PlaylistRow::rows(contents.videos(), 0, std::nullopt, statuses, 5000, 0);
    EXPECT_EQ(unknown[0].metaText(), QStringLiteral("Now playing"));

    // While a switch is pending the playing file shows its history status.
    auto pending = PlaylistRow::rows(contents.videos(), 3, 4, statuses, 5000, 600000);
    EXPECT_EQ(pending[3].state.kind, PlaylistRow::Kind::watched);
    EXPECT_EQ(pending[4].state.kind, PlaylistRow::Kind::starting);
    EXPECT_EQ(pending[4].spokenValue(), QStringLiteral("52.4 MB, starting"));

    EXPECT_EQ(PlaylistRow::headerText(QStringLiteral("Show"), 5), QStringLiteral("Show · 5 videos"));
    // Six files less five videos leaves one hidden file. When the counts are equal, the sentence
    // about hidden files is left out altogether.
    EXPECT_EQ(PlaylistRow::footerText(6, 5),
              QStringLiteral("1 other files aren’t videos and are hidden. Choosing another file saves your position "
                             "and ends the current session."));
    EXPECT_EQ(PlaylistRow::footerText(5, 5),
              QStringLiteral("Choosing another file saves your position and ends the current session."));
}

TEST(PlaylistModel, VisibleRowsAndFocusMoves)
{
    app();
    const auto contents = makeContents(QStringLiteral("T"), {"T/S1/a.mkv", "T/S1/b.mkv", "T/S2/c.mkv", "T/d.mkv"});
    const auto trees = FileTrees::make(contents.entries, {});
    const auto collapsed = PlaylistModel::visibleNodes(trees.videos, {});
    // Collects the folders among the collapsed rows. That is enough to open the whole tree,
    // because neither folder contains another.
    QSet<FileTreeID> all;
    for (const auto& node : collapsed)
        if (node.node->isFolder())
            all.insert(node.node->id);
    const auto expanded = PlaylistModel::visibleNodes(trees.videos, all);
    // Collapsed, the rows are the two folders and the loose file. Opening both folders adds their
    // three files, which makes six.
    EXPECT_EQ(collapsed.size(), 3u);
    ASSERT_EQ(expanded.size(), 6u);
    // Same as the tree's own walk, with depths from the ancestors.
    const auto reference = trees.videos.visibleNodes(all);
    ASSERT_EQ(reference.size(), expanded.size());
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        EXPECT_EQ(expanded[i].node->id, reference[i].id);
        EXPECT_EQ(expanded[i].depth, static_cast<int>(trees.videos.ancestors(reference[i].id).size()));
    }

    std::vector<FileTreeID> ids;
    for (const auto& node : expanded)
        ids.push_back(node.node->id);
    // The row of file 1 is looked up and not written as a number, because rows include folders and
    // so don't match file indexes.
    const auto playing = std::find(ids.begin(), ids.end(), FileTreeID::file(1)) - ids.begin();
    struct Case {
        std::optional<FileTreeID> focused;
        std::int64_t current;
        int delta;
        std::optional<int> target;
    };
    // Without a focused row the move starts from the playing file. If that file isn't among the
    // rows, as with 99, down goes to the first row and up to the last, which is 5. A focused row
    // takes precedence over the playing file. Moves stop at both ends and don't wrap round.
    const Case cases[] = {
        {std::nullopt, 1, +1, static_cast<int>(playing) + 1},
        {std::nullopt, 1, -1, static_cast<int>(playing) - 1},
        {std::nullopt, 99, +1, 0},
        {std::nullopt, 99, -1, 5},
        {ids[5], 1, +1, 5},
        {ids[0], 1, -1, 0},
        {ids[2], 1, +1, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaylistModel::moveFocus(ids, c.focused, c.current, c.delta), c.target);
    // With no rows there is nothing to focus, so the answer is empty and not row 0.
    EXPECT_FALSE(PlaylistModel::moveFocus({}, std::nullopt, 1, 1));
}

// ---- Failure cards.

TEST(PlayerOverlay, FailureTextsAndButtons)
{
    app();
    struct Case {
        PlaybackFailure failure;
        const char* title;
        bool another;
    };
    // Another file is offered where a different choice could play: a small cache, a bad format or
    // index, or missing data. A full disk, a cache error or a missing engine would stop the next
    // file too, so those cards have one button. Unsupported format and damaged index share a
    // title.
    const Case cases[] = {
        {PlaybackFailure::insufficientCache(shortfall()), "Cache limit too small", true},
        {PlaybackFailure::unsupported(), "Unsupported format", true},
        {PlaybackFailure::damagedIndex(), "Unsupported format", true},
        {PlaybackFailure::dataUnavailable(), "Playback stopped", true},
        {PlaybackFailure::diskFull(), "Disk full", false},
        {PlaybackFailure::storageFailure(), "Cache error", false},
        {PlaybackFailure::engineIncompatible(), "Video engine unavailable", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlayerOverlay::failureTitle(c.failure), QString::fromUtf8(c.title));
        EXPECT_FALSE(PlayerOverlay::failureMessage(c.failure).isEmpty());
        EXPECT_EQ(PlayerOverlay::offersAnotherFile(c.failure), c.another);
        // Declared before the overlay because its callbacks hold references to them; locals are
        // destroyed in reverse order, so the counters outlive it.
        int closes = 0;
        int others = 0;
        // The overlay gets no parent widget, so no parent would delete it and the unique_ptr is
        // its owner.
        std::unique_ptr<PlayerOverlay> overlay(
            PlayerOverlay::failure(c.failure, [&] { ++closes; }, [&] { ++others; }, nullptr));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent calls the overlay's handler directly and returns when it is done, so the card
        // needs neither focus nor a running event loop, and the counters can be read straight
        // away.
        QApplication::sendEvent(overlay.get(), &escape);
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(overlay.get(), &ret);
        // With two buttons Esc closes and Return chooses another; alone, Stop answers Return only.
        EXPECT_EQ(closes, 1) << c.title;
        EXPECT_EQ(others, c.another ? 1 : 0) << c.title;
    }
    EXPECT_TRUE(PlayerOverlay::failureMessage(PlaybackFailure::engineIncompatible()).contains(QStringLiteral("Linux")));
}
