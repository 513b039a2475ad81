// History identity: info-hash keys, path rules, JSON forms, finding a file
// again in a parsed torrent, and the "--resume-last" payload.
#include "Core/History/HistoryIdentity.h"
#include "Core/History/ResumeLastArgument.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/TorrentContents.h"
#include "contents_fixture.h"
#include "history_fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace history_fixtures;

namespace {

// 40 and 64 digits long, the lengths a v1 and a v2 key need. The value contains letters, so
// toUpper really changes it and the lowering row below has something to prove.
const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString hex64 = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Runs `body` and hands back the HistoryIdentityError it threw, or nothing when it returned
// normally. An empty result compares unequal to an expected error, so a missing throw fails the
// caller's EXPECT_EQ. Exceptions of another type pass through to the test framework.
std::optional<HistoryIdentityError> failure(const std::function<void()>& body)
{
    try {
        body();
    } catch (const HistoryIdentityError& error) {
        return error;
    }
    return std::nullopt;
}

// Rows with a malformed v1 hash carry a valid v2 hash beside it, except the base32 one. They prove
// that one bad hash refuses the whole pair instead of being dropped in favour of the good one.
TEST(TorrentIdentityFromInfoHashes, Table)
{
    struct Case {
        const char* name;
        std::optional<QString> v1;
        std::optional<QString> v2;
        std::optional<QString> canonical;  // none: invalidInfoHash
        std::vector<QString> aliases;
    };
    // Upper case is accepted here because fromInfoHashes lowers it, unlike a ready-made key: the
    // next test refuses a key with an upper-case digit.
    const QString upper40 = hex40.toUpper();
    const std::vector<Case> cases = {
        {"v1 upper case is lowered", upper40, std::nullopt, "v1:" + hex40, {}},
        {"both: v2 canonical, v1 alias", hex40, hex64, "v2:" + hex64, {"v1:" + hex40}},
        {"v2 only", std::nullopt, hex64, "v2:" + hex64, {}},
        {"v1 of 39 digits", hex40.left(39), hex64, std::nullopt, {}},
        {"v1 of 41 digits", hex40 + "0", hex64, std::nullopt, {}},
        {"v1 with g", "g" + hex40.mid(1), hex64, std::nullopt, {}},
        {"v1 with a space", " " + hex40.mid(1), hex64, std::nullopt, {}},
        {"v1 with a full-width digit", QString(QChar(0xFF11)) + hex40.mid(1), hex64, std::nullopt, {}},
        {"v2 of 63 digits", std::nullopt, hex64.left(63), std::nullopt, {}},
        {"base32 v1", QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::nullopt, std::nullopt, {}},
        {"no hash", std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoHashes hashes{c.v1, c.v2};
        // An empty canonical marks a row that must throw. The continue is needed, as the code
        // below dereferences that optional.
        if (!c.canonical) {
            const auto error = failure([&] { TorrentIdentity::fromInfoHashes(hashes); });
            // ASSERT, since the next line dereferences the error. A failure here ends the test, so
            // later rows are not run.
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, HistoryIdentityError::invalidInfoHash());
            continue;
        }
        const TorrentIdentity identity = TorrentIdentity::fromInfoHashes(hashes);
        EXPECT_EQ(identity.canonical(), *c.canonical);
        EXPECT_EQ(identity.aliases(), c.aliases);
    }
}

// Aliases are treated as a set: given as b, a, b they come out as a, b, sorted and without the
// duplicate, so two identities built from the same keys in another order compare equal.
TEST(TorrentIdentityValidating, AliasesSortedAndRefusals)
{
    const QString a = v1Key('a');
    const QString b = v1Key('b');
    EXPECT_EQ(torrent(v2Key('c'), {b, a, b}).aliases(), (std::vector<QString>{a, b}));

    // Pairs of canonical key and aliases. The upper-case row has 39 lower-case digits plus "A", 40
    // in total, so the case of one digit is its sole fault. In the "V1:" row the canonical key is
    // good and the alias prefix is wrong, which shows that aliases are checked as strictly as the
    // canonical key.
    const std::vector<std::pair<QString, std::vector<QString>>> refused = {
        {v2Key('c'), {v2Key('c')}},                      // canonical among the aliases
        {QStringLiteral("v3:") + QString(64, 'a'), {}},   // unknown version
        {QStringLiteral("v1:") + QString(39, 'a') + "A", {}},  // upper-case digit
        {QStringLiteral("v1:") + QString(41, 'a'), {}},   // wrong length
        {QStringLiteral("v2:") + QString(40, 'a'), {}},   // v2 with 40 digits
        {v2Key('c'), {QStringLiteral("V1:") + QString(40, 'a')}},
        {QString(), {}},
    };
    for (const auto& [canonical, aliases] : refused) {
        SCOPED_TRACE(canonical.toStdString());
        // The two ways in must agree on what is refused: validated returns an empty result, make
        // throws.
        EXPECT_FALSE(TorrentIdentity::validated(canonical, aliases));
        EXPECT_EQ(failure([&] { TorrentIdentity::make(canonical, aliases); }), HistoryIdentityError::invalidInfoHash());
    }
}

// Matching asks whether two identities share a key, in either role; equality compares the
// canonical key and the aliases as they stand. The hybrid holds v2:1… and v1:2…, so it matches a
// torrent known by just one of them, yet equals neither.
TEST(TorrentIdentityMatching, KeySetsNotEquality)
{
    const TorrentIdentity hybrid = torrent(v2Key('1'), {v1Key('2')});
    const TorrentIdentity byV1 = torrent(v1Key('2'));
    const TorrentIdentity byV2 = torrent(v2Key('1'));
    const TorrentIdentity other = torrent(v2Key('3'), {v1Key('4')});
    EXPECT_TRUE(hybrid.matches(byV1));
    EXPECT_TRUE(byV1.matches(hybrid));
    EXPECT_TRUE(hybrid.matches(byV2));
    EXPECT_FALSE(hybrid.matches(other));
    EXPECT_FALSE(hybrid == byV1);
    EXPECT_FALSE(hybrid == byV2);
    // Same key set, another canonical key: not equal.
    EXPECT_FALSE(torrent(v1Key('2'), {v1Key('5')}) == torrent(v1Key('5'), {v1Key('2')}));
}

TEST(FileIdentityPaths, Rules)
{
    // The same visible path in two Unicode forms: "e" followed by the combining accent U+0301, and
    // the single character U+00E9. Identities keep the composed form, so both spellings must lead
    // to one record.
    const QString decomposed = QStringLiteral("Cafe\u0301/e\u0301.mkv");
    const QString composed = QStringLiteral("Caf\u00e9/\u00e9.mkv");
    // 2048 × "é": 4096 UTF-8 bytes composed, 6144 decomposed.
    const QString longComposed = QString(2048, QChar(0x00E9));
    // Each "e" with its accent takes 1 + 2 = 3 bytes, so 2048 of them make 6144, over the 4096
    // limit. The row is accepted all the same, which holds only if the length is measured after
    // composition.
    QString longDecomposed;
    for (int i = 0; i < 2048; ++i)
        longDecomposed += QStringLiteral("e\u0301");
    struct Case {
        QString path;
        std::optional<QString> normalized;  // none: invalidPath
    };
    // The limit counts UTF-8 bytes, not characters: 4096 times "x" passes and 4097 fails, and
    // longComposed plus "x" fails at 4097 bytes although it has just 2049 characters. A component
    // is refused when it is empty or exactly "." or "..", so ".hidden" and "..." pass. A backslash
    // and a colon are ordinary characters here.
    const std::vector<Case> cases = {
        {"Season 1/Episode 1.mkv", "Season 1/Episode 1.mkv"},
        {"/movie.mkv", std::nullopt},
        {"movie.mkv/", std::nullopt},
        {"a//b.mkv", std::nullopt},
        {"a/./b.mkv", std::nullopt},
        {"a/../b.mkv", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {".hidden/a.mkv", ".hidden/a.mkv"},
        {".../a.mkv", ".../a.mkv"},
        {"back\\slash:colon", "back\\slash:colon"},
        {QString(4096, 'x'), QString(4096, 'x')},
        {QString(4097, 'x'), std::nullopt},
        {longDecomposed, longComposed},
        {longComposed + "x", std::nullopt},
        {QStringLiteral("a") + QChar(u'\0') + "b", std::nullopt},
        {decomposed, composed},
        {QStringLiteral("\U0001F600/x.mkv"), QStringLiteral("\U0001F600/x.mkv")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.left(40).toStdString());
        if (!c.normalized) {
            // The error carries the path as it was given, not a normalized form.
            EXPECT_EQ(failure([&] { FileIdentity::normalized(c.path); }), HistoryIdentityError::invalidPath(c.path));
            continue;
        }
        EXPECT_EQ(FileIdentity::normalized(c.path), *c.normalized);
    }
}

TEST(FileIdentityFromTorrentFile, PaddingLengthPath)
{
    // The three refused files differ in their fault: the padding flag with id 7, a length of -1,
    // and a path that starts with a slash. The error for padding names the file by its id.
    EXPECT_EQ(failure([] { FileIdentity::fromTorrentFile(TorrentFile{7, "x/.pad/1", 1, 0, true}); }),
              HistoryIdentityError::notPlayableFile(7));
    EXPECT_EQ(failure([] { FileIdentity::fromTorrentFile(TorrentFile{1, "a.mkv", -1, 0, false}); }),
              HistoryIdentityError::invalidLength());
    EXPECT_EQ(failure([] { FileIdentity::fromTorrentFile(TorrentFile{1, "/a.mkv", 5, 0, false}); }),
              HistoryIdentityError::invalidPath("/a.mkv"));
    // The torrent's decomposed name becomes the composed one in the identity, so a record is found
    // again whichever form the torrent uses.
    const FileIdentity identity = FileIdentity::fromTorrentFile(TorrentFile{1, "Cafe\u0301.mkv", 5, 0, false});
    EXPECT_EQ(identity.path(), QStringLiteral("Caf\u00e9.mkv"));
    EXPECT_EQ(identity.length(), 5);
}

TEST(IdentityJson, Table)
{
    using nlohmann::json;
    // Torrent identities.
    const std::string k1 = v1Key('a').toStdString();
    const std::string k2 = v1Key('b').toStdString();
    const std::string v2 = v2Key('c').toStdString();
    // Reading and writing are not symmetric: a missing "aliases" is read as none, but toJson
    // writes the empty array.
    const TorrentIdentity noAliases = TorrentIdentity::fromJson(json{{"canonical", v2}});
    EXPECT_TRUE(noAliases.aliases().empty());
    EXPECT_EQ(noAliases.toJson(), (json{{"canonical", v2}, {"aliases", json::array()}}));
    EXPECT_EQ(TorrentIdentity::fromJson(json{{"canonical", v2}, {"aliases", {k2, k1, k2}}}).aliases(),
              (std::vector<QString>{v1Key('a'), v1Key('b')}));
    // In order: no canonical key, a number as key, a key that is too short, the canonical key
    // repeated as an alias, aliases that are not an array, and a document that is not an object.
    // They share one error, so a caller cannot tell them apart by it.
    for (const json& bad : {json{{"aliases", json::array()}}, json{{"canonical", 5}}, json{{"canonical", "v1:00"}},
                            json{{"canonical", v2}, {"aliases", {v2}}}, json{{"canonical", v2}, {"aliases", "x"}},
                            json::array()}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(failure([&] { TorrentIdentity::fromJson(bad); }), HistoryIdentityError::invalidInfoHash());
    }
    // File identities.
    EXPECT_EQ(FileIdentity::fromJson(json{{"path", "Cafe\u0301.mkv"}, {"length", 12.0}}),
              file(QStringLiteral("Caf\u00e9.mkv"), 12));
    EXPECT_EQ(file("a/b.mkv", 3).toJson(), (json{{"path", "a/b.mkv"}, {"length", 3}}));
    // A negative length is reported before a bad path.
    EXPECT_EQ(failure([] { FileIdentity::fromJson(json{{"path", "/bad"}, {"length", -1}}); }),
              HistoryIdentityError::invalidLength());
    EXPECT_EQ(failure([] { FileIdentity::fromJson(json{{"path", "a//b"}, {"length", 1}}); }),
              HistoryIdentityError::invalidPath("a//b"));
    // A missing field, a length as text, a boolean and a fraction. 1.5 is refused where 12.0 was
    // accepted above: a floating-point number passes when it is whole. The test asks just for a
    // HistoryIdentityError, not for which one.
    for (const json& bad : {json{{"path", "a"}}, json{{"length", 1}}, json{{"path", "a"}, {"length", "1"}},
                            json{{"path", "a"}, {"length", true}}, json{{"path", "a"}, {"length", 1.5}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_TRUE(failure([&] { FileIdentity::fromJson(bad); }));
    }
}


TEST(TorrentModelExtensions, HistoryKeyAndEntryMatching)
{
    // File 1 is padding. Files 2 and 3 share a path and differ in length, so a lookup by path
    // alone could not tell them apart.
    const TorrentContents contents = contentsWith({{0, "T/Cafe\u0301.mkv", 100, 0, false},
                                                   {1, "T/.pad/3", 3, 0, true},
                                                   {2, "T/same.mkv", 100, 0, false},
                                                   {3, "T/same.mkv", 200, 0, false}});
    const HistoryKey first = historyKey(contents.metadata, 0);
    EXPECT_EQ(first.torrent.canonical(), QStringLiteral("v1:") + QString(40, 'a'));
    EXPECT_EQ(first.file, file(QStringLiteral("T/Caf\u00e9.mkv"), 100));
    // The ids run from 0 to 3, so -1 and 4 are the nearest values outside. An unknown id gives a
    // KestrinError, which failure() does not catch, hence the try block here.
    for (const std::int64_t bad : {std::int64_t(-1), std::int64_t(4)}) {
        try {
            historyKey(contents.metadata, bad);
            // Without this line a call that returns normally would pass unnoticed.
            ADD_FAILURE() << "index " << bad << " accepted";
        } catch (const KestrinError& error) {
            EXPECT_EQ(error, KestrinError::unknownFile(bad));
        }
    }
    EXPECT_EQ(failure([&] { historyKey(contents.metadata, 1); }), HistoryIdentityError::notPlayableFile(1));

    // The torrent stores the decomposed form; the identity the composed one.
    EXPECT_EQ(entryMatching(contents, file(QStringLiteral("T/Caf\u00e9.mkv"), 100))->id, 0);
    // The length decides between equal paths: 200 finds file 3, 100 finds file 2, and 300 finds
    // nothing, with no fallback to a file that has the right path.
    EXPECT_EQ(entryMatching(contents, file("T/same.mkv", 200))->id, 3);
    EXPECT_EQ(entryMatching(contents, file("T/same.mkv", 100))->id, 2);
    EXPECT_FALSE(entryMatching(contents, file("T/same.mkv", 300)));
    // Path and length both fit file 1, but padding is not offered as a match.
    EXPECT_FALSE(entryMatching(contents, file("T/.pad/3", 3)));

    // And the other way round: a composed torrent path, a decomposed query.
    const TorrentContents composed = contentsWith({{0, "T/Caf\u00e9.mkv", 100, 0, false}});
    EXPECT_EQ(entryMatching(composed, file(QStringLiteral("T/Cafe\u0301.mkv"), 100))->id, 0);
}

TEST(ResumeLastArgument, RoundTripAndForm)
{
    const HistoryKey original = key(torrent(v2Key('1'), {v1Key('2')}), QStringLiteral("Caf\u00e9/\U0001F600.mkv"), 42);
    const QString value = ResumeLastArgument::value(original);
    const QByteArray json = QByteArray::fromBase64(value.toLatin1());
    EXPECT_EQ(json.toStdString(),
              R"({"file":{"length":42,"path":"Café/😀.mkv"},"torrent":{"aliases":[")" + v1Key('2').toStdString()
                  + R"("],"canonical":")" + v2Key('1').toStdString() + R"("}})");
    EXPECT_EQ(ResumeLastArgument::argument(original), "--resume-last=" + value);
    // The comparison is by equality, not matches, so the aliases must survive the trip too.
    EXPECT_EQ(ResumeLastArgument::read(value), original);
}

TEST(ResumeLastArgument, Refusals)
{
    const auto b64 = [](const std::string& text) {
        return QString::fromLatin1(QByteArray::fromStdString(text).toBase64());
    };
    const std::string v1 = v1Key('a').toStdString();
    const std::string goodTorrent = R"("torrent":{"canonical":")" + v1 + R"("})";
    const std::string goodFile = R"("file":{"path":"a.mkv","length":1})";
    // The unaltered payload must be readable first, otherwise the refusals below would prove
    // nothing. It also shows that "aliases" may be left out.
    ASSERT_TRUE(ResumeLastArgument::read(b64("{" + goodTorrent + "," + goodFile + "}")));
    const QString valid = b64("{" + goodTorrent + "," + goodFile + "}");
    // The first rows damage the base64 text, the later ones its content. Decoding must be strict:
    // QByteArray::fromBase64 by default skips characters outside the alphabet, so spaces, a line
    // break or "*" would slip through. The appended "-" makes the URL row invalid even when the
    // text had no "+" or "/" to replace. The last row is well-formed JSON nested 600 arrays deep.
    const std::vector<QString> refused = {
        QString(),
        valid + " ",
        " " + valid,
        valid.left(valid.size() - 1),                 // padding cut
        QString(valid).insert(8, '\n'),
        QString(valid).replace(0, 1, "*"),
        valid + "====",
        QString(valid).replace('+', '-').replace('/', '_') + "-",  // URL alphabet
        b64("not json"),
        b64("[]"),
        b64("{" + goodTorrent + "}"),
        b64("{" + goodFile + "}"),
        b64(R"({"torrent":{"canonical":"v1:ABC"},)" + goodFile + "}"),
        b64("{" + goodTorrent + R"(,"file":{"path":"/a.mkv","length":1}})"),
        b64("{" + goodTorrent + R"(,"file":{"path":"a.mkv","length":-1}})"),
        b64("{" + goodTorrent + R"(,"file":{"path":"a.mkv"}})"),
        b64("{" + goodTorrent + R"(,"file":{"path":"a.mkv","length":"1"}})"),
        b64(std::string(600, '[') + std::string(600, ']')),
    };
    for (const QString& value : refused) {
        SCOPED_TRACE(value.left(60).toStdString());
        // Bad input gives an empty result; an exception escaping from read would fail the test.
        EXPECT_FALSE(ResumeLastArgument::read(value));
    }
}

// In UTF-16, U+1F600 starts with the unit D83D, which is below FF5E, so comparing QStrings
// directly gives the opposite order. In UTF-8 the first bytes are F0 and EF, which agrees with the
// code points.
TEST(Utf8Order, CodePointsNotUtf16Units)
{
    // U+FF5E sorts below U+1F600 by code point, above it by UTF-16 unit.
    EXPECT_TRUE(utf8Less(QStringLiteral("\uFF5E"), QStringLiteral("\U0001F600")));
    EXPECT_FALSE(utf8Less(QStringLiteral("\U0001F600"), QStringLiteral("\uFF5E")));
    EXPECT_TRUE(utf8Less("a", "b"));
    // A prefix sorts before the longer text, equal texts are not less than each other, and upper
    // case comes before lower case ("Z" is 5A, "a" is 61).
    EXPECT_TRUE(utf8Less("a", "ab"));
    EXPECT_FALSE(utf8Less("ab", "ab"));
    EXPECT_TRUE(utf8Less("Z", "a"));
}

} // namespace
