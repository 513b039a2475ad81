// The harness window offscreen: which harness it starts, the control bar
// before and after a file is loaded, the time text, and the cache-limit
// overlay that blocks the controls. Screenshots in light and dark.

#include "App/ContentView.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/PlayerWindow/CacheLimitOverlay.h"
#include "App/Settings/SettingsModel.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Session/CacheBudget.h"
#include "Harness/HarnessAppearance.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Makes the one QApplication on first use and never deletes it. QApplication keeps referring to
// argc and argv for its whole life, so these are static rather than locals.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "content_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Runs several rounds because handling one event can post another, such as a layout pass after a
// show. Each round returns early when nothing is pending and is capped at 20 ms.
void pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void screenshot(QWidget* widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    pump();
    const QString path = QStringLiteral(KESTRIN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    // EXPECT rather than ASSERT: a picture that cannot be saved fails the test but lets the
    // remaining checks run.
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// Records which harness the window starts.
struct Recorder {
    std::vector<std::string> started;
    // A starter that is not asked for stays unset in the result, which is how a case offers the
    // window only some harnesses. The lambdas capture this, so the Recorder must stay in place for
    // as long as they can be called.
    ContentView::HarnessStarters starters(bool gate, bool feasibility)
    {
        ContentView::HarnessStarters result;
        if (gate)
            result.gate = [this] {
                started.push_back("gate");
                return std::make_unique<QObject>();
            };
        if (feasibility)
            result.feasibility = [this] {
                started.push_back("feasibility");
                return std::make_unique<QObject>();
            };
        return result;
    }
};

// Everything a ContentView needs, in an order that matters: folder comes before defaults, which
// takes its path, and defaults before settings. view is last, so it is destroyed first, while the
// objects given to its constructor still exist.
struct Window {
    PlayerAdapter player;
    CacheLimitModel cacheLimit;
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("preferences.json"))};
    SettingsModel settings{defaults};
    Recorder recorder;
    std::unique_ptr<ContentView> view;

    Window(bool gate = false, bool feasibility = false)
    {
        // A QApplication has to exist before the first widget is constructed.
        app();
        view = std::make_unique<ContentView>(player, cacheLimit, settings, recorder.starters(gate, feasibility));
        view->resize(720, 440);
    }
};

// Builds a shortfall in which the need is twice the budget, so a budget of 100 bytes comes with
// 200 needed.
CacheLimitNotice notice(std::int64_t budget)
{
    CacheLimitNotice value;
    value.shortfall.reason = CacheShortfallReason::workingSetExceedsBudget;
    value.shortfall.budgetBytes = budget;
    value.shortfall.neededBytes = budget * 2;
    return value;
}

TEST(ContentView, StartsOneHarness)
{
    struct Case {
        bool gate, feasibility;
        std::vector<std::string> expected;
    };
    // With both starters set only the gate runs; feasibility runs when it is alone, and with
    // neither nothing is recorded.
    for (const Case& c : {Case{true, true, {"gate"}}, Case{false, true, {"feasibility"}}, Case{true, false, {"gate"}},
                          Case{false, false, {}}}) {
        Window window(c.gate, c.feasibility);
        window.view->show();
        pump();
        window.view->hide();
        window.view->show(); // a later appearance starts nothing new
        pump();
        EXPECT_EQ(window.recorder.started, c.expected) << c.gate << c.feasibility;
    }
}

TEST(ContentView, IdleControlBar)
{
    Window window;
    window.view->show();
    pump();
    EXPECT_FALSE(window.view->playPauseButton()->isEnabled());
    EXPECT_EQ(window.view->playPauseButton()->accessibleName(), "Play");
    EXPECT_EQ(window.view->statusText(), "Choose a local MP4 or MKV file to test playback.");
    EXPECT_EQ(window.view->timeText(), "00:00 / 00:00");
    // Space is the play button's shortcut. With no file loaded the button is disabled, so the key
    // must leave the player idle.
    QTest::keyClick(window.view.get(), Qt::Key_Space);
    EXPECT_EQ(window.player.state(), PlayerAdapter::State::idle);
    for (const auto appearance : {"light", "dark"}) {
        HarnessAppearance::apply(QString::fromLatin1(appearance));
        screenshot(window.view.get(), QStringLiteral("harness_window_idle_") + QLatin1String(appearance));
    }
    // apply takes no window, so the light appearance is put back for whatever runs next.
    HarnessAppearance::apply(QStringLiteral("light"));
}

TEST(ContentView, DurationText)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // Halves round to the even second: 1500 ms and 2500 ms both give 00:02, while 2501 ms gives
    // 00:03. Rounding comes before the split into minutes, so 59500 ms becomes 60 s and shows
    // 01:00, not 00:60. Minutes never roll over into hours: 3930000 ms is 3930 s, or 65:30. The
    // last case, 6000000000 ms, is too large for 32 bits.
    for (const Case& c : {Case{0, "00:00"}, Case{65 * 60000 + 30000, "65:30"}, Case{1500, "00:02"},
                          Case{2500, "00:02"}, Case{2501, "00:03"}, Case{59499, "00:59"}, Case{59500, "01:00"},
                          Case{-1, "00:00"}, Case{6000000000, "100000:00"}})
        EXPECT_EQ(ContentView::durationText(c.ms, english), QString::fromLatin1(c.text)) << c.ms;
    // The locale changes the digits only; the minutes, the colon and the padding stay as in
    // English.
    const QString arabic = ContentView::durationText(65 * 60000 + 30000, QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(arabic, QStringLiteral("٦٥:٣٠"));
}

TEST(ContentView, CacheLimitNoticeBlocksControls)
{
    Window window;
    int imports = 0;
    // Counts its calls and picks no file, so the count alone tells whether a click on the open
    // button got through.
    window.view->setImporter([&imports](QWidget*) {
        ++imports;
        return QString();
    });
    std::vector<QString> requested;
    QObject::connect(&window.settings, &SettingsModel::windowRequested,
                     [&requested](const QString& id) { requested.push_back(id); });
    window.view->show();
    pump();
    // The shortcuts belong to the buttons, so a disabled button's never fires.
    EXPECT_EQ(window.view->openButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(window.view->playPauseButton()->shortcut(), QKeySequence(Qt::Key_Space));
    window.view->openButton()->click();
    // The baseline for the later counts: one import while nothing blocks the controls.
    ASSERT_EQ(imports, 1);

    window.cacheLimit.setNotice(notice(rawValue(CacheBudget::mebibytes512)));
    pump();
    // ASSERT, because the overlay is dereferenced further down.
    ASSERT_NE(window.view->overlay(), nullptr);
    EXPECT_FALSE(window.view->openButton()->isEnabled());
    // click() does nothing on a disabled button, so the import count has to stay at 1.
    window.view->openButton()->click();
    window.view->playPauseButton()->click();
    EXPECT_EQ(imports, 1);
    // At 512 MiB a larger budget can still be chosen, so the overlay offers the way to the
    // settings.
    ASSERT_NE(window.view->overlay()->openSettingsButton(), nullptr);
    for (const auto appearance : {"light", "dark"}) {
        HarnessAppearance::apply(QString::fromLatin1(appearance));
        screenshot(window.view.get(), QStringLiteral("harness_window_cache_limit_") + QLatin1String(appearance));
    }
    HarnessAppearance::apply(QStringLiteral("light"));

    // One click must do two things: mark the cache section as the one to reveal, and request the
    // settings window exactly once.
    window.view->overlay()->openSettingsButton()->click();
    EXPECT_EQ(window.settings.revealedSection(), SettingsModel::Section::cache);
    EXPECT_EQ(requested, std::vector<QString>{QStringLiteral("settings")});

    // Stop clears the notice in the model. After the pump the overlay is gone and the open button
    // works again, which the second import proves.
    window.view->overlay()->stopButton()->click();
    pump();
    EXPECT_FALSE(window.cacheLimit.notice());
    EXPECT_EQ(window.view->overlay(), nullptr);
    EXPECT_TRUE(window.view->openButton()->isEnabled());
    window.view->openButton()->click();
    EXPECT_EQ(imports, 2);

    // The largest budget has nothing above it: only "Stop".
    window.cacheLimit.setNotice(notice(rawValue(CacheBudget::gibibytes2)));
    pump();
    ASSERT_NE(window.view->overlay(), nullptr);
    EXPECT_EQ(window.view->overlay()->openSettingsButton(), nullptr);
    EXPECT_TRUE(window.view->overlay()->stopButton()->isDefault());
}

TEST(ContentView, ImporterFilters)
{
    const QStringList filters = ContentView::playableFilters();
    // ASSERT guards the indexing below. The order is part of the check: MKV first, then MP4 with
    // M4V, then MOV; the fourth filter is only counted.
    ASSERT_EQ(filters.size(), 4);
    EXPECT_TRUE(filters[0].contains(QLatin1String("*.mkv")));
    EXPECT_TRUE(filters[1].contains(QLatin1String("*.mp4")) && filters[1].contains(QLatin1String("*.m4v")));
    EXPECT_TRUE(filters[2].contains(QLatin1String("*.mov")));
}

} // namespace
