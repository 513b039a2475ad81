#pragma once

// The playback history on disk, in one directory:
//
//   playback-history.json            the document (0600)
//   playback-history.json.bak        hard link to the document the last write replaced
//   playback-history.json.corrupt    the last document set aside
//   playback-history.json.corrupt.N  earlier ones, 1 the most recent (up to
//                                    keptQuarantines of them)
//   .playback-history.<UUID>.tmp     a document being written
//   Torrents/                        kept `.torrent` copies (0700), named
//                                    "v1-<40 hex>.torrent" or "v2-<64 hex>.torrent"
//
// Crash safety: the document is only ever replaced by renaming a complete,
// fsynced temporary file over it, and the directory is fsynced after the
// rename, so at every instant the document is the complete old or the
// complete new one. A crash leaves at most a temporary file, which the next
// read() removes. No symbolic link is ever followed when a file is opened.
//
// Holds no mutable state. One process per user: read() removes every
// temporary document, also one another process is writing.

#include "Core/History/HistoryStorage.h"

#include <functional>

class AppPaths;

class FileHistoryStorage final : public HistoryStorage {
public:
    // Run during a document write after the temporary file is durable and
    // before the backup link and the rename; an exception fails the write.
    using Hook = std::function<void()>;

    static constexpr const char* documentName = "playback-history.json";
    static constexpr const char* backupName = "playback-history.json.bak";
    static constexpr const char* quarantineName = "playback-history.json.corrupt";
    // Earlier documents set aside that are kept besides the latest one.
    // More than one: with a single copy, two bad loads in a row lost the first damaged document.
    static constexpr int keptQuarantines = 5;
    static constexpr const char* copiesFolderName = "Torrents";
    static constexpr const char* temporaryPrefix = ".playback-history.";
    static constexpr const char* temporarySuffix = ".tmp";

    // Every operation over a `directory` that is empty or relative fails
    // with EINVAL (copySignature answers none): no file is ever looked up
    // relative to the working folder or the root.
    explicit FileHistoryStorage(QString directory, Hook beforeCommit = {});

    // The application's history folder: AppPaths' data folder + "/History"
    // ($XDG_DATA_HOME/com.tarrow.Kestrin/History). Nothing is created.
    // Empty when the data folder is not an absolute path.
    static QString defaultDirectory(const AppPaths& paths);
    static QString defaultDirectory();

    const QString& directory() const noexcept { return m_directory; }

    // "v1-" + 40 or "v2-" + 64 lower-case hexadecimal digits + ".torrent".
    static bool isCopyName(const QString& name);

    std::optional<QByteArray> read() override;
    std::optional<QByteArray> readBackup() override;
    void write(const QByteArray& data) override;
    void quarantine() override;
    void removeBackup() override;
    std::optional<QByteArray> readCopy(const QString& name) override;
    std::optional<CopySignature> copySignature(const QString& name) override;
    void writeCopy(const QByteArray& data, const QString& name) override;
    void removeCopy(const QString& name) override;
    std::vector<QString> listCopies() override;

private:
    std::string path(const char* name) const;
    std::string copyPath(const QString& name) const;
    std::string copiesFolder() const;
    // quarantineName, then quarantineName + ".<generation>" for earlier ones.
    std::string quarantinePath(int generation) const;
    void removeAbandonedTemporaryFiles() const;
    // Throws EINVAL unless the directory is an absolute path.
    void requireDirectory() const;

    QString m_directory;
    Hook m_beforeCommit;
};
