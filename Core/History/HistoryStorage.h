#pragma once

// The history's file layer as the store sees it: the document, its backup,
// its quarantined copy and the kept `.torrent` copies. FileHistoryStorage is
// the implementation; tests put failing ones in its place.
//
// Every operation is synchronous, may block on file I/O and reports failure
// by throwing std::system_error (POSIX or HistoryFileError codes; a hook's
// own exception as it is). Called only on the history store's thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The state of one kept copy on disk, to tell whether it changed since it
// was last examined.
struct CopySignature {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // seconds * 1e9 + nanoseconds of the modification time
    std::uint64_t inode = 0;

    friend bool operator==(const CopySignature&, const CopySignature&) = default;
};

class HistoryStorage {
public:
    // Documents, backups and copies are at most this large.
    static constexpr std::int64_t maxFileBytes = 16 * 1024 * 1024;

    virtual ~HistoryStorage() = default;

    // Removes abandoned temporary documents, then reads the document; none
    // when it does not exist.
    virtual std::optional<QByteArray> read() = 0;
    virtual std::optional<QByteArray> readBackup() = 0;
    // Replaces the document crash-safely; the replaced one becomes the backup.
    virtual void write(const QByteArray& data) = 0;
    // Moves the document aside as the quarantined copy.
    virtual void quarantine() = 0;
    virtual void removeBackup() = 0;
    // None for a name that is not a copy name or a copy that does not exist.
    virtual std::optional<QByteArray> readCopy(const QString& name) = 0;
    // None unless the copy is a regular file of 1 byte to 16 MiB. Never throws.
    virtual std::optional<CopySignature> copySignature(const QString& name) = 0;
    virtual void writeCopy(const QByteArray& data, const QString& name) = 0;
    // Ignores names that are not copy names and copies that do not exist.
    virtual void removeCopy(const QString& name) = 0;
    // The copy names present, after deleting everything else found there.
    virtual std::vector<QString> listCopies() = 0;
};
