// The Linux system services of the uninstaller, and the context and
// inventory of the running user over HOME and XDG variables.

#include "Uninstaller/Core/Inventory.h"
#include "Uninstaller/Core/SystemServices.h"
#include "Uninstaller/support/fakes.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;

namespace {

// Exercises the Linux services on real files and on the real process environment. The preference
// tests write JSON under a temporary config folder and ask the access object about it, the process
// control is pointed at an empty place, and the last test sets environment variables before it
// asks for the current context and builds an inventory from it. The fixture's members are
// initialized in order, and access takes its path from home, so home must stay declared first.
struct PreferencesFileAccessTest : ::testing::Test {
    FakeHome home;
    fs::path folder() const { return home.config() / "com.tarrow.Kestrin"; }
    fs::path file() const { return folder() / "preferences.json"; }
    PreferencesFileAccess access{FakeHome::q(home.config())};
};

TEST_F(PreferencesFileAccessTest, HasValuesOnlyForAReadableObjectWithKeys)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& root)> setUp;
        bool expected;
    };
    // Each setUp gets the Kestrin folder under the config base, which does not exist yet, and the
    // root of the temporary home, where link targets can lie outside the config base.
    const std::vector<Case> cases = {
        {"no folder", [](auto&, auto&) {}, false},
        {"no file", [](auto& f, auto&) { fs::create_directories(f); }, false},
        {"empty object", [](auto& f, auto&) { fs::create_directories(f); writeText(f / "preferences.json", "{}"); }, false},
        {"one key", [](auto& f, auto&) { fs::create_directories(f); writeText(f / "preferences.json", "{\"appearance\": \"dark\"}"); }, true},
        {"not JSON", [](auto& f, auto&) { fs::create_directories(f); writeText(f / "preferences.json", "{\"a\""); }, false},
        {"an array", [](auto& f, auto&) { fs::create_directories(f); writeText(f / "preferences.json", "[1]"); }, false},
        {"the file is a link",
         [](auto& f, auto& root) {
             fs::create_directories(f);
             // The target is an object with a key, which would count as a value in a plain file,
             // so only the link can make the answer false.
             writeText(root / "elsewhere.json", "{\"a\": 1}");
             fs::create_symlink(root / "elsewhere.json", f / "preferences.json");
         },
         false},
        {"the folder is a link",
         [](auto& f, auto& root) {
             // The link needs the folder's own name, so that folder is not created here. The file
             // inside is a regular one, which shows that the folder above it is checked for links
             // too.
             fs::create_directories(root / "real");
             writeText(root / "real" / "preferences.json", "{\"a\": 1}");
             fs::create_directory_symlink(root / "real", f);
         },
         false},
        {"the file is a folder", [](auto& f, auto&) { fs::create_directories(f / "preferences.json"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases leave links and folders under the same name, so each one starts from its own
        // home.
        FakeHome h;
        c.setUp(h.config() / "com.tarrow.Kestrin", h.root());
        EXPECT_EQ(PreferencesFileAccess(FakeHome::q(h.config())).hasValues(bundleIdentifier), c.expected);
    }
    // A domain names one folder directly under the config base. A name that would climb out of it
    // or reach deeper has no values.
    EXPECT_FALSE(access.hasValues(".."));
    EXPECT_FALSE(access.hasValues("a/b"));
}

TEST_F(PreferencesFileAccessTest, RemoveAllRemovesExactlyTheKeys)
{
    fs::create_directories(folder());
    writeText(file(), "{\"appearance\": \"dark\", \"cacheBudget\": 536870912, \"licenseAccepted\": {\"version\": \"1\"}}");
    writeText(folder() / "other-file", "keep");
    // Without this check, the false answer after the removal could come from a file that never
    // counted as having values.
    ASSERT_TRUE(access.hasValues(bundleIdentifier));
    access.removeAll(bundleIdentifier);
    EXPECT_FALSE(access.hasValues(bundleIdentifier));
    // hasValues is false for a missing or broken file as well, so the file itself is parsed: it
    // must still be there and hold an empty object.
    const QJsonDocument after = QJsonDocument::fromJson(QByteArray::fromStdString(readText(file())));
    EXPECT_TRUE(after.isObject() && after.object().isEmpty()) << readText(file());
    EXPECT_EQ(readText(folder() / "other-file"), "keep");

    // Nothing to remove: nothing written.
    writeText(file(), "not json");
    access.removeAll(bundleIdentifier);
    EXPECT_EQ(readText(file()), "not json");
}

TEST(InstanceProcessControlTest, NoInstanceNoQuit)
{
    FakeHome home;
    InstanceChannel::Options options;
    // The channel lies under the temporary root and nothing is put there, so the test does not
    // depend on a Kestrin running on this machine.
    options.folder = FakeHome::q(home.root() / "channel");
    const InstanceProcessControl control(options);
    EXPECT_TRUE(control.instances().empty());
    control.requestQuit(); // nothing to ask; must not block or fail
    EXPECT_TRUE(control.instances().empty());
}

// The last argument replaces a value that is already set. setenv copies the text, so the path may
// be a temporary.
void setEnv(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

TEST(UninstallContextCurrentTest, HomeAndXDGVariablesDecideThePlaces)
{
    FakeHome home;
    const fs::path ownConfig = home.root() / "own-config";
    fs::create_directories(ownConfig);
    setEnv("HOME", home.home());
    // The four variables cover four forms: an absolute path is used, while a relative, an empty
    // and an unset one fall back to the default under HOME, such as .local/share for data.
    setEnv("XDG_CONFIG_HOME", ownConfig);
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    ::setenv("XDG_CACHE_HOME", "", 1);
    ::unsetenv("XDG_STATE_HOME");

    UninstallContext context = UninstallContext::current();
    EXPECT_EQ(context.homeDirectory, FakeHome::q(home.home()));
    EXPECT_EQ(context.userID, ::getuid());
    EXPECT_FALSE(context.userName.isEmpty());
    EXPECT_EQ(context.bundleIdentifier, "com.tarrow.Kestrin");
    // The first folder is fixed and the second follows HOME, which is why the list is replaced
    // before an inventory is built.
    EXPECT_EQ(context.applicationDirectories, (std::vector<QString>{"/opt", FakeHome::q(home.userApps())}));
    EXPECT_EQ(context.configBase, FakeHome::q(ownConfig));
    EXPECT_EQ(context.dataBase, FakeHome::q(home.data()));
    EXPECT_EQ(context.cacheBase, FakeHome::q(home.cache()));
    EXPECT_EQ(context.stateBase, FakeHome::q(home.state()));

    // The inventory of that user, with the application folders kept away
    // from the real /opt.
    context.applicationDirectories = {FakeHome::q(home.systemApps()), FakeHome::q(home.userApps())};
    // This writes its preferences to .config in the fake home, which the context does not use
    // because XDG_CONFIG_HOME points elsewhere. The next two lines put them where it looks.
    home.addUserData();
    fs::create_directories(ownConfig / "com.tarrow.Kestrin");
    writeText(ownConfig / "com.tarrow.Kestrin" / "preferences.json", "{\"appearance\": \"dark\"}");
    auto preferences = std::make_shared<PreferencesFileAccess>(context.configBase);
    const Inventory inventory =
        InventoryBuilder(context, std::make_shared<InstalledAppVerifier>(testKeys().publicKey), preferences).build();
    // The indexes rely on the order in which the builder lists its items: 1 is the config folder
    // and 5 the cache folder. An item inserted before them shifts these checks.
    EXPECT_EQ(inventory.items[0].state, ItemState::present());
    EXPECT_EQ(inventory.items[1].path, FakeHome::q(ownConfig / "com.tarrow.Kestrin"));
    EXPECT_EQ(inventory.items[1].state, ItemState::present());
    EXPECT_EQ(inventory.items[5].displayPath, "~/.cache/com.tarrow.Kestrin");
    EXPECT_EQ(inventory.items[5].state, ItemState::present());
    // The count is reached with both application folders empty.
    EXPECT_EQ(inventory.removableItems().size(), 9u);
}

} // namespace
