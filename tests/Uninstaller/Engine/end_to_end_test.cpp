// End to end: a real install tree from `cmake --install` and a fake home
// full of Kestrin's data; the engine removes all of it and nothing else.

#include "Uninstaller/Core/UninstallEngine.h"
#include "Uninstaller/support/cmake_install.h"
#include "Uninstaller/support/fakes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;

namespace {

// Runs the uninstall engine on a fake home that holds an installed app folder and user data. The
// process controller here reports no running instance, so there is nothing to quit. An inventory
// is built first and handed to the engine, and then both its report and the disk are checked.
class NothingRunning final : public ProcessControlling {
public:
    std::vector<RunningInstance> instances() const override { return {}; }
    void requestQuit() const override {}
};

TEST(UninstallEndToEndTest, InstallTreeAndUserDataAreRemovedCanariesStay)
{
    FakeHome home;
    const fs::path bundle = home.userApps() / "Kestrin";
    // An empty string means the install worked; otherwise the text shows up in the failure.
    ASSERT_EQ(cmakeInstall(bundle), "");
    const std::string note = completeWithStandInExecutable(bundle);
    if (!note.empty())
        std::printf("note: %s\n", note.c_str());
    home.addUserData();
    // Canaries: another application's data in every base, and a sibling of
    // the install folder.
    for (const fs::path& base : {home.config(), home.data(), home.cache(), home.state(), home.userApps()}) {
        fs::create_directories(base / "org.other.App");
        writeText(base / "org.other.App" / "keep", "keep");
    }

    auto preferences = std::make_shared<FakePreferences>();
    auto verifier = std::make_shared<InstalledAppVerifier>();
    const UninstallEngine engine(home.context(), UninstallEngine::Services{std::make_shared<NothingRunning>(), preferences, verifier});
    const Inventory inventory = InventoryBuilder(home.context(), verifier, preferences).build();
    // Checked before the run, so that a short inventory cannot pass as a complete removal.
    ASSERT_EQ(inventory.removableItems().size(), 10u);

    const UninstallReport report = engine.run(inventory, {});
    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    EXPECT_TRUE(report.remaining().empty());
    // Looks at the path itself without following links, so even a dangling symlink left there
    // would count as a remainder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
    for (const fs::path& base : {home.config(), home.data(), home.cache(), home.state()})
        EXPECT_FALSE(fs::exists(base / "com.tarrow.Kestrin")) << base;
    EXPECT_FALSE(fs::exists(home.data() / "applications" / "com.tarrow.Kestrin.desktop"));
    for (const fs::path& base : {home.config(), home.data(), home.cache(), home.state(), home.userApps()})
        EXPECT_EQ(readText(base / "org.other.App" / "keep"), "keep") << base;
    // A fresh scan, independent of what the report claims.
    EXPECT_TRUE(InventoryBuilder(home.context(), verifier, preferences).build().removableItems().empty());
}

} // namespace
