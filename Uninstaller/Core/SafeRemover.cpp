/*
 * Checks for, identifies or removes one entry below an anchor folder. The public calls validate
 * the names and then share walk(), which opens each parent folder in turn and reads the status of
 * the leaf without opening it. remove() unlinks a file or link directly and hands a folder to
 * Tree::removeFolder(), which empties it depth first and collects failures instead of stopping at
 * the first. Each folder goes through openChecked(), which ties the open descriptor to the status
 * read before. The descriptors held in Walked must stay open until the removal is over.
 */
#include "Uninstaller/Core/SafeRemover.h"

#include "Uninstaller/Core/FileStatus.h"

#include <QCoreApplication>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Uninstaller {

using detail::FileStatus;
using detail::UniqueFd;

// Other numbers keep their value for the user: EIO, 5 on Linux, is shown as "System error 5".
RemovalReason RemovalReason::fromErrno(int number)
{
    switch (number) {
    case EPERM:
    case EACCES:
    case EROFS:
        return make(Kind::permissionDenied);
    case ELOOP:
        return make(Kind::symbolicLinkInPath);
    default:
        return system(number);
    }
}

QString RemovalReason::explanation() const
{
    switch (kind) {
    case Kind::other:
        return text;
    case Kind::system:
        return QCoreApplication::translate("RemovalReason", "System error %1").arg(errorNumber);
    case Kind::permissionDenied:
        return QCoreApplication::translate("RemovalReason", "Permission denied");
    case Kind::symbolicLinkInPath:
        return QCoreApplication::translate("RemovalReason", "A symbolic link in the path was refused");
    case Kind::notOwnedByCurrentUser:
        return QCoreApplication::translate("RemovalReason", "Not owned by this user");
    case Kind::crossesVolume:
        return QCoreApplication::translate("RemovalReason", "Another volume is mounted inside; it was not entered");
    case Kind::changedSinceVerification:
        return QCoreApplication::translate("RemovalReason", "Changed since it was checked");
    case Kind::tooDeep:
        return QCoreApplication::translate("RemovalReason", "Folder nesting is too deep");
    case Kind::applicationRunning:
        return QCoreApplication::translate("RemovalReason", "Kestrin is still running");
    case Kind::reappeared:
        return QCoreApplication::translate("RemovalReason", "It was created again after removal");
    case Kind::notADirectory:
        return QCoreApplication::translate("RemovalReason", "A parent is not a folder");
    }
    return text;
}

namespace {

// O_NOFOLLOW and O_DIRECTORY make the open itself fail on a link or a non-folder, so no gap is
// left between testing the type and opening. O_NOFOLLOW covers the last name of a path only, so
// links among the anchor's own parents are still followed.
constexpr int folderOpenFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

RemovalFailure failureFromErrno(const QString& path, int number)
{
    return RemovalFailure{path, RemovalReason::fromErrno(number)};
}

RemovalFailure failureOf(const QString& path, RemovalReason::Kind kind)
{
    return RemovalFailure{path, RemovalReason::make(kind)};
}

// Opens the folder `name` of `parentFD` (or AT_FDCWD) that `checked` showed
// and makes sure the descriptor is that very folder (and, with `owner`,
// still belongs to that user). A folder swapped for a link is refused as a
// link, one swapped for anything else as changed.
std::optional<RemovalReason> openChecked(int parentFD, const QByteArray& name, const FileStatus& checked,
                                         std::optional<uid_t> owner, UniqueFd& folder, FileStatus& opened)
{
    folder = UniqueFd(::openat(parentFD, name.constData(), folderOpenFlags));
    if (!folder) {
        // errno is copied at once because the status read below can overwrite it.
        const int error = errno;
        if (error != ENOTDIR && error != ELOOP)
            return RemovalReason::fromErrno(error);
        // ENOTDIR and ELOOP do not tell reliably what replaced the folder, since systems differ in
        // which one they report for a link opened with these flags. A second look at the name
        // decides between the two reasons.
        FileStatus now;
        if (FileStatus::read(parentFD, name, now) == 0 && now.isLink())
            return RemovalReason::make(RemovalReason::Kind::symbolicLinkInPath);
        return RemovalReason::make(RemovalReason::Kind::changedSinceVerification);
    }
    // This status comes from the descriptor, so it describes the folder that is really open,
    // whatever the name points to by now.
    if (int error = FileStatus::read(folder.get(), opened); error != 0)
        return RemovalReason::fromErrno(error);
    // The owner is compared again because it can change between the first status read and the
    // open.
    if (!opened.sameEntry(checked) || (owner && opened.owner != *owner))
        return RemovalReason::make(RemovalReason::Kind::changedSinceVerification);
    return std::nullopt;
}

QString invalidListText()
{
    return QCoreApplication::translate("RemovalReason", "Not a valid path below its folder");
}

} // namespace

// The result of a successful walk. With no leaf, `parent` may be closed.
struct SafeRemover::Walked {
    UniqueFd anchor;
    // Holds each folder opened below the anchor, outermost first. The last one is the leaf's
    // parent, and parentFD() is valid only as long as this object lives.
    std::vector<UniqueFd> openedDirectories;
    FileStatus anchorStatus;
    // Empty after a successful walk when the leaf, a parent or the anchor itself does not exist.
    std::optional<FileStatus> leaf;
    int parentFD() const { return openedDirectories.empty() ? anchor.get() : openedDirectories.back().get(); }
};

// One tree removal: the anchor's mount and the failures met so far.
struct SafeRemover::Tree {
    const SafeRemover& remover;
    // Reference for the mount test at every depth.
    FileStatus anchorStatus;
    std::vector<RemovalFailure> failures;

    // Removes the folder `name` of `parentFD`, which its status read
    // (`checked`) showed as a folder. REQUIRES: the caller checked the
    // folder's owner where that is required.
    void removeFolder(int parentFD, const QByteArray& name, const QString& path, const FileStatus& checked,
                      std::optional<FileIdentity> identity, int depth);
};

SafeRemover::SafeRemover(QString anchor, uid_t userID, bool requiresOwnedAnchor)
    : m_anchor(std::move(anchor)), m_userID(userID), m_requiresOwnedAnchor(requiresOwnedAnchor)
{
}

bool SafeRemover::isValidComponentList(const std::vector<QString>& components)
{
    if (components.empty())
        return false;
    for (const QString& component : components) {
        // Each component is passed as a single name to a call relative to an open folder. A slash
        // or ".." would lead out of that folder, "." would name the folder itself, and a NUL would
        // cut the name short in the C string.
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..")
            || component.contains(QLatin1Char('/')) || component.contains(QChar(u'\0')))
            return false;
    }
    return true;
}

QString SafeRemover::displayPath(const std::vector<QString>& components) const
{
    QString path = m_anchor;
    for (const QString& component : components) {
        // An anchor that already ends in a slash gets no second one: "/" with "a" gives "/a". An
        // empty list gives the anchor alone, which remove() relies on when it reports an invalid
        // list.
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += component;
    }
    return path;
}

void SafeRemover::callHook(const std::function<void(const QString&)> Hooks::*hook, const QString& path) const
{
    // Both the hook set and the single hook may be missing; calling an empty std::function would
    // throw.
    if (m_hooks && (*m_hooks).*hook)
        ((*m_hooks).*hook)(path);
}

// Returns false with `failure` filled when the way is refused or cannot be read. True means a
// clear answer, and `walked.leaf` then tells present from absent. REQUIRES: a valid component
// list.
bool SafeRemover::walk(const std::vector<QString>& components, Walked& walked, RemovalFailure& failure) const
{
    const QByteArray anchorPath = QFile::encodeName(m_anchor);
    FileStatus status;
    if (int error = FileStatus::read(AT_FDCWD, anchorPath, status); error != 0) {
        // A missing anchor means nothing can exist below it, so this is absence and not a failure.
        if (error == ENOENT)
            return true;
        failure = failureFromErrno(m_anchor, error);
        return false;
    }
    if (!status.isFolder()) {
        failure = failureOf(m_anchor, status.isLink() ? RemovalReason::Kind::symbolicLinkInPath
                                                      : RemovalReason::Kind::notADirectory);
        return false;
    }
    if (m_requiresOwnedAnchor && status.owner != m_userID) {
        failure = failureOf(m_anchor, RemovalReason::Kind::notOwnedByCurrentUser);
        return false;
    }
    callHook(&Hooks::beforeOpeningFolder, m_anchor);
    if (auto reason = openChecked(AT_FDCWD, anchorPath, status, requiredOwner(), walked.anchor, walked.anchorStatus)) {
        failure = RemovalFailure{m_anchor, *reason};
        return false;
    }

    // For B, History, Torrents the loop opens B and History, and reads only the status of
    // Torrents.
    for (std::size_t i = 0; i < components.size(); ++i) {
        const QByteArray name = QFile::encodeName(components[i]);
        // The plain number stays valid when push_back() below moves the UniqueFd objects, as
        // moving the owner does not change the descriptor.
        const int current = walked.parentFD();
        FileStatus entry;
        if (int error = FileStatus::read(current, name, entry); error != 0) {
            if (error == ENOENT || error == ENOTDIR)
                return true;
            // The range ends just after the current component, so with i = 1 the path shows the
            // first two names.
            failure = failureFromErrno(displayPath({components.begin(), components.begin() + i + 1}), error);
            return false;
        }
        // The leaf is accepted whatever its type or owner. A link or an entry of another user
        // therefore counts as present, and remove() makes its own checks.
        if (i + 1 == components.size()) {
            walked.leaf = entry;
            return true;
        }
        const QString path = displayPath({components.begin(), components.begin() + i + 1});
        if (entry.isLink()) {
            failure = failureOf(path, RemovalReason::Kind::symbolicLinkInPath);
            return false;
        }
        if (!entry.isFolder()) {
            failure = failureOf(path, RemovalReason::Kind::notADirectory);
            return false;
        }
        if (m_requiresOwnedAnchor && entry.owner != m_userID) {
            failure = failureOf(path, RemovalReason::Kind::notOwnedByCurrentUser);
            return false;
        }
        callHook(&Hooks::beforeOpeningFolder, path);
        UniqueFd folder;
        FileStatus opened;
        if (auto reason = openChecked(current, name, entry, requiredOwner(), folder, opened)) {
            failure = RemovalFailure{path, *reason};
            return false;
        }
        // Stays open so that the next name is resolved inside this very folder, even if its path
        // is renamed meanwhile.
        walked.openedDirectories.push_back(std::move(folder));
    }
    return true;
}

Presence SafeRemover::presence(const std::vector<QString>& components) const
{
    if (!isValidComponentList(components))
        return Presence{Presence::Kind::undetermined, RemovalReason::other(invalidListText())};
    Walked walked;
    RemovalFailure failure;
    if (!walk(components, walked, failure))
        return Presence{Presence::Kind::undetermined, failure.reason};
    // Absence is reported only after a walk without errors; a refused or unreadable parent has
    // already returned undetermined above.
    return Presence{walked.leaf ? Presence::Kind::present : Presence::Kind::absent, {}};
}

std::optional<FileIdentity> SafeRemover::identity(const std::vector<QString>& components) const
{
    if (!isValidComponentList(components))
        return std::nullopt;
    Walked walked;
    RemovalFailure failure;
    // Failure, absence and a leaf that is not a folder all give the same empty result; callers
    // that need the reason must ask presence().
    if (!walk(components, walked, failure) || !walked.leaf || !walked.leaf->isFolder())
        return std::nullopt;
    return walked.leaf->identity();
}

RemovalOutcome SafeRemover::remove(const std::vector<QString>& components, std::optional<FileIdentity> expected) const
{
    using Kind = RemovalOutcome::Kind;
    if (!isValidComponentList(components))
        return RemovalOutcome{Kind::failed, {RemovalFailure{displayPath(components), RemovalReason::other(invalidListText())}}};

    Walked walked;
    RemovalFailure failure;
    if (!walk(components, walked, failure))
        return RemovalOutcome{Kind::failed, {failure}};
    // Also covers a missing parent or anchor, since the wanted end state already holds.
    if (!walked.leaf)
        return RemovalOutcome{Kind::alreadyAbsent, {}};

    const QString path = displayPath(components);
    const QByteArray name = QFile::encodeName(components.back());
    const FileStatus& leaf = *walked.leaf;
    if (leaf.isFolder()) {
        // Fulfils what removeFolder() requires of its caller. The check applies to folder leaves
        // only; a file or link is left to the permissions of its parent folder.
        if (m_requiresOwnedAnchor && leaf.owner != m_userID)
            return RemovalOutcome{Kind::failed, {failureOf(path, RemovalReason::Kind::notOwnedByCurrentUser)}};
        Tree tree{*this, walked.anchorStatus, {}};
        tree.removeFolder(walked.parentFD(), name, path, leaf, expected, 0);
        if (tree.failures.empty())
            return RemovalOutcome{Kind::removed, {}};
        return RemovalOutcome{Kind::failed, std::move(tree.failures)};
    }
    // With flag 0 the call removes a link itself and not its target, and it does not remove a
    // directory as AT_REMOVEDIR would.
    if (::unlinkat(walked.parentFD(), name.constData(), 0) != 0)
        return RemovalOutcome{Kind::failed, {failureFromErrno(path, errno)}};
    return RemovalOutcome{leaf.isLink() ? Kind::linkRemoved : Kind::removed, {}};
}

void SafeRemover::Tree::removeFolder(int parentFD, const QByteArray& name, const QString& path,
                                     const FileStatus& checked, std::optional<FileIdentity> identity, int depth)
{
    // Level 127 is still entered and 128 is refused. Each level keeps a descriptor open during its
    // recursion, so this bounds the open descriptors as well as the stack.
    if (depth > maximumDepth) {
        failures.push_back(failureOf(path, RemovalReason::Kind::tooDeep));
        return;
    }
    remover.callHook(&Hooks::beforeOpeningFolder, path);
    UniqueFd folder;
    FileStatus opened;
    // Only the top folder has its owner compared again after opening; deeper levels pass nullopt,
    // which skips that comparison.
    const std::optional<uid_t> owner = depth == 0 ? remover.requiredOwner() : std::nullopt;
    if (auto reason = openChecked(parentFD, name, checked, owner, folder, opened)) {
        failures.push_back(RemovalFailure{path, *reason});
        return;
    }
    // Set only for the top folder, since the recursion below passes nullopt.
    if (identity && opened.identity() != *identity) {
        failures.push_back(failureOf(path, RemovalReason::Kind::changedSinceVerification));
        return;
    }
    // Compared before anything is listed, so the contents of another mount stay untouched. The
    // test also applies to the top folder, which is refused if it is a mount point itself.
    if (!opened.sameMount(anchorStatus)) {
        failures.push_back(failureOf(path, RemovalReason::Kind::crossesVolume));
        return;
    }

    // All names are read before the first removal, so the listing is not disturbed by entries
    // disappearing. An entry created later is not in the list; it survives and makes the final
    // removal of the folder fail.
    std::vector<QByteArray> names;
    if (int error = detail::readEntryNames(folder.get(), names); error != 0) {
        failures.push_back(failureFromErrno(path, error));
        return;
    }
    remover.callHook(&Hooks::afterListing, path);

    bool failed = false;
    for (const QByteArray& entryName : names) {
        // The decoded text is only for messages. The calls use the raw bytes, so a name that
        // cannot be decoded properly can still be removed.
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(entryName);
        FileStatus entry;
        if (int error = FileStatus::read(folder.get(), entryName, entry); error != 0) {
            // An entry that vanished since the listing is already in the wanted state, so it does
            // not count as a failure.
            if (error == ENOENT)
                continue;
            failures.push_back(failureFromErrno(entryPath, error));
            failed = true;
            continue;
        }
        if (entry.isFolder()) {
            // removeFolder() returns nothing, so a grown failure list is the sign that the
            // subfolder remains: 2 before and 3 after means it failed.
            const std::size_t before = failures.size();
            removeFolder(folder.get(), entryName, entryPath, entry, std::nullopt, depth + 1);
            failed = failed || failures.size() != before;
        } else if (::unlinkat(folder.get(), entryName.constData(), 0) != 0 && errno != ENOENT) {
            failures.push_back(failureFromErrno(entryPath, errno));
            failed = true;
        }
    }
    // The folder still has contents, so removing it would fail as well. Stopping here keeps one
    // failure per problem: a stuck file in a/b gives one entry, without two more for b and a.
    if (failed)
        return;
    // Works from the parent by name, and AT_REMOVEDIR accepts nothing but an empty directory, so a
    // file or link now under that name is reported and not deleted.
    if (::unlinkat(parentFD, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        failures.push_back(failureFromErrno(path, errno));
}

} // namespace Uninstaller
