#pragma once

// Removal of one entry below a trusted folder (the anchor) without following
// symbolic links, entering another mount, touching folders of another user
// (when asked) or working inside a folder swapped after it was checked.
//
// Below the anchor every step works on open directory descriptors and names
// relative to them (openat, fstatat, unlinkat); no path below the anchor is
// handed to the system as text. Every folder opened is compared, through its
// descriptor, with the status read before opening it: a folder replaced in
// between is refused with `changedSinceVerification`.
//
// Thread: a SafeRemover is a value without shared state; any thread.

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Uninstaller {

// Where one folder lives on disk. Not the playback history's FileIdentity.
struct FileIdentity {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Why something cannot be checked or removed.
struct RemovalReason {
    enum class Kind {
        other,                    // `text`
        system,                   // `errorNumber`
        permissionDenied,
        symbolicLinkInPath,
        notOwnedByCurrentUser,
        crossesVolume,
        changedSinceVerification,
        tooDeep,
        applicationRunning,
        reappeared,
        notADirectory,
    };

    Kind kind = Kind::other;
    QString text;            // payload of `other`
    std::int32_t errorNumber = 0; // payload of `system`

    static RemovalReason make(Kind kind) { return RemovalReason{kind, {}, 0}; }
    static RemovalReason other(QString text) { return RemovalReason{Kind::other, std::move(text), 0}; }
    static RemovalReason system(std::int32_t number) { return RemovalReason{Kind::system, {}, number}; }
    // EPERM, EACCES, EROFS: permissionDenied; ELOOP: symbolicLinkInPath;
    // anything else: system with the number.
    static RemovalReason fromErrno(int number);

    // The user text (translated when a translation is loaded).
    QString explanation() const;

    friend bool operator==(const RemovalReason&, const RemovalReason&) = default;
};

struct RemovalFailure {
    QString path; // display path of the entry concerned
    RemovalReason reason;
    friend bool operator==(const RemovalFailure&, const RemovalFailure&) = default;
};

struct Presence {
    enum class Kind { present, absent, undetermined };
    Kind kind = Kind::absent;
    RemovalReason reason; // for `undetermined`
    friend bool operator==(const Presence&, const Presence&) = default;
};

struct RemovalOutcome {
    enum class Kind { removed, alreadyAbsent, linkRemoved, failed };
    Kind kind = Kind::removed;
    std::vector<RemovalFailure> failures; // non-empty exactly for `failed`, in the order met
    friend bool operator==(const RemovalOutcome&, const RemovalOutcome&) = default;
};

class SafeRemover {
public:
    // Test seams, called with the display path concerned: right before a
    // checked folder is opened (walk and tree), and after a folder's entry
    // names were read and before any of them is touched.
    struct Hooks {
        std::function<void(const QString& path)> beforeOpeningFolder;
        std::function<void(const QString& path)> afterListing;
    };

    // `anchor`: absolute path of the trusted folder. With
    // `requiresOwnedAnchor`, the anchor, every folder walked through and a
    // folder leaf to remove must belong to `userID`.
    SafeRemover(QString anchor, uid_t userID, bool requiresOwnedAnchor);

    const QString& anchor() const { return m_anchor; }
    uid_t userID() const { return m_userID; }
    bool requiresOwnedAnchor() const { return m_requiresOwnedAnchor; }

    void setHooks(std::shared_ptr<const Hooks> hooks) { m_hooks = std::move(hooks); }

    // A component list is valid when it is not empty and every component is
    // not empty, holds neither "/" nor NUL, and is neither "." nor "..".
    static bool isValidComponentList(const std::vector<QString>& components);

    // Anchor path and components joined by "/".
    QString displayPath(const std::vector<QString>& components) const;

    // Whether the leaf exists (of any type). An invalid list is
    // `undetermined` without any file-system call.
    Presence presence(const std::vector<QString>& components) const;

    // The leaf's identity when it exists and is a folder.
    std::optional<FileIdentity> identity(const std::vector<QString>& components) const;

    // Removes the leaf: a link as a link, a file, or a folder with
    // everything in it. With `expected`, a folder leaf is removed only while
    // it still has that identity. An invalid list fails without any
    // file-system call. Whatever can be removed is removed; each problem is
    // one failure.
    RemovalOutcome remove(const std::vector<QString>& components,
                          std::optional<FileIdentity> expected = std::nullopt) const;

    // Deepest folder level (0 = the removed folder) a tree removal enters.
    static constexpr int maximumDepth = 127;

private:
    struct Walked;
    struct Tree;

    bool walk(const std::vector<QString>& components, Walked& walked, RemovalFailure& failure) const;
    std::optional<uid_t> requiredOwner() const
    {
        return m_requiresOwnedAnchor ? std::optional<uid_t>(m_userID) : std::nullopt;
    }
    void callHook(const std::function<void(const QString&)> Hooks::*hook, const QString& path) const;

    QString m_anchor;
    uid_t m_userID;
    bool m_requiresOwnedAnchor;
    std::shared_ptr<const Hooks> m_hooks;
};

} // namespace Uninstaller
