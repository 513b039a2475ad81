// The history document's JSON form: whole-document refusals, the reader's
// drop, repair and merge rules, the written form, dates, integers, and round
// trips of generated documents.
#include "Core/History/HistoryCodec.h"
#include "Core/History/HistoryDate.h"
#include "history_fixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace history_fixtures;
using nlohmann::json;

namespace {

// Records a non-fatal failure and hands back an empty document when decoding is refused, so the
// calling test keeps running. A caller that indexes into the torrents therefore has to assert
// their count first.
HistoryDocument decoded(const std::string& text)
{
    auto result = HistoryCodec::decode(QByteArray::fromStdString(text));
    // get_if yields null when the result holds the document, which is what makes the std::get
    // below correct without a second check.
    if (auto* error = std::get_if<HistoryDecodeError>(&result)) {
        ADD_FAILURE() << "decoding failed: " << error->description();
        return {};
    }
    return std::get<HistoryDocument>(result);
}

// The quiet counterpart of decoded: a refusal is returned as a value instead of failing the test,
// so tables can expect one. An empty optional means the text decoded.
std::optional<HistoryDecodeError> decodeError(const std::string& text)
{
    auto result = HistoryCodec::decode(QByteArray::fromStdString(text));
    if (auto* error = std::get_if<HistoryDecodeError>(&result))
        return *error;
    return std::nullopt;
}

TEST(HistoryCodecDecode, WholeDocumentOutcomes)
{
    // A version must first be a non-negative number that fits a signed 64-bit integer; otherwise
    // the whole text counts as not JSON. Only then is it compared with the supported versions, so
    // 1e300 is notJSON, while INT64_MAX and 0 are unsupportedVersion carrying their number. 2.0
    // passes as 2. A "torrents" value that isn't an array, such as 5, reads as no torrents and
    // does not refuse the document.
    const std::vector<std::pair<std::string, std::optional<HistoryDecodeError>>> cases = {
        {"", HistoryDecodeError::notJSON()},
        {"{", HistoryDecodeError::notJSON()},
        {"[]", HistoryDecodeError::notJSON()},
        {"{}", HistoryDecodeError::notJSON()},
        {R"({"schemaVersion": "2"})", HistoryDecodeError::notJSON()},
        {R"({"schemaVersion": -1})", HistoryDecodeError::notJSON()},
        {R"({"schemaVersion": 2.5})", HistoryDecodeError::notJSON()},
        {R"({"schemaVersion": true})", HistoryDecodeError::notJSON()},
        {"{\"schemaVersion\": 2, \"x\": \"\xff\"}", HistoryDecodeError::notJSON()},
        {std::string(100000, '[') + std::string(100000, ']'), HistoryDecodeError::notJSON()},
        {R"({"schemaVersion": 3})", HistoryDecodeError::unsupportedVersion(3)},
        {R"({"schemaVersion": 1e300})", HistoryDecodeError::notJSON()},
        {R"({"schemaVersion": 9223372036854775807})", HistoryDecodeError::unsupportedVersion(INT64_MAX)},
        {R"({"schemaVersion": 0})", HistoryDecodeError::unsupportedVersion(0)},
        {R"({"schemaVersion": 2})", std::nullopt},
        {R"({"schemaVersion": 2.0, "torrents": 5})", std::nullopt},
        {R"({"schemaVersion": 1, "torrents": []})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The nesting case is 200000 characters long, so the trace keeps just the start of each
        // text.
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_EQ(decodeError(text), expected);
        if (!expected) {
            // decodeError drops the document, so accepted texts are decoded again to check that
            // nothing but defaults came out.
            const HistoryDocument document = decoded(text);
            EXPECT_EQ(document, HistoryDocument{});
        }
    }
}

// Drives the migration loop with a table of its own, so the outcome does not depend on the real
// steps. A step is keyed by the version it starts from: steps[1] takes an object from 1 to 2.
TEST(HistoryCodecDecode, MigrationTable)
{
    HistoryMigrations table;
    table.steps[1] = {[](json& object) {
        object["torrents"] = json::array();
        return std::optional<HistoryDecodeError>();
    }};
    // Fails on purpose, to show that a step's error ends the migration and reaches the caller
    // unchanged.
    table.steps[2] = {[](json&) { return std::optional(HistoryDecodeError::migrationFailed("step 2")); }};
    json object{{"schemaVersion", 1}};
    EXPECT_EQ(table.migrate(object, 1, 2), std::nullopt);
    // The step for version 1 sets just "torrents", so the new version number is written by migrate
    // itself. Steps need not update it.
    EXPECT_EQ(object["schemaVersion"], 2);
    EXPECT_EQ(table.migrate(object, 1, 3), HistoryDecodeError::migrationFailed("step 2"));
    // No step starts at 0, so the migration is refused with the version that has no way forward,
    // although steps for later versions exist.
    EXPECT_EQ(table.migrate(object, 0, 2), HistoryDecodeError::unsupportedVersion(0));
    // A starting version already past the target needs no step, so this succeeds even though the
    // table has nothing for version 4.
    EXPECT_EQ(table.migrate(object, 4, 2), std::nullopt);
}

// One document with every drop, repair and merge rule of the reader.
TEST(HistoryCodecDecode, DropRepairAndMergeFixture)
{
    const std::string A = v1Key('a').toStdString();
    const std::string B2 = v2Key('b').toStdString();
    const std::string C = v1Key('c').toStdString();
    const std::string D = v1Key('d').toStdString();
    const std::string E = v1Key('e').toStdString();
    // The two instants lie one second apart, so a merge can be given a newer, an older or an
    // equally old record.
    const std::string when = "2025-01-01T00:00:01.000Z";
    const std::string later = "2025-01-01T00:00:02.000Z";
    // Builds the text of a record that is valid unless an argument spoils it. "extra" is spliced
    // in after the last member and so must begin with a comma. "length" is raw JSON, which lets a
    // case pass true or a quoted "12". An empty date stands for "when".
    const auto rec = [&](const std::string& path, const std::string& extra = "", const std::string& date = "",
                         const std::string& length = "10") {
        return R"({"path":")" + path + R"(","length":)" + length + R"(,"hasPlayed":true,"isCompleted":false,"lastPlayedAt":")"
               + (date.empty() ? when : date) + "\"" + extra + "}";
    };
    // The prefix "magnet:?xt=" is 11 bytes long, so this comes to exactly 4096. Torrent D uses it
    // as it is and keeps it; torrent E adds one "y", making 4097, and loses it.
    const std::string magnet4096 = "magnet:?xt=" + std::string(4096 - 11, 'x');
    // The order of entries and records matters here, since duplicates and merges are settled by
    // position as well as by date. The numbers in the trailing notes are each line's share of the
    // discarded total, so a new bad item needs the expected count changed too.
    const std::string text = std::string(R"({"schemaVersion":2,"recentsClearedAt":"2025-01-01T00:00:00Z","torrents":[)")
        + "7,"                                                                         // not an object: 1
        + R"({"files":[)" + rec("x") + "]},"                                           // no id: 1
        + R"({"id":")" + v1Key('f').toUpper().replace(0, 3, "v1:").toStdString() + R"(","files":[)" + rec("x") + "]},"  // upper case: 1
        + R"({"id":")" + A + R"(","aliases":[")" + B2 + R"("],"name":"First","magnet":"  MAGNET:?xt=1","files":[)"
            + rec("repairs/duration wins", R"(,"positionMs":5000,"durationMs":4000)") + ","
            + rec("repairs/zero duration", R"(,"positionMs":5000,"durationMs":0)") + ","
            + rec("repairs/negative", R"(,"positionMs":-10)") + ","
            + R"({"path":"repairs/completed","length":10,"hasPlayed":true,"isCompleted":true,"positionMs":7,"lastPlayedAt":")" + when + R"("},)"
            + rec("repairs/float length", "", "", "12.0") + ","
            + rec("repairs/huge position", R"(,"positionMs":31622400001)") + ","
            + rec("repairs/bad removal", R"(,"removedFromRecentsAt":"yesterday","durationMs":31622400001)") + ","
            + rec("dup", R"(,"positionMs":1)", later) + ","
            + rec("dup", R"(,"positionMs":2)") + ","                                 // later in the array wins
            + rec("merged/both", R"(,"positionMs":100)", later) + ","
            + rec("merged/equal", R"(,"positionMs":100)") + ","
            + rec("bad/bool length", "", "", "true") + ","   // 1
            + rec("bad/text length", "", "", "\"12\"") + ","  // 1
            + rec("/bad/path") + ","                                                                       // 1
            + rec("bad/no fraction", "", "2025-01-01T00:00:01Z") + ","                                     // 1
            + R"({"path":"bad/not played","length":1,"hasPlayed":false,"isCompleted":true,"lastPlayedAt":")" + when + R"("},)"  // 1
            + R"({"path":"bad/int bool","length":1,"hasPlayed":1,"isCompleted":false,"lastPlayedAt":")" + when + R"("})"      // 1
            + "]},"
        + R"({"id":")" + C + R"(","name":"only bad","files":[{"path":"x","length":1,"hasPlayed":false,"isCompleted":true,"lastPlayedAt":")" + when + R"("}]},)"  // 1, entry dropped silently
        + R"({"id":")" + B2 + R"(","name":"Absorbed","magnet":"magnet:?x","files":[)"
            + rec("merged/both", R"(,"positionMs":200)") + ","                      // older: the first entry's stays
            + rec("merged/equal", R"(,"positionMs":200)") + ","                     // equal: the first entry's stays
            + rec("merged/new", R"(,"positionMs":300)") + "]},"
        + R"({"id":")" + D + R"(","aliases":"nope","name":")" + std::string(1025, 'n') + R"(","magnet":")" + magnet4096 + R"(","files":[)" + rec("d") + "]},"
        + R"({"id":")" + E + R"(","aliases":[5],"name":")" + std::string(1024, 'n') + R"(","magnet":")" + magnet4096 + "y" + R"(","files":[)" + rec("e") + "]},"
        + R"({"id":")" + v1Key('9').toStdString() + R"(","magnet":"http://x","files":"none"},)"
        + R"({"id":")" + v1Key('8').toStdString() + R"(","magnet":"http://x","files":[)" + rec("g") + "]}"
        + "]}";

    const HistoryDocument document = decoded(text);
    // Three refused entries, six refused records in the first torrent and the one in "only bad"
    // make 10. A refused entry counts once, whatever records it holds. An entry left with no
    // records goes without adding to the count, as does the one whose "files" is text.
    EXPECT_EQ(document.discarded, 10);
    EXPECT_FALSE(document.recentsClearedAt);  // no fraction: absent
    // An assertion, because the checks below index up to torrents[3]. The four are A with B2
    // folded in, D, E and the last entry.
    ASSERT_EQ(document.torrents.size(), 4u);

    const auto& first = document.torrents[0];
    // A lists B2 as an alias, so the later entry with that id is the same torrent and is merged
    // into this one. The first entry's name and magnet stay, not "Absorbed" and its link.
    EXPECT_EQ(first.identity, torrent(v1Key('a'), {v2Key('b')}));
    EXPECT_EQ(first.name, QStringLiteral("First"));
    // The scheme is recognised despite leading spaces and capitals, yet the text is kept exactly
    // as it was read.
    EXPECT_EQ(first.magnetURI, QStringLiteral("  MAGNET:?xt=1"));
    // Files are keyed by path and length together, so a record with another length needs it passed
    // in. The fallback is static because the lambda returns a reference, which has to outlive the
    // call.
    const auto recordOf = [&](const char* path, std::int64_t length = 10) -> const PlaybackRecord& {
        static const PlaybackRecord none = record(file("none"), 0, 0);
        const auto found = first.files.find(file(path, length));
        return found == first.files.end() ? none : found->second;
    };
    // A position of 5000 beyond a duration of 4000 restarts at 0 and is not clamped to 4000; the
    // duration is the value that is believed.
    EXPECT_EQ(recordOf("repairs/duration wins").positionMs, 0);
    EXPECT_EQ(recordOf("repairs/duration wins").durationMs, 4000);
    // A zero duration is dropped as unknown, and with no duration left to exceed, the position of
    // 5000 survives.
    EXPECT_EQ(recordOf("repairs/zero duration").positionMs, 5000);
    EXPECT_EQ(recordOf("repairs/zero duration").durationMs, std::nullopt);
    EXPECT_EQ(recordOf("repairs/negative").positionMs, 0);
    // A completed record holds no resume position, so the 7 in the text becomes 0.
    EXPECT_EQ(recordOf("repairs/completed").positionMs, 0);
    EXPECT_TRUE(recordOf("repairs/completed").isCompleted);
    EXPECT_EQ(recordOf("repairs/float length", 12).file.length(), 12);
    // The position is one above 31622400000 and falls back to 0. The same excess in a duration,
    // checked below, makes the duration absent.
    EXPECT_EQ(recordOf("repairs/huge position").positionMs, 0);
    // An unreadable removal date costs just that member, whereas an unreadable lastPlayedAt costs
    // the whole record, as "bad/no fraction" shows.
    EXPECT_EQ(recordOf("repairs/bad removal").removedFromRecentsAt, std::nullopt);
    EXPECT_EQ(recordOf("repairs/bad removal").durationMs, std::nullopt);
    // Within one "files" array the position in the array decides, not the date: the second record
    // wins although it was played a second earlier.
    EXPECT_EQ(recordOf("dup").positionMs, 2);
    // Between two merged entries the dates do decide. The first entry's record is newer here, and
    // on a tie, as in the next check, the first entry's record stays too.
    EXPECT_EQ(recordOf("merged/both").positionMs, 100);
    EXPECT_EQ(recordOf("merged/equal").positionMs, 100);
    EXPECT_EQ(recordOf("merged/new").positionMs, 300);
    // Seven "repairs", one "dup" and three "merged" records. This count also shows that none of
    // the refused records slipped in.
    EXPECT_EQ(first.files.size(), 11u);

    const auto& d = document.torrents[1];
    // "aliases" was the text "nope": a malformed list is read as empty and the torrent is kept.
    EXPECT_EQ(d.identity, torrent(v1Key('d')));
    EXPECT_EQ(d.name, std::nullopt);  // 1025 characters
    EXPECT_EQ(d.magnetURI, QString::fromStdString(magnet4096));
    const auto& e = document.torrents[2];
    EXPECT_TRUE(e.identity.aliases().empty());  // aliases not all text: empty
    EXPECT_EQ(e.name, QString(1024, 'n'));
    EXPECT_EQ(e.magnetURI, std::nullopt);  // 4097 bytes
    EXPECT_EQ(document.torrents[3].magnetURI, std::nullopt);  // another scheme
}

TEST(HistoryCodecDecode, NamesCountUserPerceivedCharacters)
{
    // 1024 flags are 2048 code points and 4096 UTF-16 units: still 1024 characters.
    QString flags;
    for (int i = 0; i < 1024; ++i)
        flags += QStringLiteral("\U0001F1EB\U0001F1F7");
    HistoryDocument document;
    document.torrents.push_back({torrent(v1Key('a')), {}, flags, std::nullopt});
    // The entry needs a record, because the reader drops torrents that have none and there would
    // be no name left to check.
    document.torrents[0].files.emplace(file("a"), record(file("a"), 0, 1));
    const HistoryDocument back = std::get<HistoryDocument>(HistoryCodec::decode(*HistoryCodec::encode(document)));
    EXPECT_EQ(back.torrents[0].name, flags);
    // The "x" is the 1025th character, so the cut must fall right after the last flag and not
    // inside one.
    EXPECT_EQ(HistoryCodec::firstCharacters(flags + "x", 1024), flags);
}

TEST(HistoryCodecWrite, WrittenFormParsedBack)
{
    HistoryDocument document;
    document.recentsClearedAt = at(5);
    // Aliases are given as c, a, and this torrent is listed before the one that must come first in
    // the text, so the checks below can tell sorting from insertion order.
    HistoryDocument::TorrentEntry late{torrent(v2Key('b'), {v1Key('c'), v1Key('a')}), {}, std::nullopt, std::nullopt};
    late.files.emplace(file("\U0001F600.mkv"), record(file("\U0001F600.mkv"), 1, 2));
    late.files.emplace(file("\uFF5E.mkv"), record(file("\uFF5E.mkv"), 1, 2));
    HistoryDocument::TorrentEntry early{torrent(v1Key('f')), {}, "Name", "magnet:?a"};
    // The largest possible length must survive as an integer; passing through a double would round
    // it up to 2^63. The position given here is replaced on the next line by one equal to the
    // duration, the highest a record with that duration may hold.
    PlaybackRecord full = record(file("z", INT64_MAX), 9223372036854775807LL / 4, 3, 31622400000LL);
    full.positionMs = 31622400000LL;
    full.removedFromRecentsAt = at(4);
    early.files.emplace(full.file, full);
    document.torrents = {late, early};

    const QByteArray bytes = *HistoryCodec::encode(document);
    const json root = json::parse(bytes.toStdString());
    EXPECT_EQ(root["schemaVersion"], 2);
    EXPECT_EQ(root["recentsClearedAt"], "2025-01-01T00:00:00.005Z");
    ASSERT_EQ(root["torrents"].size(), 2u);
    // Torrents by "id": "v1:f…" before "v2:b…".
    const json& first = root["torrents"][0];
    EXPECT_EQ(first["id"], v1Key('f').toStdString());
    EXPECT_EQ(first["aliases"], json::array());
    EXPECT_EQ(first["name"], "Name");
    EXPECT_EQ(first["magnet"], "magnet:?a");
    const json& z = first["files"][0];
    EXPECT_TRUE(z["length"].is_number_integer());
    EXPECT_EQ(z["length"].get<std::int64_t>(), INT64_MAX);
    EXPECT_EQ(z["positionMs"], 31622400000LL);
    EXPECT_EQ(z["durationMs"], 31622400000LL);
    EXPECT_EQ(z["lastPlayedAt"], "2025-01-01T00:00:00.003Z");
    EXPECT_EQ(z["removedFromRecentsAt"], "2025-01-01T00:00:00.004Z");
    EXPECT_EQ(z["hasPlayed"], true);
    EXPECT_EQ(z["isCompleted"], false);
    const json& second = root["torrents"][1];
    // The inner parentheses keep the macro from splitting the braced list at its comma. The list
    // itself becomes a JSON array of two strings.
    EXPECT_EQ(second["aliases"], (json{v1Key('a').toStdString(), v1Key('c').toStdString()}));
    EXPECT_FALSE(second.contains("name"));
    EXPECT_FALSE(second.contains("magnet"));
    // Records by path in code-point order: U+FF5E before U+1F600.
    EXPECT_EQ(second["files"][0]["path"], "\uFF5E.mkv");
    EXPECT_EQ(second["files"][1]["path"], "\U0001F600.mkv");
    for (const json& f : second["files"]) {
        // Absent optionals are left out of the object, not written as null; the search for "null"
        // further down checks this over the whole text.
        EXPECT_FALSE(f.contains("durationMs"));
        EXPECT_FALSE(f.contains("removedFromRecentsAt"));
    }
    // Every object's members in sorted order, in the text itself.
    const std::string text = bytes.toStdString();
    // The parsed object sorts its own members, so it can't show the written order. The raw text is
    // searched instead, comparing the first occurrence of each name.
    EXPECT_LT(text.find("\"aliases\""), text.find("\"files\""));
    EXPECT_LT(text.find("\"files\""), text.find("\"id\""));
    EXPECT_LT(text.find("\"durationMs\""), text.find("\"hasPlayed\""));
    EXPECT_LT(text.find("\"recentsClearedAt\""), text.find("\"schemaVersion\""));
    EXPECT_LT(text.find("\"schemaVersion\""), text.find("\"torrents\""));
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_NE(text.find("\n  "), std::string::npos);  // pretty-printed
}

TEST(HistoryDateText, Table)
{
    // The accepted form is fixed: four-digit year, capital T and Z, exactly three fraction digits.
    // "+00:00" is refused though it names the same instant, and "+025" though it has the right
    // width. Years run from 1 to 9999, and days follow the calendar: 29 February exists in 2024
    // but not in 2023.
    const std::vector<std::pair<const char*, std::optional<qint64>>> cases = {
        {"2025-03-14T18:05:09.250Z", 1741975509250},
        {"1970-01-01T00:00:00.000Z", 0},
        {"2024-02-29T23:59:59.999Z", 1709251199999},
        {"0001-01-01T00:00:00.000Z", -62135596800000},
        {"9999-12-31T23:59:59.999Z", 253402300799999},
        {"2025-03-14T18:05:09Z", std::nullopt},
        {"2025-03-14T18:05:09.25Z", std::nullopt},
        {"2025-03-14T18:05:09.2500Z", std::nullopt},
        {"2025-03-14T18:05:09.250+00:00", std::nullopt},
        {"2025-03-14 18:05:09.250Z", std::nullopt},
        {"2025-03-14t18:05:09.250z", std::nullopt},
        {"2023-02-29T00:00:00.000Z", std::nullopt},
        {"2025-13-01T00:00:00.000Z", std::nullopt},
        {"2025-00-01T00:00:00.000Z", std::nullopt},
        {"2025-01-01T24:00:00.000Z", std::nullopt},
        {"2025-01-01T00:60:00.000Z", std::nullopt},
        {"2025-01-01T00:00:60.000Z", std::nullopt},
        {"0000-01-01T00:00:00.000Z", std::nullopt},
        {"+025-01-01T00:00:00.000Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, ms] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = HistoryDate::parse(text);
        // Must stop the test on a mismatch, because parsed is dereferenced below whenever a value
        // is expected.
        ASSERT_EQ(parsed.has_value(), ms.has_value());
        if (!ms)
            continue;
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), *ms);
        EXPECT_EQ(HistoryDate::format(*parsed).toStdString(), text);
    }
    // An instant before year 1 is written as the earliest date the format can hold, and an invalid
    // QDateTime as the epoch, so format gives readable text in both cases.
    EXPECT_EQ(HistoryDate::format(HistoryDate::fromMSecs(-70000000000000)), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(HistoryDate::format(QDateTime()), "1970-01-01T00:00:00.000Z");
}

TEST(HistoryCodecInteger, Table)
{
    // A number is accepted if it is whole and fits a signed 64-bit integer, however it was
    // spelled. INT64_MAX + 1 held as unsigned must be refused, not wrapped to a negative. As a
    // double, -2^63 is exact and passes. Booleans and numeric text are not converted.
    const std::vector<std::pair<json, std::optional<std::int64_t>>> cases = {
        {json(1500), 1500},
        {json(1500.0), 1500},
        {json(-3), -3},
        {json(INT64_MIN), INT64_MIN},
        {json(std::uint64_t(INT64_MAX)), INT64_MAX},
        {json(std::uint64_t(INT64_MAX) + 1), std::nullopt},
        {json::parse("9223372036854775808"), std::nullopt},
        {json::parse("1e19"), std::nullopt},
        {json::parse("-9223372036854775808.0"), INT64_MIN},
        {json::parse("9223372036854775807.0"), std::nullopt},  // rounds to 2^63
        {json(1.5), std::nullopt},
        {json(true), std::nullopt},
        {json("12"), std::nullopt},
        {json(nullptr), std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(HistoryCodec::integer(value), expected);
    }
}

// Documents within the bounds, torrents sharing no key, from a fixed seed.
HistoryDocument generated(std::mt19937_64& random)
{
    // Both ends are included. The generator is captured by reference, so each draw advances the
    // caller's sequence; adding or moving a draw changes all documents generated after it.
    const auto pick = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    // Chosen to strain paths: separators and dots for normalization, a combining accent beside a
    // precomposed letter, characters JSON must escape, and an emoji and a fullwidth tilde that
    // sort differently by UTF-16 unit and by code point.
    const std::vector<QString> alphabet = {"a", "b", "/", "é", "\u0301", " ", ".", "😀", "～", "-", "\\", "\"", "\n", "\t"};
    HistoryDocument document;
    // The bounds are the first and last instants of the date table above, so the written text can
    // be read back.
    if (pick(0, 1))
        document.recentsClearedAt = HistoryDate::fromMSecs(pick(-62135596800000, 253402300799999));
    const int torrents = static_cast<int>(pick(0, 6));
    for (int t = 0; t < torrents; ++t) {
        // Distinct for each t, for example 1 for t = 0 and 1ef0 for t = 1, padded to 40 digits.
        // Were two torrents to share a key, the reader would merge them and the round trip would
        // not compare equal.
        const QString hex = QString::number(static_cast<qulonglong>(t) * 7919 + 1, 16).rightJustified(40, '0');
        // The v2 key has 64 digits, the 40 of hex plus 24 zeros, and carries the matching v1 key
        // as its alias.
        TorrentIdentity identity = pick(0, 1) ? TorrentIdentity::make("v2:" + hex + QString(24, '0'), {"v1:" + hex})
                                              : TorrentIdentity::make("v1:" + hex, {});
        HistoryDocument::TorrentEntry entry{identity, {}, std::nullopt, std::nullopt};
        if (pick(0, 1))
            entry.name = QStringLiteral("Name ✓ %1").arg(t);
        if (pick(0, 1))
            entry.magnetURI = QStringLiteral("magnet:?xt=urn:btih:%1").arg(hex);
        const int files = static_cast<int>(pick(1, 5));
        for (int f = 0; f < files; ++f) {
            QString path;
            for (int i = 0, n = static_cast<int>(pick(1, 12)); i < n; ++i)
                path += alphabet[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(alphabet.size()) - 1))];
            // Random paths may have no normalized form. Those are skipped, so a torrent can end up
            // with fewer files than drawn, or none.
            const auto normalized = FileIdentity::normalizedOrNone(path);
            if (!normalized)
                continue;
            PlaybackRecord r{FileIdentity::make(*normalized, pick(0, INT64_MAX)), 0, std::nullopt,
                             HistoryDate::fromMSecs(pick(0, 4102444800000)), true, false, std::nullopt};
            // Starts at 1 because the reader treats a duration of 0 as absent, which would change
            // the document on the way back.
            if (pick(0, 1))
                r.durationMs = pick(1, HistoryLimits::maxMediaMs);
            // Bounded by the duration when there is one, as the reader would reset a larger
            // position to 0.
            r.positionMs = pick(0, r.durationMs.value_or(HistoryLimits::maxMediaMs));
            if (pick(0, 3) == 0) {
                r.isCompleted = true;
                // Required by the reader's rule for completed records; any other position would
                // not come back.
                r.positionMs = 0;
            }
            if (pick(0, 2) == 0)
                r.removedFromRecentsAt = HistoryDate::fromMSecs(pick(0, 4102444800000));
            // Two draws can give the same file. The later one replaces the earlier, so the
            // document holds no duplicates.
            entry.files.insert_or_assign(r.file, r);
        }
        // A torrent without records would be written but dropped on reading, so it is left out
        // here.
        if (!entry.files.empty())
            document.torrents.push_back(std::move(entry));
    }
    return document;
}

TEST(HistoryCodecRoundTrip, GeneratedDocuments)
{
    // One generator serves all 300 rounds, so the documents differ from round to round, and a
    // failing round can be reached again by running from the start.
    std::mt19937_64 random(20261213);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        HistoryDocument document = generated(random);
        const auto bytes = HistoryCodec::encode(document);
        ASSERT_TRUE(bytes);
        auto result = HistoryCodec::decode(*bytes);
        ASSERT_TRUE(std::holds_alternative<HistoryDocument>(result));
        HistoryDocument back = std::get<HistoryDocument>(result);
        // Generated documents obey the reader's rules, so a single discarded item means the writer
        // and reader disagree.
        EXPECT_EQ(back.discarded, 0);
        // The text lists torrents by id, while the generated document has them in the order they
        // were made. Sorting comes after encoding, so the encoder is still given the unsorted
        // order.
        std::stable_sort(document.torrents.begin(), document.torrents.end(), [](const auto& a, const auto& b) {
            return utf8Less(a.identity.canonical(), b.identity.canonical());
        });
        EXPECT_EQ(back, document);
        // Encoding what was read must give the same bytes, so loading and saving an unchanged
        // history leaves its text as it was.
        EXPECT_EQ(HistoryCodec::encode(back)->toStdString(), bytes->toStdString());
        // The text is exactly nlohmann's pretty form of its own content.
        EXPECT_EQ(json::parse(bytes->toStdString()).dump(2), bytes->toStdString());
    }
}

} // namespace
