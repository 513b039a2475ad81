#pragma once

// A playback session's private directory: created or adopted, proven to be
// ours, locked for the life of the session, and removed at its end.
//
// Layout (nothing else may live in a session directory):
//   ".kestrin-session"  marker, exactly "kestrin-session-v1\n"; its open
//                       descriptor carries the directory's exclusive flock
//   "c%08x.chunk"       one piece's bytes (piece index, lower-case hex)
//   "t%08x.<ext>"       one companion file, ext in srt/ass/ssa/vtt
//   "index.v1"          the piece store's index file
//   "index.v1.tmp"      the index file while it is rewritten
//
// Every file operation is relative to `dirFd`, never follows symbolic links
// and sets close-on-exec. Files are created 0600, directories 0700. Nothing
// is flushed to stable storage. No function here throws; failures come back
// as `OpenResult`, a Boolean with errno set, or an errno value.
//
// Thread safety: the static name rules and `reclaimAbandonedSessions` may run
// on any thread. A `SessionDirectory` has no lock of its own; its single
// owner (the piece store) serialises what needs it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Outcome of `SessionDirectory::open`.
enum class OpenResult : std::uint8_t {
    opened = 0,   // created or adopted, and locked
    refused = 2,  // not our directory, a symbolic link, or holds foreign entries
    failed = 3,   // a system call failed (also: empty path)
    busy = 4,     // another descriptor holds the directory's lock
};

enum class ReclaimOutcome : std::uint8_t {
    removed = 0,       // the abandoned session directory is gone (or vanished)
    inUse = 1,         // a live session holds its lock; untouched
    unrecognized = 2,  // not provably ours; untouched
    failed = 3,        // a system call failed; `errorNumber` says which errno
};

// One child of the sessions root whose name is a session id.
struct ReclaimEntry {
    std::string name;
    ReclaimOutcome outcome = ReclaimOutcome::unrecognized;
    int errorNumber = 0;  // errno for `failed`, otherwise 0
};

struct ReclaimReport {
    bool rootPresent = false;
    int rootError = 0;                  // errno value, 0 when none
    std::vector<ReclaimEntry> entries;  // in directory-listing order
};

class SessionDirectory {
public:
    // The marker file's name and its only valid content.
    static constexpr std::string_view markerName = ".kestrin-session";
    static constexpr std::string_view markerText = "kestrin-session-v1\n";

    // --- Name rules (pure; any thread) ---

    // 1 to 64 characters of [0-9A-Za-z_-].
    static bool isValidSessionId(std::string_view name);
    // "c%08x.chunk". REQUIRES: piece >= 0.
    static std::string chunkName(std::int32_t piece);
    // Exactly "c" + 8 lower-case hex digits (value <= INT32_MAX) + ".chunk".
    // Writes `piece` only on success.
    static bool parseChunkName(std::string_view name, std::int32_t& piece);
    // "t%08x." followed by `extension` unchanged (which may give a name that
    // `parseCompanionName` refuses).
    static std::string companionName(std::int32_t fileIndex, std::string_view extension);
    // Exactly "t" + 8 lower-case hex digits (value <= INT32_MAX) + "." + one
    // of "srt", "ass", "ssa", "vtt" (case-sensitive). Writes `fileIndex` only
    // on success.
    static bool parseCompanionName(std::string_view name, std::int32_t& fileIndex);
    // A chunk name, a companion name, "index.v1" or "index.v1.tmp".
    static bool isOwnName(std::string_view name);
    // Not empty, not "." or "..", no "/" and no NUL byte.
    static bool isPlainName(std::string_view name);

    // Creates (mode 0700) or adopts the directory at `path` and locks it.
    // Adopting a directory with a valid, unlocked marker first deletes its
    // own files (it must hold nothing else). Returns null for every outcome
    // but `opened`; never deletes anything it has not locked.
    static std::unique_ptr<SessionDirectory> open(const std::filesystem::path& path,
                                                  OpenResult& result);

    SessionDirectory(const SessionDirectory&) = delete;
    SessionDirectory& operator=(const SessionDirectory&) = delete;
    // Closes `markerFd` (releasing the lock), then `dirFd`. Deletes nothing.
    ~SessionDirectory();

    // --- Per-name operations, relative to `dirFd` ---
    // Names that are not plain fail with EINVAL.

    // Opens `name` with `flags` | O_NOFOLLOW | O_CLOEXEC. The result must be a
    // regular file with exactly one link, else it is closed and the call
    // fails with EPERM. Returns the descriptor, or -1 with errno set.
    int openFile(std::string_view name, int flags, int mode) const;
    // The same, also handing back the `fstat` of the opened file (saves the
    // caller a second `fstat`). `statOut` must not be null.
    int openFile(std::string_view name, int flags, int mode, struct ::stat* statOut) const;
    // False with errno set on failure.
    bool unlinkFile(std::string_view name) const;
    // Replaces `target` with `bytes` through a freshly created `temporary`.
    // When `allocatedOut` is given, receives the temporary file's allocation.
    // False with errno set on failure (the temporary is removed).
    bool writeFileAtomic(std::string_view target, std::string_view temporary,
                         std::string_view bytes, std::int64_t* allocatedOut) const;
    // Bytes the file system allocated to `name` (recursively for a
    // directory); 0 when missing or the name is not plain.
    std::int64_t allocatedBytesOf(std::string_view name) const;

    // Renames the directory to "trash-" + its name when that is still a
    // session id and it is not trash already; updates `path`. A failed
    // rename is ignored.
    void renameToTrash();
    // Removes the directory and everything in it. Returns 0 or an errno:
    // EPERM when the marker is no longer valid but the directory is still at
    // its path (nothing deleted then); the first deletion error otherwise
    // (the marker is restored so a later reclaim still recognises it).
    int removeAll();

    std::filesystem::path path;  // current path; changed by `renameToTrash`
    int dirFd = -1;              // O_RDONLY|O_NOFOLLOW|O_DIRECTORY|O_CLOEXEC
    int markerFd = -1;           // holds the exclusive flock

private:
    SessionDirectory(std::filesystem::path path, int dirFd, int markerFd);
};

// Removes the session directories under `root` that no live session holds
// (abandoned by a crash or a kill), and only those: a child is removed only
// when it is a directory of the effective user with a valid marker whose
// lock could be taken and that holds nothing but own regular files. Names
// that are not session ids are skipped without an entry. Never renames,
// never descends into subdirectories, never deletes a foreign name.
// Any thread; keeps no state.
ReclaimReport reclaimAbandonedSessions(const std::filesystem::path& root);

}  // namespace kestrin
