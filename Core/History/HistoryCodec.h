#pragma once

// The JSON form of the history document and its schema migrations.
//
// The reader is tolerant: bad torrent entries and file records are dropped
// or repaired one by one and counted in `discarded`; the document as a whole
// is refused only when it is not a JSON object with a usable schema version.
// No exception leaves the codec. Text reaches the JSON library only as UTF-8
// made by QString::toUtf8. Pure functions; any thread.

#include "Core/History/HistoryDocument.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

class HistoryDecodeError {
public:
    enum class Kind { notJSON, unsupportedVersion, migrationFailed };

    static HistoryDecodeError notJSON() { return HistoryDecodeError(Kind::notJSON, 0, {}); }
    static HistoryDecodeError unsupportedVersion(std::int64_t version)
    {
        return HistoryDecodeError(Kind::unsupportedVersion, version, {});
    }
    // A migration step's own failure.
    static HistoryDecodeError migrationFailed(std::string message)
    {
        return HistoryDecodeError(Kind::migrationFailed, 0, std::move(message));
    }

    Kind kind() const noexcept { return m_kind; }
    std::int64_t version() const noexcept { return m_version; }
    // "notJSON", "unsupportedVersion(3)", "migrationFailed(<message>)".
    std::string description() const;

    friend bool operator==(const HistoryDecodeError&, const HistoryDecodeError&) = default;

private:
    HistoryDecodeError(Kind kind, std::int64_t version, std::string message)
        : m_kind(kind), m_version(version), m_message(std::move(message)) {}
    Kind m_kind;
    std::int64_t m_version;
    std::string m_message;
};

struct HistoryMigrations {
    // Rewrites the root object in place from version n to n + 1; a returned
    // error fails the decoding.
    struct UncheckedStep {
        std::function<std::optional<HistoryDecodeError>(nlohmann::json& object)> run;
    };

    std::map<std::int64_t, UncheckedStep> steps;

    // One step, for version 1, that changes nothing.
    static const HistoryMigrations& standard();

    // Runs the steps from `from` up to `to`, setting "schemaVersion" after
    // each. A missing step fails with unsupportedVersion(from).
    std::optional<HistoryDecodeError> migrate(nlohmann::json& object, std::int64_t from, std::int64_t to) const;
};

using HistoryDecodeResult = std::variant<HistoryDocument, HistoryDecodeError>;

namespace HistoryCodec {

// The version the store reads and writes.
constexpr std::int64_t currentVersion = 2;
// Deeper JSON is refused as notJSON before it is parsed: the document is
// four levels deep, and each level of a parsed tree costs far more memory
// than its one byte of text.
constexpr int maxNesting = 512;

// The pretty-printed bytes, every object's members sorted, torrents sorted
// by "id" and records by "path" (code-point order); absent optionals left
// out. None only when the JSON writer fails.
std::optional<QByteArray> encode(const HistoryDocument& document, std::int64_t version = currentVersion);

// The two halves of encode(), for writers that reuse the text of unchanged
// entries: one torrent entry's object as it stands in the document, and the
// document around entries already sorted by "id". encode() is exactly
// assemble() over the sorted entries' encodeEntry().
std::optional<std::string> encodeEntry(const HistoryDocument::TorrentEntry& entry);
std::optional<QByteArray> assemble(const std::vector<std::string_view>& sortedEntries,
                                   const std::optional<QDateTime>& recentsClearedAt, std::int64_t version = currentVersion);

HistoryDecodeResult decode(const QByteArray& data, const HistoryMigrations& migrations = HistoryMigrations::standard(),
                           std::int64_t target = currentVersion);

// A JSON number that is not a boolean and holds a whole number within the
// signed 64-bit range (1500 and 1500.0 give 1500); none for anything else.
std::optional<std::int64_t> integer(const nlohmann::json& value);

// Parses JSON text without throwing: none for a parse error or nesting
// deeper than maxNesting.
std::optional<nlohmann::json> parseJson(const QByteArray& data);

// The number of extended grapheme clusters of `text`.
qsizetype characterCount(const QString& text);
// The first `count` extended grapheme clusters of `text`.
QString firstCharacters(const QString& text, qsizetype count);

} // namespace HistoryCodec
