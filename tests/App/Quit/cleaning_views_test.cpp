// The cleanup card and panel offscreen: the step texts, the slow states of a
// quit and of an update teardown, Return as "Quit Now", one panel per
// visible run; screenshots of the card and of the panel.

#include "App/Quit/CleaningViews.h"

#include "support/widget_appearance.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ScriptedQuit final : public PlayerQuitState {
public:
    bool cleaning = true;
    bool card = true;
    std::optional<CleanupStep> current;
    bool slow = false;
    bool allows = true;
    int quitNows = 0;

    bool isCleaning() const override { return cleaning; }
    bool isCardVisible() const override { return card; }
    std::optional<CleanupStep> step() const override { return current; }
    bool isSlow() const override { return slow; }
    bool allowsQuitNow() const override { return allows; }
    void quitNow() override { ++quitNows; }

    void publish() { emit changed(); }
};

TEST(CleaningViews, StepTexts)
{
    kestrin::test::widgetApplication();
    struct Case {
        std::optional<CleanupStep> step;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, "Saving position…"},
             {CleanupStep::savingPosition(), "Saving position…"},
             {CleanupStep::stoppingTransfers(), "Stopping transfers…"},
             {CleanupStep::removingData(std::nullopt), "Removing cached data…"},
             {CleanupStep::removingData(1'500'000'000), "Removing cached data · 1.5 GB"}}) {
        EXPECT_EQ(CleaningText::step(c.step), QString::fromUtf8(c.text));
    }
}

TEST(CleaningViews, SlowStates)
{
    kestrin::test::widgetApplication();
    struct Case {
        const char* name;
        bool slow;
        bool allows;
        bool message;
        bool button;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"not slow", false, true, false, false, ""},
             {"slow quit", true, true, true, true,
              "This is taking longer than usual. Anything left is removed the next time Kestrin opens."},
             {"slow update", true, false, true, false,
              "This is taking longer than usual. The update installs only after Kestrin finishes closing safely."}}) {
        ScriptedQuit quit;
        CleaningCard card(quit);
        card.show();
        quit.slow = c.slow;
        quit.allows = c.allows;
        quit.publish();
        CleaningContent& content = *card.content();
        EXPECT_EQ(content.hairline()->isVisible(), c.message) << c.name;
        EXPECT_EQ(content.messageLabel()->isVisible(), c.message) << c.name;
        EXPECT_EQ(content.quitNowButton()->isVisible(), c.button) << c.name;
        if (c.message) {
            EXPECT_EQ(content.messageLabel()->text(), QString::fromUtf8(c.text)) << c.name;
        }
    }
}

TEST(CleaningViews, ReturnQuitsNowAndTheCardIsShown)
{
    kestrin::test::widgetApplication();
    ScriptedQuit quit;
    quit.current = CleanupStep::removingData(734'000'000);
    quit.slow = true;
    QWidget video;
    video.resize(640, 360);
    QPalette black = video.palette();
    black.setColor(QPalette::Window, Qt::black);
    video.setPalette(black);
    video.setAutoFillBackground(true);
    auto* card = new CleaningCard(quit, &video);
    video.show();
    card->show();
    card->move((video.width() - card->width()) / 2, (video.height() - card->height()) / 2);
    QApplication::setActiveWindow(&video);
    card->content()->quitNowButton()->setFocus();
    QTest::keyClick(card->content()->quitNowButton(), Qt::Key_Return);
    EXPECT_EQ(quit.quitNows, 1);
    kestrin::test::screenshot(&video, QStringLiteral("cleaning-card-slow-quit"));
}

TEST(CleaningViews, OnePanelPerVisibleRun)
{
    kestrin::test::widgetApplication();
    ScriptedQuit quit;
    quit.current = CleanupStep::stoppingTransfers();
    CleaningPanelController controller;
    controller.update(true, quit);
    QWidget* first = controller.panel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    controller.update(true, quit);
    EXPECT_EQ(controller.panel(), first);
    QApplication::processEvents();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(std::abs(first->geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(first->geometry().center().y() - area.center().y()), 1);
    for (const auto appearance : {kestrin::test::Appearance::light, kestrin::test::Appearance::dark}) {
        kestrin::test::setAppearance(appearance);
        kestrin::test::screenshot(first, QStringLiteral("cleaning-panel-%1").arg(kestrin::test::appearanceName(appearance)));
    }
    controller.update(false, quit);
    EXPECT_FALSE(controller.panel());
    controller.update(true, quit);
    EXPECT_TRUE(controller.panel());
    controller.update(false, quit);
}

} // namespace
