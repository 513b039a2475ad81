// The Updates section over a controller with a scripted engine: what is
// enabled in each state, the status lines, the toggles reaching the engine,
// the relative date of the last check in English and Ukrainian; light and
// dark screenshots.

#include "App/Updates/UpdatesSection.h"

#include "Core/Updates/UpdateController.h"
#include "Core/Updates/UpdateSettingsText.h"
#include "support/widget_appearance.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Drives a real UpdatesSection and UpdateController over an engine whose answers are plain fields.
// A test sets a field, emits the matching signal and reads the widgets; a change made through a
// widget travels the other way, through the controller into the fields. Rig builds the controller
// first and then the section that refers to it, while the engine exists only once the controller
// has called its factory. Dates are counted from one fixed instant, so the expected texts do not
// depend on the day of the run.
class ScriptedEngine final : public UpdateEngine {
public:
    bool checks = false;
    bool downloads = false;
    bool checkable = true;
    std::optional<QDateTime> last;
    int userChecks = 0;

    bool canCheck() const override { return checkable; }
    std::optional<QDateTime> lastCheckDate() const override { return last; }
    bool consentWasDueAtStart() const override { return false; }
    bool automaticChecksAnswered() const override { return true; }
    bool automaticChecks() const override { return checks; }
    void setAutomaticChecks(bool value) override { checks = value; }
    bool automaticDownloads() const override { return downloads; }
    void setAutomaticDownloads(bool value) override { downloads = value; }
    std::optional<int> start() override { return std::nullopt; }
    // Completes before returning, so no test has to wait for an answer.
    void presentConsent(std::function<void()> completion) override { completion(); }
    void checkNow() override { ++userChecks; }
};

// The clock for both the section and relativeDate. Noon leaves room on either side: two hours
// earlier is still 10 May, and 86400 seconds earlier is noon on 9 May, hence "yesterday".
const QDateTime now(QDate(2026, 5, 10), QTime(12, 0), Qt::UTC);

struct Rig {
    // Not owned. Null until the controller asks for an engine, so check it before use.
    ScriptedEngine* engine = nullptr;
    std::unique_ptr<UpdateController> controller;
    // Declared after the controller it refers to, so it is destroyed first.
    std::unique_ptr<UpdatesSection> section;

    explicit Rig(bool valid)
    {
        // Qt needs its application object before the first widget is constructed.
        kestrin::test::widgetApplication();
        UpdateConfiguration configuration;
        configuration.channel = UpdateChannel::test;
        configuration.feedURL = QUrl(QStringLiteral("http://127.0.0.1:1/feed.json"));
        UpdateController::Actions actions;
        // The lambda keeps the address of this Rig, so a Rig must not be moved once built. It
        // ignores the configuration, so the scripted engine never sees the feed URL.
        actions.makeEngine = [this](const UpdateConfiguration&, UpdateController&) {
            auto made = std::make_unique<ScriptedEngine>();
            // Taken before the move below, which leaves made empty.
            engine = made.get();
            return std::unique_ptr<UpdateEngine>(std::move(made));
        };
        controller = std::make_unique<UpdateController>(
            valid ? UpdateConfiguration::Result(configuration) : UpdateConfiguration::Result(UpdateUnavailable::notProvisioned()),
            std::move(actions));
        section = std::make_unique<UpdatesSection>(*controller, nullptr, [] { return now; });
        section->resize(460, section->sizeHint().height());
    }
};

TEST(UpdatesSection, BeforeTheAgreementAndWhenUnavailable)
{
    for (const bool valid : {true, false}) {
        Rig rig(valid);
        // An unavailable build goes round twice, the second time after agreementAccepted, to show
        // that agreeing changes nothing. A valid build stops after one round, because agreeing
        // would make it ready.
        for (int step = 0; step < 2; ++step) {
            EXPECT_FALSE(rig.section->automaticChecksToggle()->isEnabled());
            EXPECT_FALSE(rig.section->automaticDownloadsToggle()->isEnabled());
            EXPECT_FALSE(rig.section->checkButton()->isEnabled());
            EXPECT_EQ(rig.section->statusLabel()->text(), QStringLiteral("Updates are off in this build."));
            if (!valid)
                rig.controller->agreementAccepted();
            else
                break;
        }
        EXPECT_EQ(rig.section->checkSubtitleLabel()->text(), QStringLiteral("About once a day · Not checked yet"));
    }
}

// One rig is carried through a sequence of states, so each block relies on what the block before
// it left behind.
TEST(UpdatesSection, ReadyStates)
{
    Rig rig(true);
    rig.controller->agreementAccepted();
    ASSERT_TRUE(rig.engine);
    UpdatesSection& section = *rig.section;
    EXPECT_TRUE(section.automaticChecksToggle()->isEnabled());
    EXPECT_FALSE(section.automaticDownloadsToggle()->isEnabled()) << "automatic checks are off";
    EXPECT_EQ(section.statusLabel()->text(), QStringLiteral("Automatic checks are off. You can still check manually."));
    // A disabled checkbox ignores the user but not setChecked, so this still reaches the
    // controller and tests its refusal.
    section.automaticDownloadsToggle()->setChecked(true);
    EXPECT_FALSE(rig.engine->downloads) << "dropped while checks are off";
    EXPECT_FALSE(section.automaticDownloadsToggle()->isChecked()) << "the shown value is the controller's";

    section.automaticChecksToggle()->setChecked(true);
    EXPECT_TRUE(rig.engine->checks);
    EXPECT_TRUE(section.automaticDownloadsToggle()->isEnabled());
    section.automaticDownloadsToggle()->setChecked(true);
    EXPECT_TRUE(rig.engine->downloads);
    // The section has not been shown yet, so isVisible would be false for any child; isHidden
    // tells that the label itself was hidden.
    EXPECT_TRUE(section.statusLabel()->isHidden()) << "quiet: no status line";

    // The scripted engine never runs a check, so the test calls mayPerform and finished in its
    // place.
    rig.controller->mayPerform(false);
    EXPECT_EQ(section.statusLabel()->text(), QStringLiteral("Checking…"));
    rig.engine->checkable = false;
    // The field is changed first, so the section gets the same answer from the signal's argument
    // and from canCheck.
    emit rig.engine->canCheckChanged(false);
    EXPECT_FALSE(section.checkButton()->isEnabled());
    rig.engine->checkable = true;
    emit rig.engine->canCheckChanged(true);
    rig.controller->finished(UpdateController::CheckOutcome::updateAvailable(QStringLiteral("2.1.0")));
    EXPECT_EQ(section.statusLabel()->text(), QStringLiteral("Kestrin 2.1.0 is available"));
    rig.engine->last = now.addSecs(-2 * 3600);
    emit rig.engine->preferencesChanged();
    EXPECT_EQ(section.checkSubtitleLabel()->text(), QStringLiteral("About once a day · Last checked 2 hours ago"));
    section.checkButton()->click();
    // click() does nothing on a disabled button, so this count also shows that
    // canCheckChanged(true) enabled it again.
    EXPECT_EQ(rig.engine->userChecks, 1);

    for (const auto appearance : {kestrin::test::Appearance::light, kestrin::test::Appearance::dark}) {
        kestrin::test::setAppearance(appearance);
        section.show();
        kestrin::test::screenshot(&section, QStringLiteral("updates-section-%1").arg(kestrin::test::appearanceName(appearance)));
    }
}

TEST(UpdatesSection, RelativeTexts)
{
    struct Case {
        const char* locale;
        qint64 secondsAgo;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{"en_US", 30, "30 seconds ago"},
                                           {"en_US", 5 * 60, "5 minutes ago"},
                                           {"en_US", 86400, "yesterday"},
                                           {"en_US", 3 * 86400, "3 days ago"},
                                           {"uk_UA", 86400, "учора"},
                                           {"uk_UA", 2 * 3600, "2 години тому"}}) {
        EXPECT_EQ(UpdateSettingsText::relativeDate(now.addSecs(-c.secondsAgo), now, QLocale(QString::fromLatin1(c.locale))),
                  QString::fromUtf8(c.text))
            << c.locale << " " << c.secondsAgo;
    }
    BuildInfo info{QStringLiteral("1.2.3"), 45, QStringLiteral("unknown")};
    EXPECT_EQ(UpdateSettingsText::version(info, {}), QStringLiteral("Kestrin 1.2.3 (45)"));
    // Without a BuildInfo the version comes from the JSON object; the build number is absent
    // there, which leaves the parentheses empty.
    EXPECT_EQ(UpdateSettingsText::version(std::nullopt, QJsonObject{{"CFBundleShortVersionString", "1.0.0"}}),
              QStringLiteral("Kestrin 1.0.0 ()"));
    EXPECT_EQ(UpdateSettingsText::version(std::nullopt, {}), QStringLiteral("Kestrin  ()"));
}

} // namespace
