#pragma once

// The complete, fixed list of what Kestrin can have left for the current
// user, and whether each place is there. Nothing outside this list is looked
// at or removed. In order (B = the bundle identifier):
//   1 settings       the preferences domain B (its file: config/B/preferences.json)
//   2 settings       $XDG_CONFIG_HOME/B
//   3 torrentCopies  $XDG_DATA_HOME/B/History/Torrents
//   4 history        $XDG_DATA_HOME/B/History
//   5 history        $XDG_DATA_HOME/B
//   6 cache          $XDG_CACHE_HOME/B
//   7 logsAndState   $XDG_STATE_HOME/B
//   then the app items: the install directory in each application folder,
//   and the desktop entry, icons and MIME file a per-user install
//   registers below $XDG_DATA_HOME.
// Each XDG base is the owned anchor of its items.
//
// Thread: values; build() blocks on the file system and may run anywhere.

#include "Uninstaller/Core/InstalledAppVerifier.h"
#include "Uninstaller/Core/SafeRemover.h"
#include "Uninstaller/Core/SystemServices.h"
#include "Uninstaller/Core/UninstallContext.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Uninstaller {

enum class ItemCategory { settings, torrentCopies, history, cache, logsAndState, app };

namespace ItemCategories {
inline constexpr std::array<ItemCategory, 6> allCases = {ItemCategory::settings, ItemCategory::torrentCopies,
                                                         ItemCategory::history, ItemCategory::cache,
                                                         ItemCategory::logsAndState, ItemCategory::app};
inline constexpr std::array<ItemCategory, 6> displayOrder = {ItemCategory::app, ItemCategory::settings,
                                                             ItemCategory::history, ItemCategory::torrentCopies,
                                                             ItemCategory::cache, ItemCategory::logsAndState};
inline constexpr std::array<ItemCategory, 6> removalOrder = {ItemCategory::settings, ItemCategory::history,
                                                             ItemCategory::torrentCopies, ItemCategory::cache,
                                                             ItemCategory::logsAndState, ItemCategory::app};
QString title(ItemCategory category);
} // namespace ItemCategories

struct ItemTarget {
    enum class Kind { tree, preferences, appBundle };
    Kind kind = Kind::tree;
    QString anchor;                   // tree, appBundle
    std::vector<QString> components;  // tree
    bool requiresOwnedAnchor = false; // tree
    QString domain;                   // preferences
    QString name;                     // appBundle
    std::optional<FileIdentity> identity; // appBundle: recorded when found and verified

    static ItemTarget tree(QString anchor, std::vector<QString> components, bool requiresOwnedAnchor);
    static ItemTarget preferences(QString domain);
    static ItemTarget appBundle(QString anchor, QString name, std::optional<FileIdentity> identity);

    friend bool operator==(const ItemTarget&, const ItemTarget&) = default;
};

struct ItemState {
    enum class Kind { skipped, present, absent };
    Kind kind = Kind::absent;
    QString text; // for `skipped`: why, for the user

    static ItemState skipped(QString text) { return {Kind::skipped, std::move(text)}; }
    static ItemState present() { return {Kind::present, {}}; }
    static ItemState absent() { return {Kind::absent, {}}; }
    friend bool operator==(const ItemState&, const ItemState&) = default;
};

struct InventoryItem {
    QString id;
    ItemCategory category = ItemCategory::settings;
    ItemTarget target;
    QString path;
    QString displayPath;
    ItemState state;
    friend bool operator==(const InventoryItem&, const InventoryItem&) = default;
};

struct Inventory {
    std::vector<InventoryItem> items;
    QString userName;

    std::vector<InventoryItem> removableItems() const;
    std::vector<InventoryItem> itemsIn(ItemCategory category) const; // items(in:)
    friend bool operator==(const Inventory&, const Inventory&) = default;
};

class InventoryBuilder {
public:
    InventoryBuilder(UninstallContext context, std::shared_ptr<const AppVerifying> verifier,
                     std::shared_ptr<const PreferencesAccess> preferences);

    Inventory build() const;

    // Names below $XDG_DATA_HOME that a per-user install registers, each a
    // list of components; "%1" stands for the bundle identifier.
    static const std::vector<std::vector<QString>>& registeredDataFiles();

    // `path` with the home folder written "~".
    static QString displayPath(const QString& path, const QString& home);

private:
    void addTree(Inventory& inventory, ItemCategory category, const QString& anchor,
                 std::vector<QString> components) const;
    void addApplications(Inventory& inventory) const;

    UninstallContext m_context;
    std::shared_ptr<const AppVerifying> m_verifier;
    std::shared_ptr<const PreferencesAccess> m_preferences;
};

} // namespace Uninstaller
