/*
 * Turns the history document into pretty-printed JSON and back. Decoding measures the nesting of
 * the text, parses it, checks the schema version, migrates the tree in place up to the target
 * version and only then builds typed entries, so the builders deal with one shape of the data.
 * Damage inside the tree costs a small part of it: an optional field, a record or a torrent entry.
 * Encoding sorts the entries by id, renders each one separately and joins the texts, which lets a
 * caller keep the text of an unchanged entry.
 */
#include "Core/History/HistoryCodec.h"

#include "Core/History/HistoryDate.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

using Json = nlohmann::json;

std::string utf8(const QString& text) { return text.toStdString(); }

// The value must be a string: get_ref throws on another type, so callers test is_string() first.
QString fromUtf8(const Json& value) { return QString::fromStdString(value.get_ref<const std::string&>()); }

// The pointer leads into the tree and holds only until that tree is changed or destroyed. find()
// on a value that is not an object gives end(), so the answer is then null as well.
const Json* member(const Json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A missing member, a wrong type and a malformed date all give none. The caller decides what that
// means: a record without lastPlayedAt is refused, while a bad removedFromRecentsAt just stays
// empty.
std::optional<QDateTime> dateMember(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return HistoryDate::parse(value->get_ref<const std::string&>());
}

// Nothing is converted: 1 or "true" gives none, as a missing member does.
std::optional<bool> boolMember(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> integerMember(const Json& object, const char* name)
{
    const Json* value = member(object, name);
    return value ? HistoryCodec::integer(*value) : std::nullopt;
}

// True when `data` nests arrays and objects deeper than `limit`.
bool nestsDeeperThan(const QByteArray& data, int limit)
{
    // Brackets inside a string are text, not nesting, so the scan has to follow quotes and
    // backslashes. With a limit of 2, [[[ is refused at the third bracket, while ["[[["] reaches
    // only depth 1.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : data) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            // Unbalanced closing brackets can take this below zero; the parser refuses such text
            // afterwards.
            --depth;
        }
    }
    return false;
}

// decodeRecord: the record of one element of "files", or none when refused.
std::optional<PlaybackRecord> decodeRecord(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    const Json* path = member(element, "path");
    const auto length = integerMember(element, "length");
    if (!path || !path->is_string() || !length || *length < 0)
        return std::nullopt;
    // The record is filed under the normalized path, so two spellings that normalize alike mean
    // the same file when their lengths agree.
    const auto normalized = FileIdentity::normalizedOrNone(fromUtf8(*path));
    if (!normalized)
        return std::nullopt;
    const auto hasPlayed = boolMember(element, "hasPlayed");
    const auto isCompleted = boolMember(element, "isCompleted");
    if (!hasPlayed || !isCompleted)
        return std::nullopt;
    const auto lastPlayedAt = dateMember(element, "lastPlayedAt");
    if (!lastPlayedAt)
        return std::nullopt;
    // A completed file has been played. A record that contradicts this is refused, not repaired.
    if (*isCompleted && !*hasPlayed)
        return std::nullopt;

    PlaybackRecord record{FileIdentity::make(*normalized, *length), 0, std::nullopt, *lastPlayedAt,
                          *hasPlayed, *isCompleted, std::nullopt};
    // An unusable duration is left out and the record survives. This has to come before the
    // position, which is checked against the duration kept here.
    if (const auto duration = integerMember(element, "durationMs");
        duration && *duration >= 1 && *duration <= HistoryLimits::maxMediaMs)
        record.durationMs = duration;
    // A bad position restarts the file instead of costing the record. With a duration of 1000, a
    // position of 1500 becomes 0 and 1000 stays; without a duration only the general maximum
    // applies. A completed record has position 0 whatever was stored.
    std::int64_t position = integerMember(element, "positionMs").value_or(0);
    if (position < 0 || position > HistoryLimits::maxMediaMs || (record.durationMs && position > *record.durationMs)
        || record.isCompleted)
        position = 0;
    record.positionMs = position;
    record.removedFromRecentsAt = dateMember(element, "removedFromRecentsAt");
    return record;
}

// A name over the limit is dropped, not shortened, and the entry lives on without one.
std::optional<QString> decodeName(const Json& object)
{
    const Json* value = member(object, "name");
    if (!value || !value->is_string())
        return std::nullopt;
    QString name = fromUtf8(*value);
    if (HistoryCodec::characterCount(name) > HistoryLimits::maxNameCharacters)
        return std::nullopt;
    return name;
}

// The limit counts UTF-8 bytes and is tested before the text is converted. The scheme is looked
// for in a trimmed, lower-cased copy, so the magnet returned keeps its own case and surrounding
// spaces.
std::optional<QString> decodeMagnet(const Json& object)
{
    const Json* value = member(object, "magnet");
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string& bytes = value->get_ref<const std::string&>();
    if (bytes.size() > static_cast<size_t>(HistoryLimits::maxMagnetBytes))
        return std::nullopt;
    QString magnet = QString::fromStdString(bytes);
    if (!magnet.trimmed().toLower().startsWith(QLatin1String("magnet:")))
        return std::nullopt;
    return magnet;
}

// All or nothing: one alias that is not a string empties the whole list. The entry is still judged
// by its id, and the loss is not counted as discarded.
std::vector<QString> decodeAliases(const Json& object)
{
    const Json* value = member(object, "aliases");
    if (!value || !value->is_array())
        return {};
    std::vector<QString> aliases;
    for (const Json& alias : *value) {
        if (!alias.is_string())
            return {};
        aliases.push_back(fromUtf8(alias));
    }
    return aliases;
}

// decodeDocument: the document read from a root object of the target version.
HistoryDocument decodeDocument(const Json& root)
{
    HistoryDocument document;
    document.recentsClearedAt = dateMember(root, "recentsClearedAt");
    const Json* torrents = member(root, "torrents");
    // A missing or mistyped list reads as an empty history, not as an error, and recentsClearedAt
    // is kept.
    if (!torrents || !torrents->is_array())
        return document;

    for (const Json& element : *torrents) {
        if (!element.is_object()) {
            ++document.discarded;
            continue;
        }
        const Json* id = member(element, "id");
        if (!id || !id->is_string()) {
            ++document.discarded;
            continue;
        }
        auto identity = TorrentIdentity::validated(fromUtf8(*id), decodeAliases(element));
        if (!identity) {
            ++document.discarded;
            continue;
        }
        HistoryDocument::TorrentEntry entry{std::move(*identity), {}, std::nullopt, std::nullopt};
        if (const Json* files = member(element, "files"); files && files->is_array()) {
            for (const Json& file : *files) {
                auto record = decodeRecord(file);
                if (!record) {
                    ++document.discarded;
                    continue;
                }
                // The key is copied because the record is moved from in the next call. When a file
                // appears twice within one entry, the later element wins, whatever its date.
                const FileIdentity key = record->file;
                entry.files.insert_or_assign(key, std::move(*record));
            }
        }
        // An entry left without records is dropped. It is not counted itself; its refused records
        // already were.
        if (entry.files.empty())
            continue;

        // Entries that name the same torrent are folded into the first one that matches, so this
        // loop does not append an entry that matches one already in the list.
        const auto absorbing = std::find_if(document.torrents.begin(), document.torrents.end(),
                                            [&](const auto& earlier) { return earlier.identity.matches(entry.identity); });
        if (absorbing != document.torrents.end()) {
            // For a file both entries hold, the record played later wins and a tie keeps the
            // earlier entry's. If the first says 10:00 and the second 11:00 on the same day, the
            // second replaces it.
            for (auto& [file, record] : entry.files) {
                const auto existing = absorbing->files.find(file);
                if (existing == absorbing->files.end())
                    absorbing->files.emplace(file, std::move(record));
                else if (record.lastPlayedAt > existing->second.lastPlayedAt)
                    existing->second = std::move(record);
            }
            continue;
        }
        // Read only for an entry that is kept: the name, magnet and aliases of a folded one are
        // lost.
        entry.name = decodeName(element);
        entry.magnetURI = decodeMagnet(element);
        document.torrents.push_back(std::move(entry));
    }
    return document;
}

// The JSON object sorts its members by name, so the order written here does not affect the output.
Json encodeRecord(const PlaybackRecord& record)
{
    Json object{{"path", utf8(record.file.path())},
                {"length", record.file.length()},
                {"positionMs", record.positionMs},
                {"lastPlayedAt", utf8(HistoryDate::format(record.lastPlayedAt))},
                {"hasPlayed", record.hasPlayed},
                {"isCompleted", record.isCompleted}};
    if (record.durationMs)
        object["durationMs"] = *record.durationMs;
    if (record.removedFromRecentsAt)
        object["removedFromRecentsAt"] = utf8(HistoryDate::format(*record.removedFromRecentsAt));
    return object;
}

} // namespace

// None when there are no records. All of them are visited, since the map is ordered by file and
// not by date.
std::optional<QDateTime> HistoryDocument::TorrentEntry::lastPlayedAt() const
{
    std::optional<QDateTime> latest;
    for (const auto& [file, record] : files) {
        if (!latest || record.lastPlayedAt > *latest)
            latest = record.lastPlayedAt;
    }
    return latest;
}

std::string HistoryDecodeError::description() const
{
    switch (m_kind) {
    case Kind::notJSON:
        return "notJSON";
    case Kind::unsupportedVersion:
        return "unsupportedVersion(" + std::to_string(m_version) + ")";
    case Kind::migrationFailed:
        return "migrationFailed(" + m_message + ")";
    }
    // Reached only if the kind holds a value outside the enumeration.
    return "notJSON";
}

const HistoryMigrations& HistoryMigrations::standard()
{
    // Built once, on first use. There is no step for version 0, so such a document fails with
    // unsupportedVersion(0).
    static const HistoryMigrations table{{{1, UncheckedStep{[](Json&) { return std::optional<HistoryDecodeError>(); }}}}};
    return table;
}

// Works on the caller's tree directly: after a failure it may be partly migrated and should be
// thrown away, as decode() does. Nothing happens when `from` is not below `to`.
std::optional<HistoryDecodeError> HistoryMigrations::migrate(Json& object, std::int64_t from, std::int64_t to) const
{
    for (std::int64_t version = from; version < to; ++version) {
        const auto step = steps.find(version);
        // A step with an empty function counts as missing. The error names the version the
        // document started with, not the one where the chain broke.
        if (step == steps.end() || !step->second.run)
            return HistoryDecodeError::unsupportedVersion(from);
        if (auto failure = step->second.run(object))
            return failure;
        // Set after the step has succeeded, so a step still sees the version it migrates from.
        object["schemaVersion"] = version + 1;
    }
    return std::nullopt;
}

namespace HistoryCodec {

std::optional<std::int64_t> integer(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    // The parser stores whole numbers without a minus sign as unsigned, so ordinary lengths and
    // positions come through here.
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    // The upper bound is exclusive because 2^63 is exact as a double while INT64_MAX is not.
    // 1500.0 passes; 1500.5 fails the trunc test.
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        // Range first: converting a double outside the range is undefined.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0 || std::trunc(d) != d)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    default:
        return std::nullopt;
    }
}

// The depth is measured first, so deeply nested text is turned away before any tree is built. The
// parser reports bad syntax as a discarded value; the catch is for what can still throw, such as a
// failed allocation.
std::optional<Json> parseJson(const QByteArray& data)
{
    if (nestsDeeperThan(data, maxNesting))
        return std::nullopt;
    try {
        Json value = Json::parse(data.begin(), data.end(), nullptr, false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

qsizetype characterCount(const QString& text)
{
    // Counts the boundaries after the start, one at the end of each cluster: "ab" gives 2 and an
    // empty text 0. A letter with a combining accent counts once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstCharacters(const QString& text, qsizetype count)
{
    // Cuts only at a cluster boundary, so no surrogate pair or accent is split. A shorter text
    // comes back whole, and a count of zero or less gives an empty one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

std::optional<std::string> encodeEntry(const HistoryDocument::TorrentEntry& entry)
{
    try {
        Json aliases = Json::array();
        for (const QString& alias : entry.identity.aliases())
            aliases.push_back(utf8(alias));
        // The map is ordered by path in code-point order already.
        Json files = Json::array();
        for (const auto& [file, record] : entry.files)
            files.push_back(encodeRecord(record));
        Json object{{"id", utf8(entry.identity.canonical())}, {"aliases", std::move(aliases)}, {"files", std::move(files)}};
        if (entry.name)
            object["name"] = utf8(*entry.name);
        if (entry.magnetURI)
            object["magnet"] = utf8(*entry.magnetURI);
        // Pretty-printed at its depth in the document (inside "torrents").
        // Raw line breaks occur only between tokens: strings escape theirs.
        std::string text = object.dump(2);
        // Every line but the first gains four spaces; assemble() writes those of the first. A
        // member dump(2) indents by 2 ends up at 6.
        std::string indented;
        indented.reserve(text.size() + text.size() / 8);
        for (const char c : text) {
            indented.push_back(c);
            if (c == '\n')
                indented.append(4, ' ');
        }
        return indented;
    } catch (...) {
        return std::nullopt;
    }
}

// Does not sort or check: the entries must arrive ordered by id, in encodeEntry()'s form, and the
// memory behind the views must outlive the call.
std::optional<QByteArray> assemble(const std::vector<std::string_view>& sortedEntries,
                                   const std::optional<QDateTime>& recentsClearedAt, std::int64_t version)
{
    try {
        // The layout of nlohmann's dump(2), members in sorted order.
        std::string text = "{\n";
        if (recentsClearedAt)
            text += "  \"recentsClearedAt\": " + Json(utf8(HistoryDate::format(*recentsClearedAt))).dump() + ",\n";
        text += "  \"schemaVersion\": " + std::to_string(version) + ",\n";
        if (sortedEntries.empty()) {
            text += "  \"torrents\": []\n}";
        } else {
            // Each entry needs its text plus at most 6 bytes, four spaces and a comma with line
            // break; the 32 cover the lines around the list.
            std::size_t size = text.size() + 32;
            for (const std::string_view entry : sortedEntries)
                size += entry.size() + 6;
            text.reserve(size);
            text += "  \"torrents\": [\n";
            for (std::size_t i = 0; i < sortedEntries.size(); ++i) {
                text += "    ";
                text += sortedEntries[i];
                text += i + 1 < sortedEntries.size() ? ",\n" : "\n";
            }
            text += "  ]\n}";
        }
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> encode(const HistoryDocument& document, std::int64_t version)
{
    std::vector<const HistoryDocument::TorrentEntry*> entries;
    entries.reserve(document.torrents.size());
    for (const auto& entry : document.torrents)
        entries.push_back(&entry);
    // Sorts pointers, so no entry is copied. Entries with equal ids keep their order in the
    // document.
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return utf8Less(a->identity.canonical(), b->identity.canonical());
    });
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const auto* entry : entries) {
        auto text = encodeEntry(*entry);
        if (!text)
            return std::nullopt;
        texts.push_back(std::move(*text));
    }
    // The views are taken only now that `texts` has stopped growing, and it lives until assemble()
    // returns.
    return assemble(std::vector<std::string_view>(texts.begin(), texts.end()), document.recentsClearedAt, version);
}

HistoryDecodeResult decode(const QByteArray& data, const HistoryMigrations& migrations, std::int64_t target)
{
    try {
        auto parsed = parseJson(data);
        if (!parsed || !parsed->is_object())
            return HistoryDecodeError::notJSON();
        Json& root = *parsed;
        const Json* versionValue = member(root, "schemaVersion");
        const auto version = versionValue ? integer(*versionValue) : std::nullopt;
        // Without a whole, non-negative version the object cannot be told from foreign JSON, so it
        // is refused like broken text.
        if (!version || *version < 0)
            return HistoryDecodeError::notJSON();
        // A newer document is reported with its own version and not read: 3 against a target of 2
        // gives unsupportedVersion(3).
        if (*version > target)
            return HistoryDecodeError::unsupportedVersion(*version);
        if (*version < target) {
            if (auto failure = migrations.migrate(root, *version, target))
                return *failure;
        }
        return decodeDocument(root);
    } catch (...) {
        // Only running out of memory throws above; it is no document.
        return HistoryDecodeError::notJSON();
    }
}

} // namespace HistoryCodec
