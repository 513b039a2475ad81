// The floating cleanup panel offscreen: one panel per visible run, on top,
// frameless, centred on the primary screen, Return as "Quit Now" while the
// slow quit allows it; light and dark screenshots.

#include "App/Quit/CleaningPanelController.h"

#include "App/Player/PlayerQuitState.h"
#include "support/widget_appearance.h"

#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the real quit state. The overrides answer straight from public fields, so writing
// a field notifies nobody until publish() emits changed().
class ScriptedQuit final : public PlayerQuitState {
public:
    std::optional<CleanupStep> current = CleanupStep::stoppingTransfers();
    bool slow = false;
    bool allows = true;
    // A count rather than a flag, so the check for exactly 1 also fails if one key press triggers
    // two quits.
    int quitNows = 0;

    bool isCleaning() const override { return true; }
    bool isCardVisible() const override { return true; }
    std::optional<CleanupStep> step() const override { return current; }
    bool isSlow() const override { return slow; }
    bool allowsQuitNow() const override { return allows; }
    void quitNow() override { ++quitNows; }
    void publish() { emit changed(); }
};

TEST(CleaningPanel, OnePanelPerVisibleRun)
{
    // Comes first because Qt widgets need an application object before they are constructed.
    kestrin::test::widgetApplication();
    ScriptedQuit quit;
    CleaningPanelController controller;
    controller.update(true, quit);
    QWidget* first = controller.panel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(first->windowType(), Qt::Tool);
    controller.update(true, quit);
    EXPECT_EQ(controller.panel(), first) << "a repeated visible call makes no second panel";
    // Lets pending layout and move events run before the geometry is read.
    QApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of slack covers integer rounding: in an area 1921 wide from x 0 the centre is 960,
    // while a panel 400 wide placed at 760 has its centre at 959.
    EXPECT_LE(std::abs(first->geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(first->geometry().center().y() - area.center().y()), 1);
    for (const auto appearance : {kestrin::test::Appearance::light, kestrin::test::Appearance::dark}) {
        kestrin::test::setAppearance(appearance);
        kestrin::test::screenshot(first, QStringLiteral("cleaning-panel-%1").arg(kestrin::test::appearanceName(appearance)));
    }

    // Slow: the panel grows and stays centred; Return is "Quit Now".
    quit.slow = true;
    quit.current = CleanupStep::removingData(1'500'000'000);
    quit.publish();
    // The visible flag is unchanged, so the same panel must survive; first is used again below.
    controller.update(true, quit);
    QApplication::processEvents();
    EXPECT_LE(std::abs(first->geometry().center().y() - area.center().y()), 1);
    QApplication::setActiveWindow(first);
    // The key goes to the panel itself, not to a button; slow was set above and allows is still
    // true by default.
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(quit.quitNows, 1);
    kestrin::test::screenshot(first, QStringLiteral("cleaning-panel-slow-quit"));

    // Ends the run; first is not used past this point.
    controller.update(false, quit);
    EXPECT_FALSE(controller.panel());
    controller.update(true, quit);
    EXPECT_TRUE(controller.panel()) << "a new panel for the next run";
    controller.update(false, quit);
}

} // namespace
