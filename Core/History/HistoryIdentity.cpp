/*
 * Turns raw torrent hashes, file paths and JSON into checked identities, and compares, orders and
 * hashes them. Input is normalised first and checked afterwards, and the private constructors are
 * reached only once the checks have passed. The throwing factories build on variants that return
 * none, so both apply the same rules. The functions at the end join these identities to torrent
 * metadata: one builds the history key for a file index, the other finds the entry that belongs to
 * a stored file identity.
 */
#include "Core/History/HistoryIdentity.h"

#include "Core/History/HistoryCodec.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/TorrentContents.h"
#include "Core/TorrentModels.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Counted in UTF-8 bytes of the NFC text, not in QString units.
constexpr qsizetype maxPathBytes = 4096;

// Upper case is refused here, so input that may hold it has to be lowered first, as normalized()
// does.
bool isLowerHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
}

std::string describe(HistoryIdentityError::Kind kind, const QString& path, std::int64_t index)
{
    switch (kind) {
    case HistoryIdentityError::Kind::invalidPath:
        return "invalidPath(" + path.toStdString() + ")";
    case HistoryIdentityError::Kind::notPlayableFile:
        return "notPlayableFile(" + std::to_string(index) + ")";
    case HistoryIdentityError::Kind::invalidInfoHash:
        return "invalidInfoHash";
    case HistoryIdentityError::Kind::invalidLength:
        return "invalidLength";
    }
    return "invalidInfoHash";
}

} // namespace

bool utf8Less(const QString& a, const QString& b)
{
    // UTF-16 order equals code-point order except that surrogates (U+D800 to
    // U+DFFF, the halves of code points above U+FFFF) must sort above
    // U+E000 to U+FFFF; fix up the first differing unit.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // The two ranges trade places: surrogates move up to 0xF800 and above, and U+E000 to
        // U+FFFF moves down to 0xD800 to 0xF7FF. For example U+FF5E ranks 0xF75E, while U+1F600
        // starts with the surrogate 0xD83D and ranks 0xF83D, so U+FF5E sorts first, as its UTF-8
        // bytes do.
        const auto rank = [](char16_t u) -> std::uint32_t {
            if (u >= 0xD800 && u < 0xE000)
                return u + 0x2000u;
            if (u >= 0xE000)
                return u - 0x800u;
            return u;
        };
        return rank(x) < rank(y);
    }
    // One text is a prefix of the other, or they are equal. The shorter sorts first, and equal
    // texts give false, which ordered containers require.
    return a.size() < b.size();
}

// ---- HistoryIdentityError

HistoryIdentityError::HistoryIdentityError(Kind kind, QString path, std::int64_t index)
    : m_kind(kind), m_path(std::move(path)), m_index(index), m_what(describe(kind, m_path, index)) {}

HistoryIdentityError HistoryIdentityError::invalidPath(QString path)
{
    return HistoryIdentityError(Kind::invalidPath, std::move(path), 0);
}
HistoryIdentityError HistoryIdentityError::notPlayableFile(std::int64_t fileIndex)
{
    return HistoryIdentityError(Kind::notPlayableFile, {}, fileIndex);
}
HistoryIdentityError HistoryIdentityError::invalidInfoHash() { return HistoryIdentityError(Kind::invalidInfoHash, {}, 0); }
HistoryIdentityError HistoryIdentityError::invalidLength() { return HistoryIdentityError(Kind::invalidLength, {}, 0); }

// ---- TorrentIdentity

bool TorrentIdentity::isValidKey(const QString& key)
{
    qsizetype digits = 0;
    if (key.startsWith(QLatin1String("v1:")))
        digits = 40;
    else if (key.startsWith(QLatin1String("v2:")))
        digits = 64;
    else
        return false;
    // Checking the full size, 43 or 67 characters, also keeps the step over the three-character
    // prefix below in range.
    if (key.size() != 3 + digits)
        return false;
    return std::all_of(key.begin() + 3, key.end(), isLowerHex);
}

QString TorrentIdentity::normalized(const QString& hash, qsizetype length, const QString& prefix)
{
    const QString lowered = hash.toLower();
    // The size is taken after lowering, because lower-casing can change the number of UTF-16
    // units.
    if (lowered.size() != length || !std::all_of(lowered.begin(), lowered.end(), isLowerHex))
        throw HistoryIdentityError::invalidInfoHash();
    return prefix + lowered;
}

TorrentIdentity TorrentIdentity::fromInfoHashes(const InfoHashes& hashes)
{
    std::optional<QString> v1;
    std::optional<QString> v2;
    if (hashes.v1)
        v1 = normalized(*hashes.v1, 40, QStringLiteral("v1:"));
    if (hashes.v2)
        v2 = normalized(*hashes.v2, 64, QStringLiteral("v2:"));
    // A lone alias needs no sorting, and its different prefix keeps it from equalling the
    // canonical key.
    if (v1 && v2)
        return TorrentIdentity(*v2, {*v1});
    if (v2)
        return TorrentIdentity(*v2, {});
    if (v1)
        return TorrentIdentity(*v1, {});
    throw HistoryIdentityError::invalidInfoHash();
}

std::optional<TorrentIdentity> TorrentIdentity::validated(const QString& canonical, const std::vector<QString>& aliases)
{
    if (!isValidKey(canonical))
        return std::nullopt;
    for (const QString& alias : aliases) {
        if (!isValidKey(alias) || alias == canonical)
            return std::nullopt;
    }
    // Valid keys are ASCII, so UTF-16 order is code-point order here.
    std::vector<QString> sorted = aliases;
    std::sort(sorted.begin(), sorted.end());
    // std::unique removes only neighbouring duplicates, so the sort has to come first. hasKey()
    // relies on the same order for its binary search.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return TorrentIdentity(canonical, std::move(sorted));
}

TorrentIdentity TorrentIdentity::make(const QString& canonical, const std::vector<QString>& aliases)
{
    if (auto identity = validated(canonical, aliases))
        return std::move(*identity);
    throw HistoryIdentityError::invalidInfoHash();
}

std::vector<QString> TorrentIdentity::keys() const
{
    std::vector<QString> result;
    result.reserve(m_aliases.size() + 1);
    result.push_back(m_canonical);
    result.insert(result.end(), m_aliases.begin(), m_aliases.end());
    return result;
}

bool TorrentIdentity::hasKey(const QString& key) const
{
    return key == m_canonical || std::binary_search(m_aliases.begin(), m_aliases.end(), key);
}

// hasKey() looks at the canonical key and the aliases alike, so a v1 key that is canonical on one
// side still meets the same key held as an alias on the other.
bool TorrentIdentity::matches(const TorrentIdentity& other) const
{
    if (other.hasKey(m_canonical))
        return true;
    return std::any_of(m_aliases.begin(), m_aliases.end(), [&](const QString& key) { return other.hasKey(key); });
}

nlohmann::json TorrentIdentity::toJson() const
{
    nlohmann::json aliases = nlohmann::json::array();
    for (const QString& alias : m_aliases)
        aliases.push_back(alias.toStdString());
    return nlohmann::json{{"canonical", m_canonical.toStdString()}, {"aliases", std::move(aliases)}};
}

TorrentIdentity TorrentIdentity::fromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        throw HistoryIdentityError::invalidInfoHash();
    const auto canonical = value.find("canonical");
    if (canonical == value.end() || !canonical->is_string())
        throw HistoryIdentityError::invalidInfoHash();
    std::vector<QString> aliases;
    // A missing list means no aliases, but one that is present must be an array; null is refused
    // too.
    if (const auto list = value.find("aliases"); list != value.end()) {
        if (!list->is_array())
            throw HistoryIdentityError::invalidInfoHash();
        for (const auto& alias : *list) {
            if (!alias.is_string())
                throw HistoryIdentityError::invalidInfoHash();
            aliases.push_back(QString::fromStdString(alias.get<std::string>()));
        }
    }
    // The texts go through the same checks as any other keys, so unsorted or repeated aliases in
    // the file come out sorted and unique, and a malformed key throws.
    return make(QString::fromStdString(canonical->get<std::string>()), aliases);
}

// ---- FileIdentity

std::optional<QString> FileIdentity::normalizedOrNone(const QString& path)
{
    const QString nfc = path.normalized(QString::NormalizationForm_C);
    // Composition changes the size, so the bytes are counted after it: "e" followed by U+0301
    // takes three bytes before and two after.
    const qsizetype bytes = nfc.toUtf8().size();
    if (bytes < 1 || bytes > maxPathBytes || nfc.contains(QChar(u'\0')))
        return std::nullopt;
    // split() keeps empty parts, so a leading, trailing or doubled slash ("/a", "a/", "a//b")
    // yields an empty piece and the path is refused.
    for (const QStringView piece : QStringView(nfc).split(u'/')) {
        if (piece.isEmpty() || piece == u"." || piece == u"..")
            return std::nullopt;
    }
    return nfc;
}

QString FileIdentity::normalized(const QString& path)
{
    if (auto nfc = normalizedOrNone(path))
        return std::move(*nfc);
    throw HistoryIdentityError::invalidPath(path);
}

FileIdentity FileIdentity::make(const QString& path, std::int64_t length)
{
    // Zero passes, so an empty file can have an identity.
    if (length < 0)
        throw HistoryIdentityError::invalidLength();
    return FileIdentity(normalized(path), length);
}

FileIdentity FileIdentity::fromTorrentFile(const TorrentFile& file)
{
    // Tested before the path and length, so a padding file reports its index whatever else is
    // wrong with it.
    if (file.isPadding)
        throw HistoryIdentityError::notPlayableFile(file.index);
    return make(file.path, file.length);
}

nlohmann::json FileIdentity::toJson() const
{
    return nlohmann::json{{"path", m_path.toStdString()}, {"length", m_length}};
}

FileIdentity FileIdentity::fromJson(const nlohmann::json& value)
{
    // Shape errors have no case of their own; they read as a bad path.
    if (!value.is_object())
        throw HistoryIdentityError::invalidPath({});
    const auto length = value.find("length");
    // A missing length and one that does not read as an integer both give none. That is not
    // reported until the path has been read, so that the error can carry the path text.
    const std::optional<std::int64_t> number = length == value.end() ? std::nullopt : HistoryCodec::integer(*length);
    if (number && *number < 0)
        throw HistoryIdentityError::invalidLength();
    const auto path = value.find("path");
    if (path == value.end() || !path->is_string())
        throw HistoryIdentityError::invalidPath({});
    const QString text = QString::fromStdString(path->get<std::string>());
    if (!number)
        throw HistoryIdentityError::invalidPath(text);
    return make(text, *number);
}

// ---- hashing

size_t qHash(const TorrentIdentity& identity, size_t seed) noexcept
{
    // The result depends on the order of the aliases. Since they are kept sorted and unique, equal
    // identities hash alike. Identities that merely match() usually hash differently, so a hash
    // lookup cannot replace matches().
    size_t h = qHash(identity.canonical(), seed);
    for (const QString& alias : identity.aliases())
        h = qHashMulti(h, alias);
    return h;
}

size_t qHash(const FileIdentity& identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.path(), identity.length());
}

size_t qHash(const HistoryKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.torrent, key.file);
}

// ---- torrent model extensions

HistoryKey historyKey(const TorrentMetadata& metadata, std::int64_t index)
{
    // The range is checked on the signed value, before the cast below could turn a negative index
    // into a huge one.
    if (index < 0 || index >= static_cast<std::int64_t>(metadata.files.size()))
        throw KestrinError::unknownFile(index);
    TorrentIdentity torrent = TorrentIdentity::fromInfoHashes(metadata.infoHashes);
    FileIdentity file = FileIdentity::fromTorrentFile(metadata.files[static_cast<size_t>(index)]);
    return HistoryKey{std::move(torrent), std::move(file)};
}

std::optional<TorrentEntry> entryMatching(const TorrentContents& contents, const FileIdentity& identity)
{
    const auto& files = contents.metadata.files;
    for (const TorrentEntry& entry : contents.entries) {
        // An entry whose id lies outside the file list is passed over and the search goes on.
        if (entry.id < 0 || entry.id >= static_cast<std::int64_t>(files.size()))
            continue;
        const TorrentFile& file = files[static_cast<size_t>(entry.id)];
        if (file.isPadding || file.length != identity.length())
            continue;
        // Normalising costs more than comparing lengths, so it comes last. The variant without
        // exceptions lets a file with a bad path be skipped instead of ending the search.
        const auto path = FileIdentity::normalizedOrNone(file.path);
        if (path && *path == identity.path())
            return entry;
    }
    return std::nullopt;
}
