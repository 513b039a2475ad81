#pragma once

// The values by which the playback history is keyed: a torrent by its
// info-hash keys, a file by its normalised path and length, and the pair of
// the two. Every value that exists has passed the checks of its factory, so
// holders never re-validate. Immutable values; pure functions; any thread.
//
// Info-hash key: "v1:" + 40 or "v2:" + 64 lower-case hexadecimal digits.
// "Code-point order" everywhere in the history means the order of the
// UTF-8 bytes (utf8Less), never QString's UTF-16 order, which differs above
// U+FFFF.

#include <QHashFunctions>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

struct InfoHashes;
struct TorrentFile;
struct TorrentMetadata;
struct TorrentContents;
struct TorrentEntry;

// Ascending code-point order of two texts.
bool utf8Less(const QString& a, const QString& b);

class HistoryIdentityError : public std::exception {
public:
    enum class Kind { invalidPath, notPlayableFile, invalidInfoHash, invalidLength };

    static HistoryIdentityError invalidPath(QString path);
    static HistoryIdentityError notPlayableFile(std::int64_t fileIndex);
    static HistoryIdentityError invalidInfoHash();
    static HistoryIdentityError invalidLength();

    Kind kind() const noexcept { return m_kind; }
    // The path as it was given (invalidPath), else empty.
    const QString& path() const noexcept { return m_path; }
    // The file index (notPlayableFile), else 0.
    std::int64_t fileIndex() const noexcept { return m_index; }
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const HistoryIdentityError& a, const HistoryIdentityError& b) noexcept
    {
        return a.m_kind == b.m_kind && a.m_path == b.m_path && a.m_index == b.m_index;
    }

private:
    HistoryIdentityError(Kind kind, QString path, std::int64_t index);
    Kind m_kind;
    QString m_path;
    std::int64_t m_index = 0;
    std::string m_what;
};

class TorrentIdentity {
public:
    // init(_ hashes:): the v2 key canonical and the v1 key its alias when both
    // are present. Throws invalidInfoHash (also for a bad v1 beside a good v2).
    static TorrentIdentity fromInfoHashes(const InfoHashes& hashes);
    // init(canonical:aliases:): validates every key, refuses the canonical key
    // among the aliases, de-duplicates and sorts the aliases. Throws
    // invalidInfoHash.
    static TorrentIdentity make(const QString& canonical, const std::vector<QString>& aliases);
    // The same without throwing: none where make() throws.
    static std::optional<TorrentIdentity> validated(const QString& canonical, const std::vector<QString>& aliases);

    // isValidKey(_:): exact form, nothing lower-cased.
    static bool isValidKey(const QString& key);
    // normalized(_:length:prefix:): full lower-casing, then exactly `length`
    // ASCII hexadecimal digits. Throws invalidInfoHash.
    static QString normalized(const QString& hash, qsizetype length, const QString& prefix);

    const QString& canonical() const noexcept { return m_canonical; }
    const std::vector<QString>& aliases() const noexcept { return m_aliases; }
    // canonical followed by the aliases.
    std::vector<QString> keys() const;

    // The key sets share at least one key. Symmetric.
    bool matches(const TorrentIdentity& other) const;
    bool hasKey(const QString& key) const;

    // {"canonical": text, "aliases": [text]}; both members always written.
    nlohmann::json toJson() const;
    // "canonical" required, "aliases" optional; throws invalidInfoHash.
    static TorrentIdentity fromJson(const nlohmann::json& value);

    friend bool operator==(const TorrentIdentity&, const TorrentIdentity&) = default;

private:
    TorrentIdentity(QString canonical, std::vector<QString> aliases)
        : m_canonical(std::move(canonical)), m_aliases(std::move(aliases)) {}
    QString m_canonical;
    std::vector<QString> m_aliases;  // valid keys, unique, ascending code-point order, never canonical
};

class FileIdentity {
public:
    // init(_ file:). Throws notPlayableFile(index), invalidLength or invalidPath.
    static FileIdentity fromTorrentFile(const TorrentFile& file);
    // Identity of an already checked path and length. Throws invalidLength
    // (first) or invalidPath.
    static FileIdentity make(const QString& path, std::int64_t length);

    // normalized(_:): NFC, 1 to 4096 UTF-8 bytes of it, no U+0000, no empty,
    // "." or ".." component. Throws invalidPath with the path as given.
    static QString normalized(const QString& path);
    // The same without throwing.
    static std::optional<QString> normalizedOrNone(const QString& path);

    const QString& path() const noexcept { return m_path; }
    std::int64_t length() const noexcept { return m_length; }

    // {"path": text, "length": integer}.
    nlohmann::json toJson() const;
    // Both required; a negative length throws invalidLength before the path
    // is looked at, a bad path invalidPath.
    static FileIdentity fromJson(const nlohmann::json& value);

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;

private:
    FileIdentity(QString path, std::int64_t length) : m_path(std::move(path)), m_length(length) {}
    QString m_path;  // NFC, passes the path rules
    std::int64_t m_length = 0;  // >= 0
};

struct HistoryKey {
    TorrentIdentity torrent;
    FileIdentity file;

    friend bool operator==(const HistoryKey&, const HistoryKey&) = default;
};

size_t qHash(const TorrentIdentity& identity, size_t seed = 0) noexcept;
size_t qHash(const FileIdentity& identity, size_t seed = 0) noexcept;
size_t qHash(const HistoryKey& key, size_t seed = 0) noexcept;

template <>
struct std::hash<TorrentIdentity> {
    size_t operator()(const TorrentIdentity& v) const noexcept { return qHash(v); }
};
template <>
struct std::hash<FileIdentity> {
    size_t operator()(const FileIdentity& v) const noexcept { return qHash(v); }
};
template <>
struct std::hash<HistoryKey> {
    size_t operator()(const HistoryKey& v) const noexcept { return qHash(v); }
};

// TorrentMetadata.historyKey(forFileAt:): the key of the file at `index` of
// the metadata's file list (padding files counted). Throws
// KestrinError::unknownFile(index) for an index outside the list, else the
// identity errors above.
HistoryKey historyKey(const TorrentMetadata& metadata, std::int64_t index);

// TorrentContents.entry(matching:): the first entry whose file has the
// identity's length and, once normalised, its path; none otherwise.
std::optional<TorrentEntry> entryMatching(const TorrentContents& contents, const FileIdentity& identity);
