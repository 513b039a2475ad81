/*
 * Takes a snapshot of the places the app can occupy and removes nothing. build() begins with the
 * preferences domain, then uses addTree() for fixed names below the XDG bases and
 * addApplications() for the install folders. Both helpers ask a SafeRemover whether the entry is
 * there and keep its anchor and names in an ItemTarget, so that the same entry can be addressed
 * again later. For these items an uncertain answer becomes a skipped state with a text for the
 * user. The states are those of the moment of the build and are not refreshed.
 */
#include "Uninstaller/Core/Inventory.h"

#include <QCoreApplication>

#include <algorithm>

namespace Uninstaller {

QString ItemCategories::title(ItemCategory category)
{
    switch (category) {
    case ItemCategory::settings:
        return QCoreApplication::translate("ItemCategory", "Settings");
    case ItemCategory::torrentCopies:
        return QCoreApplication::translate("ItemCategory", "Recent torrent copies");
    case ItemCategory::history:
        return QCoreApplication::translate("ItemCategory", "Playback history and positions");
    case ItemCategory::cache:
        return QCoreApplication::translate("ItemCategory", "Temporary cache and update downloads");
    case ItemCategory::logsAndState:
        return QCoreApplication::translate("ItemCategory", "Logs and saved window state");
    case ItemCategory::app:
        return QCoreApplication::translate("ItemCategory", "Kestrin app");
    }
    // Reached only by a value outside the enumerators, which gets an empty title.
    return {};
}

// Fields of the other kinds keep their defaults in all three factories. The defaulted operator==
// compares every field, so a stray value in an unused one would make equal targets differ.
ItemTarget ItemTarget::tree(QString anchor, std::vector<QString> components, bool requiresOwnedAnchor)
{
    ItemTarget target;
    target.kind = Kind::tree;
    target.anchor = std::move(anchor);
    target.components = std::move(components);
    target.requiresOwnedAnchor = requiresOwnedAnchor;
    return target;
}

ItemTarget ItemTarget::preferences(QString domain)
{
    ItemTarget target;
    target.kind = Kind::preferences;
    target.domain = std::move(domain);
    return target;
}

ItemTarget ItemTarget::appBundle(QString anchor, QString name, std::optional<FileIdentity> identity)
{
    ItemTarget target;
    target.kind = Kind::appBundle;
    target.anchor = std::move(anchor);
    target.name = std::move(name);
    target.identity = identity;
    return target;
}

// Copies the items in inventory order. Skipped items are left out as well as absent ones, so a
// place that could not be checked is not offered for removal.
std::vector<InventoryItem> Inventory::removableItems() const
{
    std::vector<InventoryItem> result;
    for (const InventoryItem& item : items)
        if (item.state.kind == ItemState::Kind::present)
            result.push_back(item);
    return result;
}

// Filters by category alone, so absent and skipped items are returned too.
std::vector<InventoryItem> Inventory::itemsIn(ItemCategory category) const
{
    std::vector<InventoryItem> result;
    for (const InventoryItem& item : items)
        if (item.category == category)
            result.push_back(item);
    return result;
}

InventoryBuilder::InventoryBuilder(UninstallContext context, std::shared_ptr<const AppVerifying> verifier,
                                   std::shared_ptr<const PreferencesAccess> preferences)
    : m_context(std::move(context)), m_verifier(std::move(verifier)), m_preferences(std::move(preferences))
{
}

const std::vector<std::vector<QString>>& InventoryBuilder::registeredDataFiles()
{
    static const std::vector<std::vector<QString>> files = {
        {"applications", "%1.desktop"},
        {"icons", "hicolor", "scalable", "apps", "%1.svg"},
        {"icons", "hicolor", "256x256", "apps", "%1.png"},
        {"mime", "packages", "%1.xml"},
    };
    return files;
}

// The slash is part of the prefix test, so that a sibling with a longer name is not shortened:
// with home /home/ann, /home/ann/.config becomes ~/.config, while /home/anna/x stays as it is.
QString InventoryBuilder::displayPath(const QString& path, const QString& home)
{
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

void InventoryBuilder::addTree(Inventory& inventory, ItemCategory category, const QString& anchor,
                               std::vector<QString> components) const
{
    // The ownership demand makes a base folder of another user come back as undetermined, hence
    // skipped, not present.
    const SafeRemover remover(anchor, m_context.userID, true);
    const QString path = remover.displayPath(components);
    const Presence presence = remover.presence(components);
    ItemState state;
    switch (presence.kind) {
    case Presence::Kind::present:
        state = ItemState::present();
        break;
    case Presence::Kind::absent:
        state = ItemState::absent();
        break;
    case Presence::Kind::undetermined:
        state = ItemState::skipped(presence.reason.explanation());
        break;
    }
    // The item is added in every state, so an absent place still shows in the list. `components`
    // is moved away here, so the path and the presence must have been taken before.
    inventory.items.push_back(InventoryItem{QStringLiteral("tree:") + path, category,
                                            ItemTarget::tree(anchor, std::move(components), true), path,
                                            displayPath(path, m_context.homeDirectory), state});
}

// Adds one item per distinct folder that holds something under the app's name, or a single absent
// item when none does.
void InventoryBuilder::addApplications(Inventory& inventory) const
{
    const QString name = UninstallContext::appName();
    std::vector<QString> seen;
    bool added = false;
    for (const QString& folder : m_context.applicationDirectories) {
        if (std::find(seen.begin(), seen.end(), folder) != seen.end())
            continue; // the same folder twice would give two items with one id
        seen.push_back(folder);
        // Ownership is not demanded here, so an application folder that belongs to root can be
        // examined as well.
        const SafeRemover remover(folder, m_context.userID, false);
        const QString path = remover.displayPath({name});
        InventoryItem item{QStringLiteral("app:") + path, ItemCategory::app, ItemTarget::appBundle(folder, name, std::nullopt),
                           path, displayPath(path, m_context.homeDirectory), ItemState::absent()};
        const Presence presence = remover.presence({name});
        if (presence.kind == Presence::Kind::absent)
            continue;
        // The checks run from cheap to specific, and the first that fails supplies the text. Only
        // an entry that passes verification and yields a folder identity becomes present; in the
        // skipped cases the target's identity stays empty.
        if (presence.kind == Presence::Kind::undetermined) {
            item.state = ItemState::skipped(presence.reason.explanation());
        } else if (const auto problem = m_verifier->verify(path, m_context.bundleIdentifier)) {
            item.state = ItemState::skipped(problem->explanation());
        } else if (const std::optional<FileIdentity> identity = remover.identity({name})) {
            // SafeRemover::remove() takes such an identity as `expected` and then refuses a folder
            // that is no longer the same one.
            item.target.identity = identity;
            item.state = ItemState::present();
        } else {
            // identity() gives nothing for a link, a plain file, a failed walk or an entry gone in
            // the meantime; all of these share this one text.
            item.state = ItemState::skipped(AppVerificationProblem::make(AppVerificationProblem::Kind::notAnAppBundle).explanation());
        }
        inventory.items.push_back(std::move(item));
        added = true;
    }
    // Without this placeholder the app itself would be missing from the list when it is installed
    // nowhere. The first folder stands for all; with no folders configured there is no such item.
    if (!added && !m_context.applicationDirectories.empty()) {
        const QString& folder = m_context.applicationDirectories.front();
        const QString path = SafeRemover(folder, m_context.userID, false).displayPath({name});
        inventory.items.push_back(InventoryItem{QStringLiteral("app:") + path, ItemCategory::app,
                                                ItemTarget::appBundle(folder, name, std::nullopt), path,
                                                displayPath(path, m_context.homeDirectory), ItemState::absent()});
    }
}

Inventory InventoryBuilder::build() const
{
    const QString& b = m_context.bundleIdentifier;
    Inventory inventory;
    inventory.userName = m_context.userName;

    // 1: the preferences domain; present when its file exists or it holds keys.
    const SafeRemover config(m_context.configBase, m_context.userID, true);
    // An undetermined presence counts as no file here, and the stored keys then decide. This item
    // is therefore present or absent but not skipped, and hasValues() is asked only when the file
    // was not found.
    const bool fileThere = config.presence({b, QStringLiteral("preferences.json")}).kind == Presence::Kind::present;
    const bool present = fileThere || m_preferences->hasValues(b);
    // `path` holds the domain name here, not a file path, because the target is addressed by
    // domain.
    inventory.items.push_back(InventoryItem{QStringLiteral("prefs:") + b, ItemCategory::settings, ItemTarget::preferences(b), b,
                                            b + QStringLiteral(" preferences"),
                                            present ? ItemState::present() : ItemState::absent()});

    // These trees overlap: if History/Torrents exists, the History item and the item for the whole
    // data folder are present too. Removing an outer one takes the inner ones with it.
    addTree(inventory, ItemCategory::settings, m_context.configBase, {b});
    addTree(inventory, ItemCategory::torrentCopies, m_context.dataBase, {b, QStringLiteral("History"), QStringLiteral("Torrents")});
    addTree(inventory, ItemCategory::history, m_context.dataBase, {b, QStringLiteral("History")});
    addTree(inventory, ItemCategory::history, m_context.dataBase, {b});
    addTree(inventory, ItemCategory::cache, m_context.cacheBase, {b});
    addTree(inventory, ItemCategory::logsAndState, m_context.stateBase, {b});

    addApplications(inventory);
    // Only parts that hold the placeholder go through arg(), since Qt logs a warning when there is
    // nothing to replace. With B as identifier, the first pattern becomes applications/B.desktop.
    // The leaves are files, yet a tree target fits because the remover accepts a leaf of any type.
    for (const std::vector<QString>& pattern : registeredDataFiles()) {
        std::vector<QString> components;
        for (const QString& part : pattern)
            components.push_back(part.contains(QLatin1String("%1")) ? part.arg(b) : part);
        addTree(inventory, ItemCategory::app, m_context.dataBase, std::move(components));
    }
    return inventory;
}

} // namespace Uninstaller
