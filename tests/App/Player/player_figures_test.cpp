// The player window's figures as tables: the status chip's items, texts and
// spoken values, the info popover's rows and bar, the buffering card's
// caption, the download map's geometry and spoken value, and the pieces
// picture's motion and geometry.

#include "App/Player/BufferingCard.h"
#include "App/Player/DownloadMapBar.h"
#include "App/Player/HUDTooltipController.h"
#include "App/Player/PiecesIndicator.h"
#include "App/Player/PiecesMotion.h"
#include "App/Player/PlayerToast.h"
#include "App/Player/ReduceMotion.h"
#include "App/Player/SessionInfoPopover.h"
#include "App/Player/SessionStatusText.h"
#include "App/Player/StatusChip.h"
#include "App/Player/SubtitleSizePicker.h"
#include "App/Player/TracksPopover.h"

#include "App/Settings/SettingsModel.h"
#include "Core/Platform/UserDefaults.h"
#include "support/accessibility_tree.h"
#include "support/qt_printers.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QTemporaryDir>
#include <QLocale>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the figures the player window shows by comparing pure functions with tables of expected
// text and geometry, and by building single widgets without the window around them. Tests that
// need widgets, fonts or localized text call app() first; it creates one QApplication on first
// use, so a test can also run alone. The platform variable is set before the application is
// constructed, because Qt reads it there, and the US English locale fixes separators and unit
// texts. The argument variables are static because QApplication keeps references to them.
// Animations are stepped by setting their current time, so no test waits for the clock.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "player_figures_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return new QApplication(argc, argv);
    }();
    return *application;
}

// The baseline most tests vary. The cache sizes are multiples of 1'048'576 and read as 312 MB and
// 1 GB, while aheadBytes is decimal: 25'000'000 reads as 25 MB. cpuPercent stays unset, so a test
// that wants a CPU figure has to supply one.
SessionStatus status()
{
    SessionStatus s;
    s.downloadRate = 1'200'000;
    s.downloadUnit = SpeedUnit::megabytes;
    s.uploadRate = 80'000;
    s.uploadUnit = SpeedUnit::kilobytes;
    s.peers = 14;
    s.cacheUsed = 312LL * 1048576;
    s.cacheBudget = 1073741824;
    s.aheadBytes = 25'000'000;
    return s;
}

} // namespace

// Statistics switched off hides the chip even during rebuffering. Rebuffering shows it without
// chrome, but leaves out cache and CPU, and shows upload and peers with the chrome alone. Normal
// playback needs both a status and visible chrome.
TEST(StatusChipContent, WhichItemsShow)
{
    using C = StatusChipContent;
    struct Case {
        const char* name;
        // Same order as the arguments of make. The flags in expected run rebuffering, download,
        // upload, peers, cache, CPU, so {true, true, false, false, false, false} is buffering plus
        // the download rate.
        bool statistics, cpu, rebuffering, hasStatus, chrome;
        std::optional<C> expected;
    };
    const Case cases[] = {
        {"statistics off", false, true, true, true, true, std::nullopt},
        {"rebuffering without status", true, false, true, false, true, C{true, false, false, false, false, false}},
        {"rebuffering, chrome hidden", true, true, true, true, false, C{true, true, false, false, false, false}},
        {"rebuffering, chrome visible", true, true, true, true, true, C{true, true, true, true, false, false}},
        {"playing, chrome visible", true, false, false, true, true, C{false, true, true, true, true, false}},
        {"playing with CPU", true, true, false, true, true, C{false, true, true, true, true, true}},
        {"playing, chrome hidden", true, true, false, true, false, std::nullopt},
        {"no status yet", true, true, false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto content = C::make(c.statistics, c.cpu, c.rebuffering, c.hasStatus, c.chrome);
        EXPECT_EQ(content, c.expected) << c.name;
        // An absent content has nothing to ask. The row "rebuffering without status" matters here:
        // it passes hasStatus as false and still counts as showing statistics.
        if (content)
            EXPECT_TRUE(content->showsStatistics(c.hasStatus)) << c.name;
    }
}

TEST(SessionStatusText, Figures)
{
    app();
    struct Cache {
        std::int64_t bytes;
        const char* text;
    };
    // The boundaries between units. One byte below 1'048'576 still reads in KB and rounds up to
    // 1024. 1'048'051'712 is 999.5 MB, which would round to four digits, so it moves on to GB:
    // 0.976 becomes "1.0 GB". A negative count reads as zero.
    const Cache caches[] = {
        {-5, "0 KB"},          {1'048'575, "1024 KB"}, {1'048'576, "1 MB"},
        {1'047'527'424, "999 MB"}, {1'048'051'712, "1.0 GB"}, {2147483648, "2.0 GB"},
        {107'313'364'992, "99.9 GB"},
    };
    for (const Cache& c : caches)
        EXPECT_EQ(SessionStatusText::cacheUsed(c.bytes), QString::fromUtf8(c.text)) << c.bytes;

    struct Cpu {
        std::optional<double> percent;
        const char* chip;
    };
    // No measurement gives a dash, which differs from a measured 0%. Halves round up, and the text
    // stops at 999%; 1e300 covers a value far outside the range of an integer. The chip and the
    // plain percent text have to agree.
    const Cpu cpus[] = {{std::nullopt, "\u2014"}, {12.5, "13%"}, {12.4, "12%"}, {1234.4, "999%"}, {1e300, "999%"},
                        {0, "0%"}};
    for (const Cpu& c : cpus) {
        SessionStatus s;
        s.cpuPercent = c.percent;
        EXPECT_EQ(SessionStatusText::cpu(s), QString::fromUtf8(c.chip));
        EXPECT_EQ(SessionStatusText::cpuPercent(s), QString::fromUtf8(c.chip));
    }
    // The chip does not group thousands; the popover's rows do, as "1,234" in RowsAndBar shows.
    EXPECT_EQ(SessionStatusText::peers(10000), QStringLiteral("10000 peers"));
    EXPECT_EQ(SessionStatusText::percent(0.45), QStringLiteral("45%"));
    // French puts a space before the percent sign. The size of 4 (two digits, one space, the sign)
    // pins that there is one such character without fixing which kind of space the locale data
    // uses.
    const QString french = SessionStatusText::percent(0.45, QLocale(QLocale::French, QLocale::France));
    EXPECT_TRUE(french.startsWith(QStringLiteral("45")) && french.endsWith(QLatin1Char('%')) && french.size() == 4)
        << french.toStdString();
    // A budget of whole gigabytes reads "1 GB", without the decimal that cacheUsed gives the same
    // amount.
    EXPECT_EQ(SessionStatusText::cache(status()), QStringLiteral("312 MB of 1 GB"));
    SessionStatus odd = status();
    // A budget below a gigabyte falls back to MB. The used figure is not cut to the budget, so 312
    // MB of 3 MB is printed as it is.
    odd.cacheBudget = 3 * 1048576;
    EXPECT_EQ(SessionStatusText::cache(odd), QStringLiteral("312 MB of 3 MB"));
}

TEST(SessionStatusText, SpokenValues)
{
    app();
    SessionStatus s = status();
    s.cpuPercent = 23.2;
    struct Case {
        const char* name;
        StatusChipContent content;
        std::optional<SessionStatus> status;
        const char* spoken;
    };
    // The content flags decide what is spoken, not what the status holds: the same status gives
    // six figures or one. Upload is lower case in the full sentence and capitalized after
    // "Buffering", so the two forms are compared in full.
    const Case cases[] = {
        {"full", {false, true, true, true, true, true}, s,
         "Download 1.2 MB/s, upload 80 KB/s, 14 peers, cache 312 MB, CPU load, 23 percent"},
        {"rebuffering, hidden", {true, true, false, false, false, false}, s, "Buffering, Download 1.2 MB/s"},
        {"rebuffering, visible", {true, true, true, true, false, false}, s,
         "Buffering, Download 1.2 MB/s, Upload 80 KB/s, 14 peers"},
        {"buffering alone", {true, false, false, false, false, false}, std::nullopt, "Buffering"},
        {"nothing", {}, std::nullopt, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionStatusText::summary(c.content, c.status), QString::fromUtf8(c.spoken)) << c.name;
    // Two missing figures are treated differently. The download stays in the sentence as a dash,
    // while CPU is dropped although its flag is set.
    SessionStatus unmeasured = s;
    unmeasured.cpuPercent.reset();
    unmeasured.downloadRate.reset();
    unmeasured.downloadUnit.reset();
    EXPECT_EQ(SessionStatusText::summary(StatusChipContent{false, true, true, true, true, true}, unmeasured),
              QString::fromUtf8("Download \u2014, upload 80 KB/s, 14 peers, cache 312 MB"));
}

TEST(StatusChip, WidthStaysWhileFiguresChange)
{
    app();
    StatusChip chip;
    const StatusChipContent content{false, true, true, true, true, false};
    SessionStatus s = status();
    chip.set(content, s);
    const int width = chip.sizeHint().width();
    // Each rate also drives the cache figure, so the texts go from zero through KB and MB up to
    // hundreds of GB. The width has to come from the set of items and not from the current text,
    // or the chip would jitter with every update.
    for (std::int64_t rate : {0LL, 999'000LL, 5'500'000LL, 999'900'000'000LL}) {
        s.downloadRate = rate;
        s.downloadUnit = nextSpeedUnit(rate, std::nullopt);
        // The remainder keeps the count within five digits; 999'000 gives 99'000 peers and the
        // other rates give 0.
        s.peers = static_cast<int>(rate % 100000);
        s.cacheUsed = rate;
        chip.set(content, s);
        EXPECT_EQ(chip.sizeHint().width(), width) << rate;
    }
    // A figure wider than its samples is cut, not widened.
    s.peers = 1'000'000;
    chip.set(content, s);
    EXPECT_EQ(chip.sizeHint().width(), width);
    // One more item widens it.
    chip.set(StatusChipContent{false, true, true, true, true, true}, s);
    // CPU is the last item normal playback can add, so this content must be exactly as wide as
    // maximumWidth(true). The status has no CPU value, so the room is reserved even for a dash.
    EXPECT_GT(chip.sizeHint().width(), width);
    EXPECT_EQ(StatusChip::maximumWidth(true), chip.sizeHint().width());
}

// The change animation driven by its current time, never by the clock.
TEST(StatusChip, ContentChangesAnimateUnlessMotionIsReduced)
{
    app();
    const SessionStatus s = status();
    const StatusChipContent normal{false, true, true, true, true, false};
    const StatusChipContent rebuffering{true, true, false, false, false, false};
    StatusChip chip;
    // Overrides the desktop's setting, so the result does not depend on the machine. Passing
    // std::nullopt further down hands the choice back to ReduceMotion::shared().
    chip.setReduceMotion(false);
    chip.set(normal, s);
    chip.show();
    QVariantAnimation* change = chip.changeAnimation();
    EXPECT_EQ(change->state(), QAbstractAnimation::Stopped) << "the first content does not animate";
    const int wide = chip.sizeHint().width();

    // Both contents have the download item. The pieces come in, and upload, peers and cache go
    // out, which is why three items are counted as fading below. The width hint must not jump when
    // the change starts.
    chip.set(rebuffering, s);
    ASSERT_EQ(change->state(), QAbstractAnimation::Running);
    EXPECT_EQ(change->duration(), 200);
    EXPECT_EQ(change->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(chip.sizeHint().width(), wide) << "the capsule starts at its old width";
    EXPECT_EQ(chip.fadingOutCount(), 3) << "upload, peers and cache fade out";
    auto* pieces = chip.findChild<PiecesIndicator*>();
    ASSERT_NE(pieces, nullptr);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(pieces->graphicsEffect());
    ASSERT_NE(fade, nullptr) << "the buffering pieces fade in";
    EXPECT_DOUBLE_EQ(fade->opacity(), 0);
    EXPECT_EQ(chip.values()[0]->parentWidget()->graphicsEffect(), nullptr) << "the download item stays";

    // Setting the time runs the animation's update at once, without an event loop. At 100 of 200
    // ms the curve gives exactly 0.5, so the opacity is a half and the width is midway, within one
    // pixel of rounding.
    change->setCurrentTime(100); // half way; the curve is symmetric
    EXPECT_NEAR(fade->opacity(), 0.5, 1e-9);
    const int halfway = chip.sizeHint().width();
    // Reaching the duration stops the animation and runs its clean-up. QWidget deletes an effect
    // when it is removed, so fade must not be used from here on; the checks below ask pieces for
    // its effect instead.
    change->setCurrentTime(200);
    EXPECT_EQ(change->state(), QAbstractAnimation::Stopped);
    const int narrow = chip.sizeHint().width();
    EXPECT_LT(narrow, wide);
    EXPECT_NEAR(halfway, (wide + narrow) / 2.0, 1);
    EXPECT_EQ(pieces->graphicsEffect(), nullptr) << "no opacity effect once still";
    EXPECT_EQ(chip.fadingOutCount(), 0);
    // The chip resizes itself to the final hint, as no layout is there to do it.
    EXPECT_EQ(chip.width(), narrow);

    // New figures in the same content: no animation.
    SessionStatus faster = s;
    faster.downloadRate = 9'000'000;
    chip.set(rebuffering, faster);
    EXPECT_EQ(change->state(), QAbstractAnimation::Stopped);

    // A change during a change starts from the width shown.
    chip.set(normal, s);
    // Half way back to the wide content. Reversing now has to start from this in-between width;
    // starting from either end would make the capsule jump.
    change->setCurrentTime(100);
    const int between = chip.sizeHint().width();
    chip.set(rebuffering, s);
    EXPECT_EQ(chip.sizeHint().width(), between);
    // Takes the change to its end state at once, without playing the remaining time.
    chip.finishChange();
    EXPECT_EQ(chip.sizeHint().width(), narrow);

    // Reduced motion, the chip's own or the desktop's: immediate.
    chip.setReduceMotion(true);
    chip.set(normal, s);
    EXPECT_EQ(change->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(chip.sizeHint().width(), wide);
    chip.setReduceMotion(std::nullopt);
    // With the chip's own override cleared, the shared setting decides: forced on, the change is
    // immediate; forced off, it animates again.
    ReduceMotion::shared().force(true);
    chip.set(rebuffering, s);
    EXPECT_EQ(change->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(chip.sizeHint().width(), narrow);
    ReduceMotion::shared().force(false);
    chip.set(normal, s);
    EXPECT_EQ(change->state(), QAbstractAnimation::Running);
    // The setting is shared by the whole process, so the override is removed for the tests that
    // follow. The checks since it was first forced are EXPECTs, which do not leave the test early
    // and skip this line. The change already running goes on until finishChange.
    ReduceMotion::shared().force(std::nullopt);
    chip.finishChange();
    EXPECT_EQ(chip.sizeHint().width(), wide);
}

// No status gives no rows at all, but a missing rate inside a status keeps its row and shows a
// dash, so the list does not change length while figures come and go.
TEST(SessionInfoPopover, RowsAndBar)
{
    app();
    EXPECT_TRUE(SessionInfoPopover::rows(std::nullopt).isEmpty());
    SessionStatus s = status();
    s.peers = 1234;
    s.downloadRate.reset();
    s.downloadUnit.reset();
    const auto rows = SessionInfoPopover::rows(s);
    const QList<SessionInfoPopover::Row> expected{
        {QStringLiteral("Download"), QString::fromUtf8("\u2014")},
        {QStringLiteral("Upload"), QStringLiteral("80 KB/s")},
        {QStringLiteral("Peers"), QStringLiteral("1,234")},
        {QStringLiteral("Downloaded ahead"), QStringLiteral("25 MB")},
        {QStringLiteral("Disk cache"), QStringLiteral("312 MB of 1 GB")},
    };
    EXPECT_EQ(rows, expected);
    struct Bar {
        std::int64_t used, budget;
        double fraction;
    };
    // The fraction is held between 0 and 1: 512 / 1024 is 0.5, 4096 / 1024 is cut to 1.0 and a
    // negative use gives 0. A budget of zero gives 0 and must not be divided by.
    for (const Bar& b : {Bar{512, 1024, 0.5}, Bar{4096, 1024, 1.0}, Bar{512, 0, 0.0}, Bar{-1, 1024, 0.0}}) {
        s.cacheUsed = b.used;
        s.cacheBudget = b.budget;
        EXPECT_DOUBLE_EQ(SessionInfoPopover::cacheFraction(s), b.fraction) << b.used << "/" << b.budget;
    }
    // The popover must also work before a first status arrives. It is then lower, and it grows
    // once the rows have something to show.
    SessionInfoPopover popover;
    popover.setStatus(std::nullopt);
    const int waiting = popover.sizeHint().height();
    popover.setStatus(status());
    EXPECT_EQ(popover.width(), 290);
    EXPECT_GT(popover.sizeHint().height(), waiting);
}

// With buffered and target times the caption counts time and ignores the fraction: 12000 and 30000
// ms read "0:12 of 0:30". With a fraction alone it gives a percentage, and without startup
// progress a general text. The speed is appended when a rate is known.
TEST(BufferingCard, Caption)
{
    app();
    StartupProgress noIndex;
    noIndex.fraction = 0.45;
    StartupProgress timed;
    timed.fraction = 0.4;
    timed.bufferedMs = 12000;
    timed.targetMs = 30000;
    struct Case {
        std::optional<std::int64_t> rate;
        std::optional<StartupProgress> startup;
        const char* caption;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Downloading needed pieces"},
        {2'400'000, noIndex, "Filling the start buffer \u00b7 45% \u00b7 \u2193 2.4 MB/s"},
        {std::nullopt, timed, "Buffered 0:12 of 0:30"},
        {850'000, std::nullopt, "Downloading needed pieces \u00b7 \u2193 850 KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BufferingCard::caption(c.rate, c.startup), QString::fromUtf8(c.caption));
    // The card is never shown, so isVisible() would be false either way; isVisibleTo() asks
    // whether the bar would appear with its card. The bar counts in thousandths, so 0.45 is 450.
    BufferingCard card;
    card.set(std::nullopt, std::nullopt);
    EXPECT_FALSE(card.progress()->isVisibleTo(&card));
    card.set(1000, noIndex);
    EXPECT_TRUE(card.progress()->isVisibleTo(&card));
    EXPECT_EQ(card.progress()->value(), 450);
}

TEST(DownloadMapBar, GeometryAndSpokenValue)
{
    app();
    using Run = DownloadMap::Run;
    struct Span {
        Run run;
        std::int64_t total;
        DownloadMapBar::Span expected;
    };
    // Runs are a start, a length and a kind, mapped onto a bar 100 wide. 900 to 1400 of 1000 is
    // cut at the end and leaves 10. Three bytes of 1'000'000'000 would be invisible and get a
    // width of 1. In the last row start plus length exceeds 64 bits, so clamping has to come
    // before any such sum.
    const Span spans[] = {
        {{0, 500, DownloadMap::Kind::cached}, 1000, {0, 50}},
        {{500'000'000, 3, DownloadMap::Kind::cached}, 1'000'000'000, {50, 1}},          // at least 1 wide
        {{900, 500, DownloadMap::Kind::downloading}, 1000, {90, 10}},          // cut at the end
        {{std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max(), DownloadMap::Kind::cached},
         1000, {100, 1}},                                                       // no overflow
    };
    for (const Span& s : spans) {
        const auto span = DownloadMapBar::runSpan(s.run, s.total, 100);
        EXPECT_NEAR(span.x, s.expected.x, 1e-9);
        EXPECT_NEAR(span.width, s.expected.width, 1e-9);
    }
    // The centre keeps a distance of 1 from either end, so the marker is not cut off there. A
    // position past the end of the file counts as the end.
    EXPECT_DOUBLE_EQ(DownloadMapBar::markerCentre(0, 1000, 100), 1);
    EXPECT_DOUBLE_EQ(DownloadMapBar::markerCentre(1000, 1000, 100), 99);
    EXPECT_DOUBLE_EQ(DownloadMapBar::markerCentre(5000, 1000, 100), 99);
    EXPECT_DOUBLE_EQ(DownloadMapBar::markerCentre(500, 1000, 100), 50);

    // Without a map, or with a total of zero, there is no share to speak, and the text is empty
    // instead of 0%. 1000 of 4000 bytes reads as 25%.
    EXPECT_EQ(DownloadMapBar::accessibleValue(std::nullopt), QString());
    EXPECT_EQ(DownloadMapBar::accessibleValue(DownloadMap{0, 0, {}}), QString());
    EXPECT_EQ(DownloadMapBar::accessibleValue(DownloadMap{4000, 0, {{0, 1000, DownloadMap::Kind::cached}}}),
              QStringLiteral("25% of the file in the cache"));
    // Overlapping runs never read above the whole file.
    EXPECT_EQ(DownloadMapBar::accessibleValue(DownloadMap{
                  1000, 0, {{0, 800, DownloadMap::Kind::cached}, {200, 800, DownloadMap::Kind::cached}}}),
              QStringLiteral("100% of the file in the cache"));

    // Later runs paint over earlier ones.
    QImage image(100, 6, QImage::Format_ARGB32_Premultiplied);
    // The cached run covers 400 to 600 of 1000, so pixels 40 to 60 of the 100. Pixel 20 has the
    // downloading run alone, and pixel 50 has both. Equal red and blue there show that the later
    // run covers the orange.
    DownloadMapBar::renderRuns(image,
                               DownloadMap{1000, 0,
                                           {{0, 1000, DownloadMap::Kind::downloading},
                                            {400, 200, DownloadMap::Kind::cached}}},
                               1.0);
    EXPECT_GT(qRed(image.pixel(20, 3)), qBlue(image.pixel(20, 3)) + 100); // orange
    EXPECT_LT(std::abs(qRed(image.pixel(50, 3)) - qBlue(image.pixel(50, 3))), 4); // white over it
}

TEST(PiecesMotion, EaseInterpolateAndPhase)
{
    // The curve is fixed at its ends and its middle and lies below the straight line at a quarter,
    // so the motion starts slowly.
    EXPECT_NEAR(PiecesMotion::ease(0), 0, 1e-6);
    EXPECT_NEAR(PiecesMotion::ease(0.5), 0.5, 1e-6);
    EXPECT_NEAR(PiecesMotion::ease(1), 1, 1e-6);
    EXPECT_LT(PiecesMotion::ease(0.25), 0.25);

    struct Case {
        PiecesStyle style;
        double progress;
        double opacity;
    };
    // A falling piece is hidden up to 0.28 and fully visible from 0.66; a lifted one is visible up
    // to 0.34 and gone from 0.72. The times mirror each other: 1 - 0.66 = 0.34 and 1 - 0.28 =
    // 0.72.
    const Case cases[] = {
        {PiecesStyle::buffering, 0.0, 0}, {PiecesStyle::buffering, 0.2, 0}, {PiecesStyle::buffering, 0.28, 0},
        {PiecesStyle::buffering, 0.66, 1}, {PiecesStyle::buffering, 0.8, 1}, {PiecesStyle::cleaning, 0.34, 1},
        {PiecesStyle::cleaning, 0.72, 0},  {PiecesStyle::cleaning, 0.9, 0},
    };
    for (const Case& c : cases) {
        // Both branches are turned into a span explicitly, because the conditional needs one
        // common type and two key arrays of different lengths would not have one.
        const auto keys = c.style == PiecesStyle::buffering ? std::span<const PiecesMotion::Key>(PiecesMotion::fallKeys)
                                                            : std::span<const PiecesMotion::Key>(PiecesMotion::liftKeys);
        EXPECT_NEAR(PiecesMotion::interpolate(c.progress, keys).opacity, c.opacity, 1e-6) << c.progress;
    }
    // A piece that has landed must match the resting pose, or it would jump when the hold begins.
    const auto landed = PiecesMotion::interpolate(0.66, PiecesMotion::fallKeys);
    EXPECT_NEAR(landed.offset, 0, 1e-6);
    EXPECT_NEAR(landed.scale, 1, 1e-6);

    // Pieces lag a quarter second each; the cycle is two seconds; the phase
    // of Unix time and of the 2001 reference agree.
    EXPECT_DOUBLE_EQ(PiecesMotion::progress(10.0, 0), 0);
    // Piece 3 lags by 3 x 0.25 = 0.75 s, so at 10.75 it stands where piece 0 stood at 10.0.
    EXPECT_DOUBLE_EQ(PiecesMotion::progress(10.75, 3), 0);
    EXPECT_DOUBLE_EQ(PiecesMotion::progress(11.0, 0), 0.5);
    // Early times give a negative remainder that must wrap: 0.1 - 0.25 = -0.15 becomes 1.85 of the
    // 2 s cycle, a progress of 0.925.
    EXPECT_DOUBLE_EQ(PiecesMotion::progress(0.1, 1), (0.1 - 0.25 + 2) / 2);
    // The two epochs are 978'307'200 s apart, an even number, so a cycle of two seconds keeps its
    // phase. 1'700'000'001 is odd in Unix time and stays odd after the shift, which gives 0.5.
    EXPECT_DOUBLE_EQ(PiecesMotion::progress(PiecesMotion::referenceSeconds(1'700'000'001.0), 0), 0.5);
}

TEST(PiecesMotion, Geometry)
{
    struct Case {
        double size;
        double radius;
        double baseline;
        double layoutHeight;
    };
    // The baseline is 0.15 of the piece size but at least 0.5, so size 2 gives 0.5 and not 0.3.
    // The layout height is three sizes plus the baseline: 3 x 10 + 1.5 = 31.5. The width is three
    // pieces and two gaps of 0.3 sizes.
    for (const Case& c : {Case{4, 1.5, 0.6, 12.6}, Case{10, 2.0, 1.5, 31.5}, Case{2, 1.5, 0.5, 6.5}, Case{8, 2.0, 1.2, 25.2}}) {
        const PiecesMotion::Geometry g{c.size};
        EXPECT_DOUBLE_EQ(g.cornerRadius(), c.radius) << c.size;
        EXPECT_NEAR(g.baseline(), c.baseline, 1e-9) << c.size;
        EXPECT_NEAR(g.layoutHeight(), c.layoutHeight, 1e-9) << c.size;
        EXPECT_NEAR(g.width(), 3.6 * c.size, 1e-9);
    }
    // At size 10 the gap is 3, so columns start at 0, 13 and 26, and the upper row at y 14 ends
    // one gap above the lower row at 27. The same upper middle piece is index 3 when buffering and
    // index 0 when cleaning.
    const PiecesMotion::Geometry g{10};
    // The lower row ends one gap above the baseline; the upper middle piece
    // of buffering is drawn last.
    EXPECT_EQ(g.frame(PiecesStyle::buffering, 0, PiecesMotion::rest), QRectF(0, 27, 10, 10));
    EXPECT_EQ(g.frame(PiecesStyle::buffering, 3, PiecesMotion::rest), QRectF(13, 14, 10, 10));
    EXPECT_EQ(g.frame(PiecesStyle::cleaning, 0, PiecesMotion::rest), QRectF(13, 14, 10, 10));
    // Hidden pieces sit 1.4 sizes up at 60 %.
    EXPECT_EQ(g.frame(PiecesStyle::buffering, 0, PiecesMotion::hidden), QRectF(2, 15, 6, 6));
}

// Constructing an indicator must not start its motion; showing starts it and hiding stops it, so
// hidden ones cost no updates. The third argument asks for reduced motion, which keeps a visible
// one still.
TEST(PiecesIndicator, MovesOnlyWhileVisibleAndNotReduced)
{
    app();
    PiecesIndicator moving(PiecesStyle::buffering, 4, false);
    EXPECT_FALSE(moving.isMoving());
    moving.show();
    EXPECT_TRUE(moving.isMoving());
    moving.hide();
    EXPECT_FALSE(moving.isMoving());
    PiecesIndicator still(PiecesStyle::buffering, 4, true);
    still.show();
    EXPECT_FALSE(still.isMoving());
    // The exact width of 3.6 x 4 = 14.4 is rounded up to 15, so the last column is not cut.
    EXPECT_EQ(moving.sizeHint(), QSize(15, 17));
}

TEST(TracksPopover, Rows)
{
    app();
    const auto file = [](std::int64_t id, const char* path, std::optional<QString> language) {
        SubtitleFile f;
        f.entry.id = id;
        f.entry.path = QString::fromUtf8(path);
        f.entry.name = f.entry.path.section(QLatin1Char('/'), -1);
        f.languageCode = std::move(language);
        return f;
    };
    TracksPopover::Inputs inputs;
    inputs.tracks.audio = {{1, QStringLiteral("English"), QStringLiteral("AAC 2.0")}};
    inputs.tracks.currentAudio = 1;
    inputs.tracks.subtitles = {{3, QStringLiteral("Track 1"), QString()}, {7, QStringLiteral("clip.srt"), QString()}};
    inputs.tracks.currentSubtitle = 7;
    // The file in state ready(7) is the same subtitle as player track 7. The second value marks a
    // companion of the video, and the test clears it further down.
    inputs.items = {{file(4, "clip.srt", std::nullopt), true, SubtitleItem::State::ready(7)},
                    {file(5, "subs/clip.vtt", QStringLiteral("fr")), false, SubtitleItem::State::loading()},
                    {file(6, "subs/bad.srt", std::nullopt), false, SubtitleItem::State::unavailable({})}};
    inputs.isActive = true;

    // Rows come in a fixed order: audio, "off", the remaining subtitle tracks, the files and the
    // choose action. The numbered checks below rely on it. Track 7 has no row of its own, so its
    // selection has to appear on file:4. Files that are loading or unavailable stay listed but
    // cannot be picked.
    const auto rows = TracksPopover::rows(inputs);
    QStringList keys;
    for (const auto& row : rows)
        keys << row.key;
    // The attached file shows once, as its file row.
    EXPECT_EQ(keys, QStringList({"audio:1", "off", "subtitle:3", "file:4", "file:5", "file:6", "choose"}));
    EXPECT_TRUE(rows[0].isSelected);
    EXPECT_FALSE(rows[1].isSelected);
    EXPECT_TRUE(rows[3].isSelected && rows[3].isEnabled);
    EXPECT_EQ(rows[4].detail, QString::fromUtf8("Loading…"));
    EXPECT_FALSE(rows[4].isEnabled);
    EXPECT_EQ(rows[5].detail, QStringLiteral("Unavailable"));
    EXPECT_FALSE(rows[5].isEnabled);
    EXPECT_TRUE(rows[6].isAction);
    EXPECT_FALSE(TracksPopover::showsNoMatch(inputs));

    // Off checked; no companion: the no-match text; inactive: neither the
    // text nor the choose row.
    inputs.tracks.currentSubtitle = -1;
    inputs.items[0].isCompanion = false;
    EXPECT_TRUE(TracksPopover::rows(inputs)[1].isSelected);
    EXPECT_TRUE(TracksPopover::showsNoMatch(inputs));
    inputs.isActive = false;
    EXPECT_FALSE(TracksPopover::showsNoMatch(inputs));
    EXPECT_NE(TracksPopover::rows(inputs).back().key, QStringLiteral("choose"));
    inputs = {};
    EXPECT_EQ(TracksPopover::rows(inputs).size(), 1u); // "Off" alone
}

TEST(HUDTooltipController, Positions)
{
    using A = HUDTooltipController::Alignment;
    struct Case {
        QRect control;
        int bounds;
        A alignment;
        QSize size;
        QPoint at;
    };
    // The tip sits 6 above its control: 50 - 22 - 6 = 22. Centred, x is 100 + 16 - 40 = 76;
    // trailing, it is 100 + 32 - 80 = 52, counted from the full width, since QRect::right() would
    // be one less. Near the trailing edge 650 is cut to 700 - 80 = 620. For a tip wider than the
    // bar the limit at 0 wins over that cut.
    const Case cases[] = {
        {{100, 50, 32, 32}, 700, A::center, {80, 22}, {76, 22}},
        {{100, 50, 32, 32}, 700, A::leading, {80, 22}, {100, 22}},
        {{100, 50, 32, 32}, 700, A::trailing, {80, 22}, {52, 22}},
        {{0, 50, 32, 32}, 700, A::center, {80, 22}, {0, 22}},      // kept in at the leading edge
        {{680, 50, 20, 32}, 700, A::center, {80, 22}, {620, 22}},  // and at the trailing edge
        {{10, 50, 20, 32}, 100, A::center, {300, 22}, {0, 22}},    // wider than the bar: starts at 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(HUDTooltipController::position(c.control, c.bounds, c.alignment, c.size), c.at);
}

TEST(SubtitleSizePicker, SamplesAndBadIndex)
{
    app();
    // Starts out invalid, so the first size is not compared. After that each sample must be taller
    // than the one before, which ties allSubtitleSizes to ascending order.
    QSize previous;
    for (SubtitleSize size : allSubtitleSizes) {
        const QImage one = SubtitleSizePicker::sample(size, 1);
        // The second argument is the pixel ratio: twice the ratio has to give twice the pixels in
        // both directions, with no rounding drift.
        const QImage two = SubtitleSizePicker::sample(size, 2);
        EXPECT_EQ(two.size(), one.size() * 2);
        if (previous.isValid())
            EXPECT_GT(one.height(), previous.height());
        previous = one.size();
        // Cached: the same image again.
        EXPECT_EQ(SubtitleSizePicker::sample(size, 1).cacheKey(), one.cacheKey());
    }
    // The picker accepts having no settings. With three sizes, -1 and 3 are the indices just
    // outside the range; both must be ignored and leave nothing checked.
    SubtitleSizePicker picker(nullptr, SubtitleSizePicker::Style::row);
    picker.choose(-1);
    picker.choose(3);
    EXPECT_EQ(picker.checkedIndex(), -1);
}

// The tracks popover's row shows "Size" but a screen reader does not speak
// it: the control is announced as "Subtitle size" and its segments by name.
TEST(SubtitleSizePicker, TheRowCaptionIsNotSpoken)
{
    app();
    SubtitleSizePicker row(nullptr, SubtitleSizePicker::Style::row);
    row.resize(row.sizeHint());
    row.show();
    QCoreApplication::processEvents();
    for (const auto& node : kestrin::test::spokenNodes(&row))
        EXPECT_FALSE(node.speaks(QStringLiteral("Size"))) << "role " << node.role;
    // Exactly one node may speak the name, and it must be the control itself. The same count for
    // the segments makes sure that none is announced twice.
    const auto named = kestrin::test::nodesSpeaking(&row, QStringLiteral("Subtitle size"));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named.front().object, &row);
    for (const char* segment : {"Compact", "Normal", "Large"})
        EXPECT_EQ(kestrin::test::nodesSpeaking(&row, QString::fromLatin1(segment)).size(), 1u) << segment;
    // Still seen: the caption keeps its room between the margin and the segments.
    QFont caption = row.font();
    caption.setPixelSize(11);
    caption.setWeight(QFont::DemiBold);
    EXPECT_GE(row.button(0)->parentWidget()->x(), 10 + QFontMetrics(caption).horizontalAdvance(QStringLiteral("Size")) + 10);
}

TEST(SubtitleSizePicker, TwoControlsInStep)
{
    app();
    // Preferences go to a scratch file, so the user's own are not touched. The order of
    // declaration matters: locals are destroyed in reverse, so the pickers go before the settings
    // they point to, and the folder goes last.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("preferences.json")));
    SettingsModel settings(defaults);
    SubtitleSizePicker row(&settings, SubtitleSizePicker::Style::row);
    SubtitleSizePicker form(&settings, SubtitleSizePicker::Style::samples);
    // The pickers know nothing of each other and meet in the settings. A click in one and a call
    // to choose in the other are both tried, so the update is checked in both directions.
    row.button(2)->click();
    EXPECT_EQ(settings.subtitleSize(), SubtitleSize::large);
    EXPECT_EQ(form.checkedIndex(), 2);
    form.choose(0);
    EXPECT_EQ(row.checkedIndex(), 0);
    // A bad index must leave the stored size alone as well as the checked segment.
    form.choose(-1);
    EXPECT_EQ(settings.subtitleSize(), SubtitleSize::compact);
    EXPECT_EQ(form.checkedIndex(), 0);
}

TEST(PlayerToastShadow, ReachesBeyondTheToastFadingOutAndIsDrawnOnce)
{
    app();
    for (const qreal ratio : {1.0, 2.0}) {
        const QImage shadow = PlayerToast::shadowImage(QSize(200, 38), ratio);
        const int blur = PlayerToast::kShadowBlur;
        // The image has room for the blur on all four sides, and its size is in device pixels, so
        // at ratio 2 both sides double.
        EXPECT_EQ(shadow.size(), QSize(200 + 2 * blur, 38 + 2 * blur) * ratio) << ratio;
        EXPECT_EQ(shadow.devicePixelRatio(), ratio);
        // Takes points in logical units and scales them to device pixels, so the same positions
        // can be checked at both ratios.
        const auto alphaAt = [&](int x, int y) { return qAlpha(shadow.pixel(int(x * ratio), int(y * ratio))); };
        // 0.35 x 255 is about 89. This far inside the toast the blur no longer thins the shadow,
        // while at the toast's edge below it has to lie clearly between clear and full.
        EXPECT_NEAR(alphaAt(blur + 100, blur + 19), 89, 3) << "black at 35 % under the middle";
        EXPECT_EQ(alphaAt(0, 0), 0) << "clear at the corner";
        const int edge = alphaAt(blur, blur + 19);
        EXPECT_GT(edge, 10);
        EXPECT_LT(edge, 80) << "soft at the toast's edge";
        // Equal cache keys mean that the same image data came back, so repainting a toast does not
        // blur its shadow again.
        EXPECT_EQ(PlayerToast::shadowImage(QSize(200, 38), ratio).cacheKey(), shadow.cacheKey()) << "cached";
    }
}
