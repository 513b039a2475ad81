// The settings model over a real preferences file: what each preference
// reads as, what an assignment stores and calls, the appearance it applies
// and the two notices.

#include "App/Settings/SettingsModel.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The static locals build the application on the first call and hand the same object to every
// later one, since Qt allows one application object in a process. argc and argv are static as
// well, because QCoreApplication keeps using them for as long as it lives.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "settings_model_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Keeps the calls in order, repeats included, so a test can tell one application of a value from
// two.
struct RecordingAppearance final : AppearanceTarget {
    std::vector<AppearancePreference> applied;
    void applyAppearance(AppearancePreference preference) override { applied.push_back(preference); }
};

// The order of the members matters. path is taken from folder and defaults is opened on path, so
// both must come after what they use. Destruction runs the other way: the model goes before the
// appearance target and the store it was given, and the temporary folder goes last.
struct Fixture {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("preferences.json"));
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(path);
    RecordingAppearance appearance;
    std::unique_ptr<SettingsModel> model;

    // The members above are already built when this body runs, so the application exists before
    // any model is made, but not before the store.
    Fixture() { app(); }

    // Builds a model over the current store and puts it in place of the earlier one, which is
    // destroyed; a reference from an earlier call must not be used afterwards. runningCode stands
    // for the language the process runs in. The system's language list is fixed to en-US, so
    // results don't depend on the machine.
    SettingsModel& make(QString runningCode = QStringLiteral("en"))
    {
        auto languages = std::make_unique<LanguageSettings>(
            *defaults, QStringList{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("es"), QStringLiteral("uk")},
            [] { return QStringList{QStringLiteral("en-US")}; }, runningCode);
        model = std::make_unique<SettingsModel>(*defaults, std::move(languages), &appearance);
        return *model;
    }
    // What a fresh store over the same file holds.
    std::optional<PreferenceValue> reread(const QString& key) const { return UserDefaults(path).storedObject(key); }
};

TEST(SettingsModelTest, StoredValuesReadThroughTheirPolicies)
{
    struct Case {
        const char* key;
        PreferenceValue stored;
        std::function<bool(const SettingsModel&)> check;
    };
    // A value outside a preference's choices reads as its default, not as the nearest choice:
    // 3000000000 bytes gives 1 GiB, and 300000 gives the 1 MiB rate. 536870912 is 512 * 1024 *
    // 1024 and matches exactly. Texts are compared with case, so "Dark" gives system. A switch
    // takes a boolean alone: the text "false" leaves the statistics on, and the number 1 leaves
    // the pause switch off.
    const std::vector<Case> cases = {
        {"cacheBudget", PreferenceValue(std::int64_t(3000000000)), [](auto& m) { return m.cacheBudget() == CacheBudget::gibibytes1; }},
        {"cacheBudget", PreferenceValue(std::int64_t(536870912)), [](auto& m) { return m.cacheBudget() == CacheBudget::mebibytes512; }},
        {"uploadRateLimit", PreferenceValue(std::int64_t(0)), [](auto& m) { return m.uploadRateLimit() == UploadRateLimit::unlimited; }},
        {"uploadRateLimit", PreferenceValue(std::int64_t(300000)), [](auto& m) { return m.uploadRateLimit() == UploadRateLimit::mebibytes1; }},
        {"appearance", PreferenceValue(QStringLiteral("Dark")), [](auto& m) { return m.appearance() == AppearancePreference::system; }},
        {"appearance", PreferenceValue(QStringLiteral("dark")), [](auto& m) { return m.appearance() == AppearancePreference::dark; }},
        {"appearance", PreferenceValue(true), [](auto& m) { return m.appearance() == AppearancePreference::system; }},
        {"showTransferStatistics", PreferenceValue(QStringLiteral("false")), [](auto& m) { return m.showsTransferStatistics(); }},
        {"showTransferStatistics", PreferenceValue(false), [](auto& m) { return !m.showsTransferStatistics(); }},
        {"showCPULoad", PreferenceValue(QStringLiteral("true")), [](auto& m) { return !m.showsCPULoad(); }},
        {"showCPULoad", PreferenceValue(true), [](auto& m) { return m.showsCPULoad(); }},
        {"pauseUploadsWhilePaused", PreferenceValue(std::int64_t(1)), [](auto& m) { return !m.pausesUploadsWhilePaused(); }},
        {"subtitleSize", PreferenceValue(QStringLiteral("Large")), [](auto& m) { return m.subtitleSize() == SubtitleSize::normal; }},
        {"subtitleSize", PreferenceValue(QStringLiteral("large")), [](auto& m) { return m.subtitleSize() == SubtitleSize::large; }},
    };
    for (const Case& c : cases) {
        // Each case gets a folder and a file of its own, so a key stored by one case can't reach
        // the next. The value is stored before make(), because the model is to find it there at
        // its creation.
        Fixture f;
        f.defaults->set(QString::fromLatin1(c.key), c.stored);
        EXPECT_TRUE(c.check(f.make())) << c.key;
    }

    // With nothing stored, each getter gives its default. These are the same values the unreadable
    // entries above fall back to.
    Fixture empty;
    SettingsModel& model = empty.make();
    EXPECT_EQ(model.appLanguage(), AppLanguage::system);
    EXPECT_EQ(model.appearance(), AppearancePreference::system);
    EXPECT_EQ(model.cacheBudget(), CacheBudget::gibibytes1);
    EXPECT_TRUE(model.showsTransferStatistics());
    EXPECT_FALSE(model.showsCPULoad());
    EXPECT_EQ(model.uploadRateLimit(), UploadRateLimit::mebibytes1);
    EXPECT_FALSE(model.pausesUploadsWhilePaused());
    EXPECT_EQ(model.subtitleSize(), SubtitleSize::normal);
    EXPECT_FALSE(model.revealedSection());
    EXPECT_TRUE(empty.appearance.applied.empty()) << "the initial values have no effects";
    // A second store is opened on the path, so the check covers the file and not just what the
    // fixture's own store has in memory.
    EXPECT_TRUE(UserDefaults(empty.path).storedKeys().isEmpty()) << "creating the model writes nothing";
}

TEST(SettingsModelTest, AssignmentsStoreInTheFileAndCallTheirCallbacks)
{
    Fixture f;
    SettingsModel& model = f.make();
    std::vector<UploadRateLimit> limits;
    int pauseCalls = 0;
    std::vector<SubtitleSize> sizes;
    model.onUploadRateLimitChange = [&](UploadRateLimit limit) { limits.push_back(limit); };
    model.onPauseUploadsChange = [&] { ++pauseCalls; };
    model.onSubtitleSizeChange = [&](SubtitleSize size) { sizes.push_back(size); };

    // These three values equal the defaults the model already has. Such an assignment is no
    // change: no callback runs, and the keys checked below stay absent, so the file doesn't fill
    // with defaults.
    model.setUploadRateLimit(UploadRateLimit::mebibytes1);
    model.setPausesUploadsWhilePaused(false);
    model.setSubtitleSize(SubtitleSize::normal);
    EXPECT_TRUE(limits.empty());
    EXPECT_EQ(pauseCalls, 0);
    EXPECT_TRUE(sizes.empty());
    EXPECT_FALSE(f.reread(QStringLiteral("uploadRateLimit")));
    EXPECT_FALSE(f.reread(QStringLiteral("subtitleSize")));

    // From here each value differs from the current one, so each of the three callbacks runs
    // exactly once.
    model.setUploadRateLimit(UploadRateLimit::unlimited);
    model.setPausesUploadsWhilePaused(true);
    model.setSubtitleSize(SubtitleSize::large);
    model.setCacheBudget(CacheBudget::gibibytes2);
    model.setShowsTransferStatistics(false);
    model.setShowsCPULoad(true);
    model.setAppLanguage(AppLanguage::uk);
    EXPECT_EQ(limits, std::vector<UploadRateLimit>{UploadRateLimit::unlimited});
    EXPECT_EQ(pauseCalls, 1);
    EXPECT_EQ(sizes, std::vector<SubtitleSize>{SubtitleSize::large});

    // Unlimited is stored as the number 0, not as a missing key, which would read back as the 1
    // MiB default.
    EXPECT_EQ(f.reread(QStringLiteral("uploadRateLimit"))->toInt64(), 0);
    EXPECT_EQ(f.reread(QStringLiteral("pauseUploadsWhilePaused"))->toBool(), true);
    EXPECT_EQ(f.reread(QStringLiteral("subtitleSize"))->toString(), QStringLiteral("large"));
    // 2 * 1024 * 1024 * 1024 is 2147483648, one more than a signed 32-bit integer holds, so the
    // value has to be stored and read as 64 bits.
    EXPECT_EQ(f.reread(QStringLiteral("cacheBudget"))->toInt64(), 2147483648);
    EXPECT_EQ(f.reread(QStringLiteral("showTransferStatistics"))->toBool(), false);
    EXPECT_EQ(f.reread(QStringLiteral("showCPULoad"))->toBool(), true);
    EXPECT_EQ(f.reread(QStringLiteral("appLanguage"))->toString(), QStringLiteral("uk"));
    // One language assignment writes two keys: the choice itself, and a list holding just that
    // language.
    EXPECT_EQ(f.reread(QStringLiteral("AppleLanguages"))->toStringList(), QStringList{QStringLiteral("uk")});

    // A second model over the same file starts from what the first stored.
    f.defaults = std::make_unique<UserDefaults>(f.path);
    // make() destroys the first model, so `model` is invalid from here on and the checks go
    // through `again`.
    SettingsModel& again = f.make();
    EXPECT_EQ(again.uploadRateLimit(), UploadRateLimit::unlimited);
    EXPECT_EQ(again.cacheBudget(), CacheBudget::gibibytes2);
    EXPECT_EQ(again.subtitleSize(), SubtitleSize::large);
}

// Unlike the rate limit and the subtitle size, the appearance takes effect even when the value
// stays the same: light, light, system must leave three entries, not two.
TEST(SettingsModelTest, AppearanceIsStoredAndAppliedOnEveryAssignment)
{
    Fixture f;
    SettingsModel& model = f.make();
    model.setAppearance(AppearancePreference::light);
    model.setAppearance(AppearancePreference::light);
    model.setAppearance(AppearancePreference::system);
    EXPECT_EQ(f.appearance.applied, (std::vector<AppearancePreference>{AppearancePreference::light, AppearancePreference::light,
                                                                       AppearancePreference::system}));
    EXPECT_EQ(f.reread(QStringLiteral("appearance"))->toString(), QStringLiteral("system"));
    model.applySavedAppearance();
    EXPECT_EQ(f.appearance.applied.back(), AppearancePreference::system);
}

// The notice depends on the language the choice leads to compared with the running one, not on
// whether a choice was made: choosing en while en runs gives no notice. The argument tells whether
// something is playing and adds the sentence about playback to a notice that is due.
TEST(SettingsModelTest, RelaunchNoticeFollowsTheRunningLanguage)
{
    Fixture f;
    SettingsModel& model = f.make(QStringLiteral("en"));
    EXPECT_FALSE(model.relaunchNotice(false));
    model.setAppLanguage(AppLanguage::en);
    EXPECT_FALSE(model.relaunchNotice(true));
    model.setAppLanguage(AppLanguage::ru);
    EXPECT_EQ(model.relaunchNotice(false), QStringLiteral("Kestrin will use Русский after it relaunches."));
    EXPECT_EQ(model.relaunchNotice(true),
              QStringLiteral("Kestrin will use Русский after it relaunches. Playback stops and resumes at the same position."));

    Fixture russian;
    // Nothing is chosen here, so the preference is system. It resolves through the fixture's en-US
    // list to English, which differs from the running ru, and a notice is due without any
    // assignment.
    SettingsModel& running = russian.make(QStringLiteral("ru"));
    EXPECT_EQ(running.relaunchNotice(false), QStringLiteral("Kestrin will use English after it relaunches."))
        << "system stands for the system's language";
}

// The note compares bytes: the chosen 2 GiB is 2147483648. No session gives no note, a session
// with the same number gives none, and one with 536870912 gets a note that names its own limit,
// 512 MB, not the new one.
TEST(SettingsModelTest, PendingCacheNoteOnlyWhileASessionRunsWithAnotherSize)
{
    Fixture f;
    SettingsModel& model = f.make();
    model.setCacheBudget(CacheBudget::gibibytes2);
    EXPECT_FALSE(model.pendingCacheNote(std::nullopt));
    EXPECT_FALSE(model.pendingCacheNote(SessionCacheBudget{2147483648}));
    EXPECT_EQ(model.pendingCacheNote(SessionCacheBudget{536870912}),
              QStringLiteral("The new size applies to the next session. Current playback keeps its 512 MB limit."));
}

TEST(SettingsModelTest, RevealedSectionIsAnnouncedAndNeverStored)
{
    Fixture f;
    SettingsModel& model = f.make();
    int announced = 0;
    QObject::connect(&model, &SettingsModel::revealedSectionChanged, [&] { ++announced; });
    model.setRevealedSection(SettingsModel::Section::cache);
    // Setting the same section again must announce it again, so a repeated request to show a
    // section isn't lost.
    model.setRevealedSection(SettingsModel::Section::cache);
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(model.revealedSection(), SettingsModel::Section::cache);
    EXPECT_FALSE(UserDefaults(f.path).storedKeys().contains(QStringLiteral("revealedSection")));
}

} // namespace
