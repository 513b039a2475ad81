// The removal inventory over a fake home: its places, ids and display
// paths, what each state means, and what it refuses to look through.

#include "Uninstaller/Core/Inventory.h"
#include "Uninstaller/SafeRemover/safe_remover_fixture.h"
#include "Uninstaller/support/fakes.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;

namespace {

using State = ItemState::Kind;

// Builds inventories over a fake home and checks which places they list, in which order and in
// which state. The tests arrange files, links or application copies, call build(), and read the
// items either by position, where the order matters, or by id. Every build() reads the disk and
// the preferences again, so a test can change something and compare the next result. Two plain
// tests at the end cover the text and path helpers without a home.
struct InventoryTest : ::testing::Test {
    FakeHome home;
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<InstalledAppVerifier> verifier = std::make_shared<InstalledAppVerifier>(testKeys().publicKey);

    Inventory build() const { return InventoryBuilder(home.context(), verifier, preferences).build(); }
    QString q(const fs::path& p) const { return FakeHome::q(p); }

    // The reference points into the inventory passed in, so it must not be kept after that
    // inventory is gone or assigned anew. The fallback needs at least one item.
    const InventoryItem& item(const Inventory& inventory, const QString& id) const
    {
        for (const InventoryItem& i : inventory.items)
            if (i.id == id)
                return i;
        ADD_FAILURE() << "no item " << id.toStdString();
        return inventory.items.front();
    }
    QString treeID(const fs::path& p) const { return "tree:" + q(p); }
    QString appID(const fs::path& folder) const { return "app:" + q(folder / "Kestrin"); }
};

// Reduces the items to their states in list order, so a whole inventory can be compared in one
// check.
std::vector<State> states(const Inventory& inventory)
{
    std::vector<State> result;
    for (const InventoryItem& item : inventory.items)
        result.push_back(item.state.kind);
    return result;
}

TEST_F(InventoryTest, FreshUserHasEveryPlaceAbsent)
{
    const Inventory inventory = build();
    const QString b = bundleIdentifier;
    struct Row {
        QString id;
        ItemCategory category;
        QString displayPath;
    };
    // The order is part of the contract, because the engine handles items as listed. Nested places
    // precede the folders around them (History/Torrents, then History, then the data folder), and
    // the application comes last. Other tests here refer to these rows by index.
    const std::vector<Row> expected = {
        {"prefs:" + b, ItemCategory::settings, b + " preferences"},
        {treeID(home.config() / b.toStdString()), ItemCategory::settings, "~/.config/" + b},
        {treeID(home.data() / b.toStdString() / "History" / "Torrents"), ItemCategory::torrentCopies, "~/.local/share/" + b + "/History/Torrents"},
        {treeID(home.data() / b.toStdString() / "History"), ItemCategory::history, "~/.local/share/" + b + "/History"},
        {treeID(home.data() / b.toStdString()), ItemCategory::history, "~/.local/share/" + b},
        {treeID(home.cache() / b.toStdString()), ItemCategory::cache, "~/.cache/" + b},
        {treeID(home.state() / b.toStdString()), ItemCategory::logsAndState, "~/.local/state/" + b},
        {appID(home.systemApps()), ItemCategory::app, q(home.systemApps() / "Kestrin")},
        {treeID(home.data() / "applications" / (b + ".desktop").toStdString()), ItemCategory::app, "~/.local/share/applications/" + b + ".desktop"},
        {treeID(home.data() / "icons/hicolor/scalable/apps" / (b + ".svg").toStdString()), ItemCategory::app, "~/.local/share/icons/hicolor/scalable/apps/" + b + ".svg"},
        {treeID(home.data() / "icons/hicolor/256x256/apps" / (b + ".png").toStdString()), ItemCategory::app, "~/.local/share/icons/hicolor/256x256/apps/" + b + ".png"},
        {treeID(home.data() / "mime/packages" / (b + ".xml").toStdString()), ItemCategory::app, "~/.local/share/mime/packages/" + b + ".xml"},
    };
    // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(inventory.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inventory.items[i].id, expected[i].id);
        EXPECT_EQ(inventory.items[i].category, expected[i].category);
        EXPECT_EQ(inventory.items[i].displayPath, expected[i].displayPath);
        EXPECT_EQ(inventory.items[i].state.kind, State::absent);
    }
    EXPECT_TRUE(inventory.removableItems().empty());
    EXPECT_EQ(inventory.userName, "tester");
    EXPECT_EQ(inventory.items[0].target, ItemTarget::preferences(b));
    // A tree target keeps the base folder apart from the components below it, so the way down can
    // be checked one component at a time.
    EXPECT_EQ(inventory.items[2].target, ItemTarget::tree(q(home.data()), {b, "History", "Torrents"}, true));
    // Without an installed copy the system folder still gets an entry, with no identity recorded.
    EXPECT_EQ(inventory.items[7].target, ItemTarget::appBundle(q(home.systemApps()), "Kestrin", std::nullopt));
    // The History folder and the data folder around it; the torrent copies inside have their own
    // category.
    EXPECT_EQ(inventory.itemsIn(ItemCategory::history).size(), 2u);
}

TEST_F(InventoryTest, DataPresent)
{
    home.addUserData();
    const Inventory inventory = build();
    // The three absences are the application (7), the PNG icon (10) and the MIME file (11).
    EXPECT_EQ(states(inventory), (std::vector<State>{State::present, State::present, State::present, State::present,
                                                     State::present, State::present, State::present, State::absent,
                                                     State::present, State::present, State::absent, State::absent}));
    // Twelve places less the three absent ones.
    EXPECT_EQ(inventory.removableItems().size(), 9u);
}

TEST_F(InventoryTest, PreferencesItemFollowsTheFileOrTheKeys)
{
    EXPECT_EQ(build().items[0].state.kind, State::absent);
    preferences->setHasKeys(bundleIdentifier, true);
    EXPECT_EQ(build().items[0].state.kind, State::present); // keys without the file
    preferences->setHasKeys(bundleIdentifier, false);
    // This test adds no user data, so the folder has to be made before the file can be written.
    fs::create_directories(home.config() / "com.tarrow.Kestrin");
    // The contents do not matter: a file that cannot be parsed still counts as present.
    writeText(home.config() / "com.tarrow.Kestrin" / "preferences.json", "not json");
    EXPECT_EQ(build().items[0].state.kind, State::present); // the file without keys
}

TEST_F(InventoryTest, LinksOnTheWayAreNeverLookedThrough)
{
    home.addUserData();
    const fs::path elsewhere = home.root() / "elsewhere";
    fs::rename(home.data() / "com.tarrow.Kestrin", elsewhere);
    // The data folder is now a link to its real contents. Items 2 and 3 lie behind it and are
    // refused, while item 4 is the link, which can be removed without following it.
    fs::create_directory_symlink(elsewhere, home.data() / "com.tarrow.Kestrin");
    Inventory inventory = build();
    const QString refused = "A symbolic link in the path was refused";
    EXPECT_EQ(inventory.items[2].state, ItemState::skipped(refused));
    EXPECT_EQ(inventory.items[3].state, ItemState::skipped(refused));
    EXPECT_EQ(inventory.items[4].state, ItemState::present()); // the link itself

    // A linked XDG base: everything below it is skipped.
    const fs::path realCache = home.root() / "real-cache";
    fs::rename(home.cache(), realCache);
    fs::create_directory_symlink(realCache, home.cache());
    inventory = build();
    // The cache folder itself is an ordinary folder, but the way to it leads through the linked
    // base, and that is enough to skip it.
    EXPECT_EQ(inventory.items[5].state, ItemState::skipped(refused));
}

TEST_F(InventoryTest, CopiesInBothFoldersVerifiedOrNot)
{
    const fs::path first = home.installCopy(home.systemApps());
    const fs::path second = home.installCopy(home.userApps());
    Inventory inventory = build();
    // Both references point into inventory and end with the reassignment below; the later checks
    // therefore look the items up again.
    const auto& a = item(inventory, appID(home.systemApps()));
    const auto& b = item(inventory, appID(home.userApps()));
    EXPECT_EQ(a.state, ItemState::present());
    // The identity ties the entry to this very folder, so that the engine can notice a replacement
    // before it removes anything.
    EXPECT_EQ(a.target.identity, identityOf(first));
    EXPECT_EQ(b.state, ItemState::present());
    EXPECT_EQ(b.target.identity, identityOf(second));
    EXPECT_EQ(b.displayPath, "~/.local/opt/Kestrin");
    // Both items are elements of one vector, so comparing their addresses compares their
    // positions.
    EXPECT_LT(&a, &b); // system folder first

    writeText(second / "bin" / "extra", "x"); // no longer matches its seal
    inventory = build();
    EXPECT_EQ(item(inventory, appID(home.userApps())).state,
              ItemState::skipped("Skipped: not a verified Kestrin app (the code signature is not valid)"));
    // A copy that fails verification gets no identity, and its damage does not affect the entry of
    // the other copy.
    EXPECT_EQ(item(inventory, appID(home.userApps())).target.identity, std::nullopt);
    EXPECT_EQ(item(inventory, appID(home.systemApps())).state, ItemState::present());
}

TEST_F(InventoryTest, BundlePathThatIsALinkIsNeverPresent)
{
    const fs::path real = home.installCopy(home.root() / "real");
    // The link leads to a copy that would verify, so the refusal comes from the link and not from
    // the contents.
    fs::create_directory_symlink(real, home.userApps() / "Kestrin");
    const Inventory inventory = build();
    EXPECT_EQ(item(inventory, appID(home.userApps())).state, ItemState::skipped("Not an app bundle"));
    // The user folder's entry is the first of its category: the missing system copy gets no entry
    // ahead of it once something is found in the other folder.
    EXPECT_EQ(inventory.itemsIn(ItemCategory::app).front().id, appID(home.userApps()));
}

TEST_F(InventoryTest, ApplicationFolderOfAnotherKindIsSkipped)
{
    // fs::remove deletes a folder only when it is empty and throws otherwise, so this relies on
    // the fake home having put nothing there.
    fs::remove(home.userApps());
    writeText(home.userApps(), "a file");
    // The parent exists but is a file, which is reported as skipped with a reason and not as a
    // plain absence.
    EXPECT_EQ(item(build(), appID(home.userApps())).state, ItemState::skipped("A parent is not a folder"));
}

TEST_F(InventoryTest, TwoBuildsAreEqual)
{
    home.addUserData();
    home.installCopy(home.userApps());
    // Compares all fields and the order, which other tests rely on when they check that a run
    // changed nothing.
    EXPECT_EQ(build(), build());
}

TEST(InventoryTextTest, DisplayPathsAndCategories)
{
    EXPECT_EQ(InventoryBuilder::displayPath("/home/u", "/home/u"), "~");
    EXPECT_EQ(InventoryBuilder::displayPath("/home/u/.cache/x", "/home/u"), "~/.cache/x");
    // "/home/user2/x" begins with the letters "/home/u", but the home must match up to a slash or
    // the end of the path, so it is not shortened.
    EXPECT_EQ(InventoryBuilder::displayPath("/home/user2/x", "/home/u"), "/home/user2/x");
    EXPECT_EQ(InventoryBuilder::displayPath("/opt/Kestrin", "/home/u"), "/opt/Kestrin");
    EXPECT_EQ(ItemCategories::title(ItemCategory::cache), "Temporary cache and update downloads");
    EXPECT_EQ(ItemCategories::displayOrder.front(), ItemCategory::app);
    // The application is shown first but removed last, so the two orders must not be swapped for
    // each other.
    EXPECT_EQ(ItemCategories::removalOrder.back(), ItemCategory::app);
}

TEST(UninstallContextTest, TargetKeysFallBackUnlessOneSafeComponent)
{
    // Each entry but "good" and "spaces" is something that may not become a path component: not a
    // string, empty, a reference to the same or the parent folder, or text with a slash or a NUL.
    const QJsonObject info{{"good", "Other.Name"}, {"empty", ""}, {"number", 7}, {"dot", "."}, {"dots", ".."},
                           {"slash", "a/b"}, {"root", "/"}, {"nul", QString("a") + QChar(u'\0')}, {"spaces", " x "}};
    // "absent" is not in the object at all, so a missing key takes the same way as a bad value.
    for (const char* key : {"absent", "empty", "number", "dot", "dots", "slash", "root", "nul"})
        EXPECT_EQ(UninstallContext::target(info, key, "fallback"), "fallback") << key;
    EXPECT_EQ(UninstallContext::target(info, "good", "fallback"), "Other.Name");
    // Spaces are legal in a file name, so the value is used as it is and not trimmed.
    EXPECT_EQ(UninstallContext::target(info, "spaces", "fallback"), " x ");
    EXPECT_EQ(UninstallContext::productBundleIdentifier(), "com.tarrow.Kestrin"); // no embedded Info.json here
    EXPECT_EQ(UninstallContext::appName(), "Kestrin");
    EXPECT_EQ(UninstallContext::applicationDirectoriesFor("/home/u"), (std::vector<QString>{"/opt", "/home/u/.local/opt"}));
}

} // namespace
