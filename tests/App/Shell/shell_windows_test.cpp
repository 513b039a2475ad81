// The shell's windows offscreen: the Settings window's sections, reveal and
// highlight on a manual clock; the About window's fields and legal buttons;
// the reminder dot; the window chrome. Screenshots in light and dark.

#include "App/Settings/Appearance.h"
#include "App/Settings/SettingsModel.h"
#include "App/Shell/AboutView.h"
#include "App/Shell/AppMenus.h"
#include "App/Shell/SegmentedControl.h"
#include "App/Shell/OpeningPort.h"
#include "App/Shell/PlaybackHistorySection.h"
#include "App/Player/SubtitleSizePicker.h"
#include "App/Shell/SettingsView.h"
#include "Core/History/PlaybackHistoryStore.h"
#include "Playback/History/PlaybackHistoryRecorder.h"
#include "App/Shell/WindowChrome.h"
#include "Core/Async/ManualClock.h"
#include "Core/Platform/UserDefaults.h"
#include "App/Updates/UpdatesSection.h"
#include "Core/Updates/UpdateController.h"
#include "Core/Updates/UpdateSettingsText.h"
#include "support/layout_checks.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The application is made once and never deleted, so no QApplication destructor runs among the
// static destructors at exit. The Fusion style is set explicitly to keep sizes and pictures
// independent of the desktop's own style.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "shell_windows_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* made = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return made;
    }();
    return *application;
}

// The palette belongs to the whole application and outlasts the test that sets it, so a test that
// goes through dark calls setDark(false) at its end.
void setDark(bool dark)
{
    QApplication::setPalette(dark ? ApplicationAppearance::darkPalette() : ApplicationAppearance::lightPalette());
}

// Saves the widget's picture; false when it could not be written.
[[nodiscard]] bool screenshot(QWidget& widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    return widget.grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

// Drops what the model applies, so choosing an appearance in a test doesn't replace the palette
// set by setDark().
struct NoAppearance final : AppearanceTarget {
    void applyAppearance(AppearancePreference) override { }
};

// An update engine that answers from its fields.
struct StillEngine final : UpdateEngine {
    // The two switches are plain fields: the setters write them and the getters read them back, so
    // a change made through the controller holds for later reads.
    bool checks = true;
    bool downloads = false;
    bool canCheck() const override { return true; }
    std::optional<QDateTime> lastCheckDate() const override { return QDateTime::currentDateTimeUtc().addDays(-1); }
    bool consentWasDueAtStart() const override { return false; }
    bool automaticChecksAnswered() const override { return true; }
    bool automaticChecks() const override { return checks; }
    void setAutomaticChecks(bool value) override { checks = value; }
    bool automaticDownloads() const override { return downloads; }
    void setAutomaticDownloads(bool value) override { downloads = value; }
    std::optional<int> start() override { return std::nullopt; }
    // Consent is finished within the call, so whoever waits for the completion goes on at once and
    // no dialog opens.
    void presentConsent(std::function<void()> completion) override { completion(); }
    void checkNow() override { }
};

// How the build's updates are configured.
enum class Updates { offInThisBuild, notProvisioned, ready };

// Builds the controller for each kind: a default-constructed one when updates are off in the
// build, otherwise one given a Result that holds either a configuration or the reason there is
// none. The last two differ in that Result alone, so they take the same path through the
// constructor.
std::unique_ptr<UpdateController> makeUpdates(Updates kind)
{
    if (kind == Updates::offInThisBuild)
        return std::make_unique<UpdateController>();
    UpdateController::Actions actions;
    // Whatever the configuration says, the engine is a StillEngine. Its checkNow() is empty, so it
    // never fetches the feed address set below.
    actions.makeEngine = [](const UpdateConfiguration&, UpdateController&) {
        return std::unique_ptr<UpdateEngine>(std::make_unique<StillEngine>());
    };
    UpdateConfiguration configuration;
    configuration.channel = UpdateChannel::test;
    configuration.feedURL = QUrl(QStringLiteral("http://127.0.0.1:1/feed.json"));
    auto made = std::make_unique<UpdateController>(
        kind == Updates::ready ? UpdateConfiguration::Result(configuration)
                               : UpdateConfiguration::Result(UpdateUnavailable::notProvisioned()),
        std::move(actions));
    // The agreement is accepted before the controller is handed out, so the tests meet it in the
    // state after that step.
    made->agreementAccepted();
    return made;
}

// Owns everything a SettingsView refers to, so a view must be destroyed before it; the tests
// declare the view after it for that reason. Within it, updatesOwner stands before the reference
// `updates` taken from it, and the model comes after the store and the appearance target it is
// built on.
struct Settings {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("preferences.json"))};
    NoAppearance appearance;
    std::unique_ptr<SettingsModel> model;
    std::unique_ptr<UpdateController> updatesOwner;
    UpdateController& updates;
    Async::ManualClock clock;

    // Member initializers run before the constructor's body, so the call in the body would come
    // too late for the controller. The comma expression calls app() first and then yields the
    // result of makeUpdates().
    explicit Settings(QString runningCode = QStringLiteral("en"), Updates kind = Updates::offInThisBuild)
        : updatesOwner((app(), makeUpdates(kind)))
        , updates(*updatesOwner)
    {
        app();
        auto languages = std::make_unique<LanguageSettings>(
            defaults, QStringList{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("es"), QStringLiteral("uk")},
            [] { return QStringList{QStringLiteral("en-US")}; }, runningCode);
        model = std::make_unique<SettingsModel>(defaults, std::move(languages), &appearance);
    }
    // Passes no history recorder, so the view has no Playback History section; tests that need one
    // build the view themselves. Events are run once after show() so that the first layout is done
    // before sizes and positions are read.
    std::unique_ptr<SettingsView> view()
    {
        auto made = std::make_unique<SettingsView>(*model, nullptr, updates, clock);
        made->show();
        QCoreApplication::processEvents();
        return made;
    }
};

// Handling an event can post another, and so can a resumed task. Several rounds let such chains
// run out without any real waiting.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(SettingsViewTest, SectionsAndControlsFollowTheModel)
{
    Settings settings;
    auto view = settings.view();
    EXPECT_EQ(view->size(), SettingsView::kSize);
    QStringList headers;
    for (QWidget* section : view->sections())
        headers.append(section->accessibleName());
    // Sections are told apart by their accessible names, in page order. Playback History is absent
    // as well, because view() gives no recorder.
    EXPECT_EQ(headers, (QStringList{"General", "Appearance", "Player", "Sharing", "Cache"}))
        << "no Updates section while updates are off in this build";

    // Five entries: the system's language and the four languages given to LanguageSettings. Index
    // 2, used below, is Russian.
    EXPECT_EQ(view->languagePicker()->count(), 5);
    EXPECT_EQ(view->languagePicker()->accessibleName(), QStringLiteral("Language"));
    EXPECT_EQ(view->languageSubtitle()->text(), QStringLiteral("System Language follows Linux"));
    EXPECT_FALSE(view->noticeRow()->isVisibleTo(view.get()));

    // A language that needs a relaunch: the notice and its button.
    view->languagePicker()->setCurrentIndex(2);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test emits it itself. Without this line the model would keep the old language.
    emit view->languagePicker()->activated(2);
    EXPECT_EQ(settings.model->appLanguage(), AppLanguage::ru);
    EXPECT_TRUE(view->noticeRow()->isVisibleTo(view.get()));
    EXPECT_EQ(view->noticeLabel()->text(), QStringLiteral("Kestrin will use Русский after it relaunches."));
    EXPECT_EQ(view->languageSubtitle()->text(), QStringLiteral("Applies after Kestrin relaunches"));
    int relaunches = 0;
    settings.model->onRelaunch = [&] { ++relaunches; };
    // onRelaunch was set after the view was built, so the button has to look the callback up when
    // it is clicked and not keep a copy from construction.
    view->relaunchButton()->click();
    EXPECT_EQ(relaunches, 1);

    // The CPU switch waits for the statistics and keeps its value.
    view->cpuSwitch()->setChecked(true);
    // Turning the statistics off disables the CPU switch but must not clear it: both the switch
    // and the stored preference stay on, so the load returns together with the statistics.
    view->statisticsSwitch()->setChecked(false);
    EXPECT_FALSE(view->cpuSwitch()->isEnabled());
    EXPECT_TRUE(view->cpuSwitch()->isChecked());
    EXPECT_EQ(view->cpuSubtitle()->text(), QStringLiteral("Turn on transfer statistics to show CPU load."));
    EXPECT_TRUE(settings.model->showsCPULoad());

    // Segmented choices by the keyboard.
    view->cachePicker()->setFocus();
    // The picker starts at the default of 1 GiB. Right moves to 2 GiB, then two steps left pass 1
    // GiB and end at 512 MiB, so each key press moves by one choice.
    QTest::keyClick(view->cachePicker(), Qt::Key_Right);
    EXPECT_EQ(settings.model->cacheBudget(), CacheBudget::gibibytes2);
    QTest::keyClick(view->cachePicker(), Qt::Key_Left);
    QTest::keyClick(view->cachePicker(), Qt::Key_Left);
    EXPECT_EQ(settings.model->cacheBudget(), CacheBudget::mebibytes512);
    // keyClick() sends the key to the given widget directly, so the focus doesn't have to leave
    // the cache picker first.
    QTest::keyClick(view->subtitleSizePicker(), Qt::Key_Right);
    EXPECT_EQ(settings.model->subtitleSize(), SubtitleSize::large);

    // The appearance buttons exclude one another: a click on the third must also leave the first
    // unchecked.
    view->appearanceButtons()[2]->click();
    EXPECT_EQ(settings.model->appearance(), AppearancePreference::dark);
    EXPECT_TRUE(view->appearanceButtons()[2]->isChecked());
    EXPECT_FALSE(view->appearanceButtons()[0]->isChecked());

    view->uploadPicker()->setCurrentIndex(6);
    // As with the language, setCurrentIndex() alone doesn't count as the user's choice. Index 6 is
    // the unlimited entry.
    emit view->uploadPicker()->activated(6);
    EXPECT_EQ(settings.model->uploadRateLimit(), UploadRateLimit::unlimited);
    view->pauseSwitch()->click();
    EXPECT_TRUE(settings.model->pausesUploadsWhilePaused());
}

// The Updates section follows General unless updates are off in this build.
TEST(SettingsViewTest, UpdatesSectionFollowsTheConfiguration)
{
    struct Case {
        Updates kind;
        bool shown;
        bool checkEnabled;
    };
    // An unprovisioned build still shows the section, with its check button disabled; only a build
    // with updates off leaves the section out.
    for (const Case c : {Case{Updates::offInThisBuild, false, false}, Case{Updates::notProvisioned, true, false},
                         Case{Updates::ready, true, true}}) {
        Settings settings(QStringLiteral("en"), c.kind);
        auto view = settings.view();
        QStringList headers;
        for (QWidget* section : view->sections())
            headers.append(section->accessibleName());
        EXPECT_EQ(headers.contains(QStringLiteral("Updates")), c.shown) << int(c.kind);
        EXPECT_EQ(view->updatesSection() != nullptr, c.shown) << int(c.kind);
        // Without the section, updatesSection() is null and index 1 is another section, so the
        // checks below don't apply.
        if (!c.shown)
            continue;
        EXPECT_EQ(headers.indexOf(QStringLiteral("Updates")), 1) << "after General";
        const QList<QLabel*> labels = view->sections()[1]->findChildren<QLabel*>();
        // The footnote is looked for by its text among the labels inside the section's widget, so
        // its position there isn't fixed by this test.
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text() == UpdateSettingsText::footnote();
        })) << "the footnote below the section";
        EXPECT_EQ(view->updatesSection()->checkButton()->isEnabled(), c.checkEnabled) << int(c.kind);
        // The section edits the controller the delegate owns.
        if (c.kind == Updates::ready) {
            // The engine's downloads start off, so one click turns them on. The result is read
            // from the controller, which shows that the toggle reaches it and doesn't just change
            // its own look.
            view->updatesSection()->automaticDownloadsToggle()->click();
            EXPECT_TRUE(settings.updates.preferences().automaticDownloads);
        }
    }
}

TEST(SettingsViewTest, RevealScrollsFocusesAndHighlightsOnTheClock)
{
    Settings settings;
    // No view is listening to the change signal yet, so the view has to read the pending request
    // when it opens.
    settings.model->setRevealedSection(SettingsModel::Section::cache); // before the window opens
    auto view = settings.view();
    settle();
    // The view clears a request once it has served it. Otherwise a window opened later would
    // scroll to the same section again.
    EXPECT_FALSE(settings.model->revealedSection());
    // Cache is the last section here and lies below the first screenful, so a scroll value above 0
    // shows that the page moved.
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    // Offscreen the window may never become active, and then no widget has the focus at all; that
    // counts as a pass too.
    EXPECT_TRUE(view->cachePicker()->hasFocus() || QApplication::focusWidget() == nullptr);

    settings.model->setRevealedSection(SettingsModel::Section::recentlyPlayed);
    settle();
    EXPECT_TRUE(view->isRecentlyPlayedHighlighted());
    // The time is moved in two steps with settle() between them, so a wait that starts only after
    // an earlier one has ended gets to start before the clock moves on.
    settings.clock.advance(std::chrono::milliseconds(150));
    settle();
    settings.clock.advance(std::chrono::milliseconds(2000));
    settle();
    // A second request within the highlight turns it on again; the first
    // task still ends it at its own time.
    settings.model->setRevealedSection(SettingsModel::Section::recentlyPlayed);
    settle();
    // Counting from the first request, the second comes at 150 + 2000 = 2150 ms and this step ends
    // at 2650 ms. The highlight is off by then, though the second request is just 500 ms old,
    // because the first request's task ends it.
    settings.clock.advance(std::chrono::milliseconds(500));
    settle();
    EXPECT_FALSE(view->isRecentlyPlayedHighlighted());
    // Time enough for the second request's own task to end as well, which must not turn the
    // highlight back on.
    settings.clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_FALSE(view->isRecentlyPlayedHighlighted());
}

// Whether `control` lies wholly inside the view's visible area.
bool inView(SettingsView& view, QWidget* control)
{
    // The control's rectangle is brought into the viewport's coordinates, which already include
    // the scroll offset. contains() asks for the whole rectangle, so a control cut by a single
    // pixel row counts as out of view.
    const QRect area(control->mapTo(view.viewport(), QPoint()), control->size());
    // A hidden widget keeps its last geometry, so the position alone would not do; it must be
    // shown as well.
    return control->isVisibleTo(&view) && view.viewport()->rect().contains(area);
}

// The settings in light and dark: the top with a language chosen for the next
// launch (its notice shown), the bottom scrolled to the cache, and the page
// with updates; each picture shows the controls it is named after, uncut.
TEST(SettingsViewTest, Screenshots)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        setDark(dark);
        Settings settings;
        // The language is chosen before the view is made, so the notice has to be there from the
        // first showing. The running language is en, so uk needs a relaunch.
        settings.model->setAppLanguage(AppLanguage::uk);
        auto view = settings.view();
        kestrin::test::expectNothingCut(view.get(), "settings");
        EXPECT_TRUE(inView(*view, view->languagePicker()));
        EXPECT_TRUE(inView(*view, view->noticeRow())) << "the relaunch notice for Українська";
        EXPECT_TRUE(screenshot(*view, dark ? QStringLiteral("settings_dark") : QStringLiteral("settings_light")));
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        EXPECT_TRUE(inView(*view, view->cachePicker()));
        // Shows that the page is taller than the window and that the second picture really differs
        // from the first.
        EXPECT_FALSE(inView(*view, view->languagePicker())) << "scrolled to the bottom";
        EXPECT_TRUE(
            screenshot(*view, dark ? QStringLiteral("settings_bottom_dark") : QStringLiteral("settings_bottom_light")));

        // The kind of updates is settled when Settings is built, so this page needs a second one
        // with its own view.
        Settings withUpdates(QStringLiteral("en"), Updates::ready);
        auto updatesView = withUpdates.view();
        // Stops the test here, since the lines below go through the pointer.
        ASSERT_TRUE(updatesView->updatesSection());
        EXPECT_TRUE(inView(*updatesView, updatesView->updatesSection()->checkButton()));
        EXPECT_TRUE(updatesView->updatesSection()->checkButton()->isEnabled());
        kestrin::test::expectNothingCut(updatesView.get(), "settings with updates");
        EXPECT_TRUE(screenshot(*updatesView,
                               dark ? QStringLiteral("settings_updates_dark") : QStringLiteral("settings_updates_light")));
    }
    setDark(false);
}

// The Playback History section over a real recorder and store.
struct HistoryRig {
    // Declared before the recorder, so the recorder is gone before the folder and its files are
    // removed.
    QTemporaryDir folder;
    std::unique_ptr<PlaybackHistoryRecorder> recorder;

    // `broken`: the history folder's place holds a plain file, so every
    // write fails.
    explicit HistoryRig(bool broken = false)
    {
        app();
        const QString directory = folder.filePath(QStringLiteral("History"));
        if (broken) {
            // Opening the file for writing creates it empty, and it is closed at the end of this
            // block. A file on that path keeps a folder of the same name from being made there.
            QFile blocker(directory);
            EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        recorder = std::make_unique<PlaybackHistoryRecorder>(PlaybackHistoryStore::standard(directory));
        // A working store is waited for, so tests start with the recent files loaded. With
        // `broken` the condition is true at once and nothing is waited for.
        waitFor([&] { return recorder->hasLoadedRecents() || broken; });
    }

    // Waits up to 500 times 10 ms, about five seconds. qWait() runs the event loop, so results
    // from the recorder can arrive meanwhile. The condition is tested before each wait and once
    // more at the end, so a change during the last wait still counts. A timeout gives false and
    // doesn't fail the test itself.
    static bool waitFor(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 500 && !condition(); ++i)
            QTest::qWait(10);
        return condition();
    }
};

// Presses `key` on the section's open confirmation; true when a clearing
// ended. Without `clears` it waits only for the confirmation to close.
bool answer(PlaybackHistorySection& section, Qt::Key key, bool clears = true)
{
    bool finished = false;
    // Destroyed before `finished`, which is declared above it, so the connected lambda can never
    // write to a variable that is gone.
    QObject context; // ends the connection with this call
    QObject::connect(&section, &PlaybackHistorySection::clearingFinished, &context, [&finished] { finished = true; });
    // The section owns the box and may delete it while events run. QPointer turns null then, which
    // is also how the wait below sees that the confirmation has closed.
    QPointer<QMessageBox> box = section.confirmation();
    if (!box)
        return false;
    QTest::keyClick(box, key);
    // When a clearing is expected, a closed box isn't enough, because the clearing ends later than
    // the confirmation. Without one there is no signal to wait for, so the box's deletion ends the
    // wait.
    HistoryRig::waitFor([&] { return finished || (!clears && !box); });
    // A little more time for late events: a clearing wrongly started by Escape can still set
    // `finished` and make the result true.
    QTest::qWait(20);
    return finished;
}

TEST(PlaybackHistorySectionTest, ConfirmationsAnswerReturnAndEscape)
{
    HistoryRig rig;
    bool refreshed = false;
    // Not a coroutine itself: it sets the flag at once and returns a finished kind of task from
    // OpeningPort, so `refreshed` tells that the section called it.
    PlaybackHistorySection section(*rig.recorder, [&refreshed]() -> QCoro::Task<void> {
        refreshed = true;
        return OpeningPort::nothing();
    });
    section.show();
    // The store is new, so both counts start at zero files.
    EXPECT_TRUE(section.fileCountLabel()->text().contains(QString::fromUtf8("· 0 files")));
    EXPECT_TRUE(section.recentCountLabel()->text().contains(QString::fromUtf8("· 0 files")));

    struct Case {
        const char* name;
        QPushButton* button;
        Qt::Key key;
        bool clears;
    };
    const Case cases[] = {
        {"list, Escape", section.clearListButton(), Qt::Key_Escape, false},
        {"history, Escape", section.clearHistoryButton(), Qt::Key_Escape, false},
        {"list, Return", section.clearListButton(), Qt::Key_Return, true},
        {"history, Return", section.clearHistoryButton(), Qt::Key_Return, true},
    };
    for (const Case& c : cases) {
        // click() returns with the confirmation still open, so the box must not run a blocking
        // loop of its own; answer() then presses the key on it.
        c.button->click();
        ASSERT_TRUE(section.confirmation()) << c.name;
        // answer() tells whether a clearing ended, so the Escape cases expect false and the Return
        // cases true. The confirmation has to be gone before the next case opens its own.
        EXPECT_EQ(answer(section, c.key, c.clears), c.clears) << c.name;
        EXPECT_FALSE(section.didFail()) << c.name;
        EXPECT_TRUE(section.failureRow()->isHidden()) << c.name;
    }
    EXPECT_TRUE(refreshed) << "Clear History reads the file statuses again";
}

TEST(PlaybackHistorySectionTest, FailedClearingShowsTheWarningRow)
{
    HistoryRig rig(true);
    // The refresh callback is left empty, so a section must also work without one.
    PlaybackHistorySection section(*rig.recorder, {});
    section.show();
    section.clearHistoryButton()->click();
    // The signal says that the clearing ended, not that it worked: it comes after a failure too,
    // and didFail() tells the two apart.
    ASSERT_TRUE(answer(section, Qt::Key_Return));
    EXPECT_TRUE(section.didFail());
    EXPECT_FALSE(section.failureRow()->isHidden());

    // Cancelling keeps the row.
    section.clearListButton()->click();
    // Opening and cancelling another confirmation isn't a new attempt, so the earlier failure
    // stays shown.
    EXPECT_FALSE(answer(section, Qt::Key_Escape, false));
    EXPECT_TRUE(section.didFail());
}

TEST(PlaybackHistorySectionTest, RevealHighlightsTheRowAndScreenshots)
{
    for (bool dark : {false, true}) {
        setDark(dark);
        Settings settings;
        // A broken store is used on purpose: the clearing below fails, and the picture shows the
        // warning row together with the highlighted one.
        HistoryRig rig(true);
        // Built directly, because Settings::view() passes no recorder. The rig and the settings
        // are declared before the view, so they outlive it.
        SettingsView view(*settings.model, nullptr, settings.updates, settings.clock, rig.recorder.get());
        view.show();
        ASSERT_TRUE(view.historySection());
        EXPECT_EQ(view.sections().last()->accessibleName(), QStringLiteral("Playback History"));
        settings.model->setRevealedSection(SettingsModel::Section::recentlyPlayed);
        settle();
        EXPECT_TRUE(view.historySection()->isHighlighted());
        // The highlight is painted as the row's own background, which Qt fills only while this
        // property is set.
        EXPECT_TRUE(view.historySection()->recentRow()->autoFillBackground());
        view.historySection()->clearHistoryButton()->click();
        answer(*view.historySection(), Qt::Key_Return);
        settle();
        // Taken before the manual clock moves. The real time spent in answer() doesn't count
        // towards the highlight, so it is still on in the picture.
        EXPECT_TRUE(screenshot(view, dark ? QStringLiteral("settings_history_dark") : QStringLiteral("settings_history_light")));
        settings.clock.advance(std::chrono::milliseconds(150));
        settle();
        // 150 + 2500 = 2650 ms after the request, when the highlight must have ended.
        settings.clock.advance(std::chrono::milliseconds(2500));
        settle();
        EXPECT_FALSE(view.historySection()->isHighlighted());
    }
    setDark(false);
}

TEST(AboutInfoTest, FieldsFromTheInformationDictionary)
{
    app();
    // As long as a full Git revision, 40 hexadecimal digits, so the cases show how it is
    // shortened.
    const QString hex40(40, QLatin1Char('a'));
    struct Case {
        const char* name;
        QJsonObject info;
        QString version;
        std::optional<QString> revision;
        bool marker;
    };
    // The revision is cut to seven characters and a "-dirty" ending is kept: forty letters a
    // become aaaaaaa or aaaaaaa-dirty. A missing revision reads "unknown", but a version that
    // isn't in three parts, such as 2.1, gives no revision at all while its text is still shown.
    // The marker needs the exact text "1"; neither the boolean true nor "yes" sets it.
    const Case cases[] = {
        {"revision", {{"CFBundleShortVersionString", "2.1.0"}, {"CFBundleVersion", "57"}, {"KestrinGitRevision", hex40}},
         "Version 2.1.0 (57)", QStringLiteral("aaaaaaa"), false},
        {"dirty", {{"CFBundleShortVersionString", "2.1.0"}, {"CFBundleVersion", "57"}, {"KestrinGitRevision", hex40 + "-dirty"}},
         "Version 2.1.0 (57)", QStringLiteral("aaaaaaa-dirty"), false},
        {"unknown", {{"CFBundleShortVersionString", "2.1.0"}, {"CFBundleVersion", "57"}}, "Version 2.1.0 (57)",
         QStringLiteral("unknown"), false},
        {"invalid version", {{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "57"}}, "Version 2.1 (57)",
         std::nullopt, false},
        {"marker", {{"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1"}, {"KestrinLocalSigningTest", "1"}},
         "Version 1.0.0 (1)", QStringLiteral("unknown"), true},
        {"marker true", {{"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1"}, {"KestrinLocalSigningTest", true}},
         "Version 1.0.0 (1)", QStringLiteral("unknown"), false},
        {"marker yes", {{"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1"}, {"KestrinLocalSigningTest", "yes"}},
         "Version 1.0.0 (1)", QStringLiteral("unknown"), false},
    };
    for (const Case& c : cases) {
        const AboutInfo info = AboutInfo::fromInfo(c.info);
        EXPECT_EQ(info.version, c.version) << c.name;
        EXPECT_EQ(info.revision, c.revision) << c.name;
        EXPECT_EQ(info.isLocalSigningTest, c.marker) << c.name;
        EXPECT_TRUE(info.copyright.isEmpty()) << c.name;
    }
    EXPECT_EQ(AboutInfo::fromInfo({{"NSHumanReadableCopyright", "Copyright © 2026 Tarrow. All rights reserved."}}).copyright,
              QStringLiteral("Copyright © 2026 Tarrow. All rights reserved."));
}

TEST(AboutViewTest, WindowButtonsAndScreenshots)
{
    app();
    for (bool dark : {false, true}) {
        setDark(dark);
        // The last field sets the signing marker, so its label exists and takes part in the
        // picture.
        AboutInfo info{QStringLiteral("Version 1.0.0 (1)"), QStringLiteral("abcdef0"),
                       QStringLiteral("Copyright © 2026 Tarrow. All rights reserved."), true};
        std::vector<AboutView::LegalPage> requested;
        AboutView view(info, [&](AboutView::LegalPage page) { requested.push_back(page); });
        view.show();
        settle();
        EXPECT_EQ(view.width(), 340);
        EXPECT_FALSE(AboutView::applicationIcon().pixmap(112, 112).isNull()) << "the bundled icon draws";
        // The revision isn't in the window's text but in the version label's tool tip.
        EXPECT_EQ(view.versionLabel()->toolTip(), QStringLiteral("abcdef0"));
        ASSERT_TRUE(view.signingMarker());
        EXPECT_EQ(view.signingMarker()->text(), QStringLiteral("Local signing test build. Not signed for release."));
        EXPECT_FALSE(view.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(view.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(view.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        view.agreementButton()->click();
        view.thirdPartyButton()->click();
        // The vector is compared whole, so each button must ask for its own page, once, in the
        // order of the clicks.
        EXPECT_EQ(requested, (std::vector<AboutView::LegalPage>{AboutView::LegalPage::agreement, AboutView::LegalPage::thirdParty}));
        EXPECT_TRUE(screenshot(view, dark ? QStringLiteral("about_dark") : QStringLiteral("about_light")));
    }
    setDark(false);

    // Long titles stack the buttons.
    const QFont usual = QApplication::font();
    QFont large = usual;
    // At 2.2 times the usual size the two titles no longer fit side by side, and the view has to
    // put one above the other. The font is set for the application before the view is built, so
    // the view measures with it.
    large.setPointSizeF(large.pointSizeF() * 2.2);
    QApplication::setFont(large);
    // Neither a revision nor a marker is given, so signingMarker() must be null. The page callback
    // may be empty because no button is clicked.
    AboutView stacked(AboutInfo{QStringLiteral("Version 1.0.0 (1)"), std::nullopt, QString(), false}, {});
    stacked.show();
    settle();
    EXPECT_TRUE(stacked.areLegalButtonsStacked());
    EXPECT_FALSE(stacked.signingMarker());
    EXPECT_TRUE(screenshot(stacked, QStringLiteral("about_stacked_light")));
    // The font belongs to the whole application; left large, it would change the layout in the
    // tests that run after this one.
    QApplication::setFont(usual);
}

TEST(UpdateReminderDotTest, OnlyTheAvailableItemCarriesTheDot)
{
    app();
    QMenu menu;
    QAction* available = menu.addAction(QStringLiteral("Update Available…"));
    QAction* check = menu.addAction(QStringLiteral("Check for Updates…"));
    QAction* other = menu.addAction(QStringLiteral("Settings…"));
    // This item has an icon beforehand, so the check below can tell an item left alone from one
    // whose icon was cleared.
    other->setIcon(UpdateReminderDot::image());
    UpdateReminderDot::apply(&menu, true);
    EXPECT_FALSE(available->icon().isNull());
    EXPECT_TRUE(check->icon().isNull());
    EXPECT_FALSE(other->icon().isNull()) << "other items are left alone";
    EXPECT_EQ(available->icon().availableSizes().value(0, QSize()).width() > 0, true);
    // The same call takes the dot away again, so callers can pass the current state each time
    // without tracking the last one.
    UpdateReminderDot::apply(&menu, false);
    EXPECT_TRUE(available->icon().isNull());
    UpdateReminderDot::apply(nullptr, true); // no menu: nothing
}

TEST(WindowChromeTest, FlagsClearedBeforeShowAndAgain)
{
    app();
    struct Case {
        const char* name;
        WindowChrome chrome;
        bool close;
        bool minimise;
        Qt::WindowType type;
    };
    // The first argument names the buttons taken away, not those kept: the About window loses only
    // its minimise button and keeps close, while the agreement loses both. The second argument
    // chooses the window type: true makes a dialog, false an ordinary window.
    const Case cases[] = {
        {"about", WindowChrome(WindowChrome::Button::miniaturizable, false), true, false, Qt::Window},
        {"agreement",
         WindowChrome(WindowChrome::Button::closable | WindowChrome::Button::miniaturizable | WindowChrome::Button::resizable,
                      true),
         false, false, Qt::Dialog},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(200, 100);
        c.chrome.apply(&window);
        // Applying the same chrome again must leave the same flags, since a window may get it more
        // than once.
        c.chrome.apply(&window); // again: no harm
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowCloseButtonHint), c.close) << c.name;
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint), c.minimise) << c.name;
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint)) << c.name;
        EXPECT_EQ(window.windowType(), c.type) << c.name;
        // Equal minimum and maximum sizes are what keep the window from being resized. This holds
        // in both cases, though only the agreement lists the resizable button.
        EXPECT_EQ(window.minimumSize(), window.maximumSize()) << c.name << ": a fixed size, no zoom";
    }
}

} // namespace

// The Settings window (every section, the relaunch notice and the cache
// note shown) and the About window in the four languages, light and dark:
// screenshots, and no label or button narrower or shorter than its text.
TEST(ShellWindowsTest, EveryWindowInEveryLanguage)
{
    app();
    const QString hex40(40, QLatin1Char('a'));
    for (const QString& locale : {QStringLiteral("en_US"), QStringLiteral("ru_RU"), QStringLiteral("es_ES"),
                                  QStringLiteral("uk_UA")}) {
        // The language holds for the whole process, so it is set before any window of this round
        // is built and put back to English after the loops.
        kestrin::test::setLanguage(locale);
        // The first two letters of the locale are the running code for the settings: "ru_RU" gives
        // "ru".
        const QString language = locale.left(2);
        for (bool dark : {false, true}) {
            setDark(dark);
            // Part of each picture's name, so no round overwrites another's: the dark Russian
            // settings give settings-top-dark-ru.
            const QString suffix = (dark ? QStringLiteral("-dark-") : QStringLiteral("-light-")) + language;
            {
                // The braces end the settings window before the About window opens. With updates
                // ready here and a recorder below, the optional sections are on the page too.
                Settings settings(language, Updates::ready);
                // A language other than the running one needs a relaunch: the notice row shows.
                settings.model->setAppLanguage(language == QStringLiteral("uk") ? AppLanguage::ru : AppLanguage::uk);
                HistoryRig rig;
                SettingsView view(*settings.model, nullptr, settings.updates, settings.clock, rig.recorder.get());
                view.show();
                settle();
                // Both pointers must be there, or the measurements below would pass with a section
                // left out.
                ASSERT_TRUE(view.updatesSection());
                ASSERT_TRUE(view.historySection());
                EXPECT_TRUE(view.noticeRow()->isVisibleTo(&view));
                const std::string where = (QStringLiteral("settings") + suffix).toStdString();
                kestrin::test::expectNothingCut(&view, where);
                // A translation can be shown uncut and still push the page wider than the window,
                // so the page's width is checked against the viewport as well.
                EXPECT_LE(view.widget()->width(), view.viewport()->width()) << where << ": wider than the window";
                EXPECT_TRUE(screenshot(view, QStringLiteral("settings-top") + suffix));
                // The page is taller than one picture, so it is taken at the top, halfway and at
                // the bottom of the scroll range. Events are run after each move so that the
                // picture shows the new position.
                view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
                settle();
                EXPECT_TRUE(screenshot(view, QStringLiteral("settings-middle") + suffix));
                view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
                settle();
                EXPECT_TRUE(screenshot(view, QStringLiteral("settings-bottom") + suffix));
            }
            {
                const AboutInfo info = AboutInfo::fromInfo({{"CFBundleShortVersionString", "1.0.0"},
                                                            {"CFBundleVersion", "1"},
                                                            {"KestrinGitRevision", hex40},
                                                            {"KestrinLocalSigningTest", "1"},
                                                            {"NSHumanReadableCopyright",
                                                             "Copyright © 2026 Tarrow. All rights reserved."}});
                AboutView view(info, [](AboutView::LegalPage) {});
                view.show();
                settle();
                const std::string where = (QStringLiteral("about") + suffix).toStdString();
                kestrin::test::expectNothingCut(&view, where);
                EXPECT_TRUE(screenshot(view, QStringLiteral("about") + suffix));
            }
        }
    }
    // Language and palette are shared by the whole process, so both go back to what the other
    // tests expect.
    kestrin::test::setLanguage(QStringLiteral("en_US"));
    setDark(false);
}
