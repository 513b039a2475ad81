// Magnet link validation.
//
// The rule written down here: the query (and fragment) of a magnet link must
// be valid RFC 3986 text: unreserved, sub-delims, ":", "@", "/", "?" and
// well-formed "%" HEXDIG HEXDIG only; anything else ("|", "[", "\"", a lone
// "%", ...) rejects the link. The one allowance is non-ASCII characters, which
// stand raw in real links' display names: they are accepted and read as
// UTF-8. Percent-decoded bytes that are not UTF-8 make that value absent.
#include "Core/TorrentInput.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Info-hashes come back in lower case, so these constants serve both as input and as the expected
// value. kHex64 extends the 40 digits by 24.
const QString kHex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kHex64 = kHex40 + QStringLiteral("89abcdef0123456789abcdef");
const QString kBase32 = QStringLiteral("mfrgg2lomfrgg2lomfrgg2lomfrgg2lo");  // 32 chars

// One row of the accepting table. An absent displayName stands for a missing dn as well as for one
// that is empty, blank or not decodable.
struct Accepted {
    const char* what;
    QString input;
    QString infoHash;
    std::optional<QString> displayName;
    QString uri;  // empty: the trimmed input
};

class MagnetAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(MagnetAccepted, GivesTheLinkFields) {
    const Accepted& c = GetParam();
    auto link = MagnetLink::parse(c.input);
    // The assertion stops the test on a refused link, as the lines below dereference the optional.
    ASSERT_TRUE(link.has_value()) << c.what;
    EXPECT_EQ(link->infoHash, c.infoHash) << c.what;
    EXPECT_EQ(link->displayName, c.displayName) << c.what;
    // Comparing with the trimmed input shows that parsing leaves the link's own spelling alone: an
    // upper-case hash stays upper case in uri while infoHash is lowered.
    EXPECT_EQ(link->uri, c.uri.isEmpty() ? c.input.trimmed() : c.uri) << c.what;
}

// Parameters are split before they are decoded, so %26 gives a literal & inside the name. The
// first usable xt wins: 39 digits are passed over, and the next one, the last 40 digits of kHex64,
// is taken. For dn the first one wins even when empty. The 1220 in front of a btmh value is
// required but left out of infoHash. Trimming the decoded name takes spaces but leaves a line
// break.
INSTANTIATE_TEST_SUITE_P(
    Table, MagnetAccepted,
    ::testing::Values(
        Accepted{"v1 hex", "magnet:?xt=urn:btih:" + kHex40, kHex40, std::nullopt, {}},
        Accepted{"v1 hex in upper case, surrounded by white space and a line break",
                 " \t magnet:?xt=urn:btih:" + kHex40.toUpper() + " \n", kHex40, std::nullopt,
                 "magnet:?xt=urn:btih:" + kHex40.toUpper()},
        Accepted{"v1 base-32 in upper case", "magnet:?xt=urn:btih:" + kBase32.toUpper(), kBase32,
                 std::nullopt, {}},
        Accepted{"v2 multihash", "magnet:?xt=urn:btmh:1220" + kHex64, kHex64, std::nullopt, {}},
        Accepted{"scheme and parameter names in mixed case",
                 "MaGnEt:?XT=URN:BTIH:" + kHex40 + "&DN=Film", kHex40, QStringLiteral("Film"), {}},
        Accepted{"numbered xt", "magnet:?xt.1=urn:btih:" + kHex40, kHex40, std::nullopt, {}},
        Accepted{"no question mark", "magnet:xt=urn:btih:" + kHex40, kHex40, std::nullopt, {}},
        Accepted{"two question marks", "magnet:??xt=urn:btih:" + kHex40, kHex40, std::nullopt, {}},
        Accepted{"bad xt, then a good one",
                 "magnet:?xt=urn:btih:" + kHex40.left(39) + "&xt=urn:btih:" + kHex64.right(40),
                 kHex64.right(40), std::nullopt, {}},
        Accepted{"xt without value is skipped", "magnet:?xt&xt=urn:btih:" + kHex40, kHex40,
                 std::nullopt, {}},
        Accepted{"dn with plus between words", "magnet:?xt=urn:btih:" + kHex40 + "&dn=Big+Buck+Bunny",
                 kHex40, QStringLiteral("Big Buck Bunny"), {}},
        Accepted{"dn percent-decoded and trimmed",
                 "magnet:?xt=urn:btih:" + kHex40 + "&dn=%20%20A%26B%20", kHex40, QStringLiteral("A&B"), {}},
        Accepted{"dn of encoded spaces only", "magnet:?xt=urn:btih:" + kHex40 + "&dn=%20%20", kHex40,
                 std::nullopt, {}},
        Accepted{"empty dn wins over a later dn",
                 "magnet:?dn=&xt=urn:btih:" + kHex40 + "&dn=Second", kHex40, std::nullopt, {}},
        Accepted{"dn without '='", "magnet:?dn&xt=urn:btih:" + kHex40 + "&dn=Second", kHex40,
                 std::nullopt, {}},
        Accepted{"dn keeps a trailing encoded line break",
                 "magnet:?xt=urn:btih:" + kHex40 + "&dn=a%0A", kHex40, QStringLiteral("a\n"), {}},
        Accepted{"raw non-ASCII in dn is read as UTF-8",
                 "magnet:?xt=urn:btih:" + kHex40 + QString::fromUtf8("&dn=Фильм+été"), kHex40,
                 QString::fromUtf8("Фильм été"), {}},
        Accepted{"percent-encoded UTF-8 in dn",
                 "magnet:?xt=urn:btih:" + kHex40 + "&dn=%C3%A9t%C3%A9", kHex40,
                 QString::fromUtf8("été"), {}},
        Accepted{"percent-encoded Latin-1 in dn gives no display name",
                 "magnet:?xt=urn:btih:" + kHex40 + "&dn=%E9t%E9", kHex40, std::nullopt, {}},
        Accepted{"spaces inside become %20 in the uri",
                 "magnet:?xt=urn:btih:" + kHex40 + "&dn=a b", kHex40, QStringLiteral("a b"),
                 "magnet:?xt=urn:btih:" + kHex40 + "&dn=a%20b"},
        Accepted{"trackers and fragment stay in the uri",
                 "magnet:?xt=urn:btih:" + kHex40 + "&tr=udp%3A%2F%2Ft.example%3A80&tr=http://x/a?b#frag",
                 kHex40, std::nullopt, {}}));

struct Rejected {
    const char* what;
    QString input;
};

class MagnetRejected : public ::testing::TestWithParam<Rejected> {};

// A refusal carries no reason, so the row's own text is the sole hint at which rule it was meant
// to break.
TEST_P(MagnetRejected, GivesNothing) {
    EXPECT_FALSE(MagnetLink::parse(GetParam().input).has_value()) << GetParam().what;
}

// Rows from the lone percent to the second '#' carry a valid xt, so a bad character in another
// parameter or the fragment is enough to refuse the whole link. Lengths are exact: 39 and 41 hex
// digits both fail, and a base-32 hash of the right length fails on 0, 1, 8 or 9. A fragment is
// not searched for parameters, so an xt behind # does not count. A raw line break inside is
// refused, while one at the ends is trimmed.
INSTANTIATE_TEST_SUITE_P(
    Table, MagnetRejected,
    ::testing::Values(
        Rejected{"empty", ""},
        Rejected{"white space only", " \n "},
        Rejected{"http URL", "http://example.com/?xt=urn:btih:" + kHex40},
        Rejected{"scheme only", "magnet:"},
        Rejected{"scheme not at the front", "xmagnet:?xt=urn:btih:" + kHex40},
        Rejected{"39 hex digits", "magnet:?xt=urn:btih:" + kHex40.left(39)},
        Rejected{"41 hex digits", "magnet:?xt=urn:btih:" + kHex40 + "0"},
        Rejected{"40 characters not hex", "magnet:?xt=urn:btih:" + kHex40.left(39) + "g"},
        Rejected{"base-32 with 0", "magnet:?xt=urn:btih:" + kBase32.left(31) + "0"},
        Rejected{"base-32 with 1", "magnet:?xt=urn:btih:" + kBase32.left(31) + "1"},
        Rejected{"base-32 with 8", "magnet:?xt=urn:btih:" + kBase32.left(31) + "8"},
        Rejected{"base-32 with 9", "magnet:?xt=urn:btih:" + kBase32.left(31) + "9"},
        Rejected{"multihash of another type", "magnet:?xt=urn:btmh:1114" + kHex64},
        Rejected{"multihash with 63 digits", "magnet:?xt=urn:btmh:1220" + kHex64.left(63)},
        Rejected{"no xt", "magnet:?dn=Film"},
        Rejected{"xt of another namespace", "magnet:?xt=urn:sha1:" + kHex40},
        Rejected{"lone percent", "magnet:?xt=urn:btih:" + kHex40 + "&dn=100%"},
        Rejected{"percent with one digit", "magnet:?xt=urn:btih:" + kHex40 + "&dn=%4"},
        Rejected{"percent with non-hex", "magnet:?xt=urn:btih:" + kHex40 + "&dn=%zz"},
        Rejected{"vertical bar", "magnet:?xt=urn:btih:" + kHex40 + "&tr=a|b"},
        Rejected{"square bracket", "magnet:?xt=urn:btih:" + kHex40 + "&x.pe=[::1]:6881"},
        Rejected{"double quote", "magnet:?xt=urn:btih:" + kHex40 + "&dn=\"x\""},
        Rejected{"raw line break inside", "magnet:?xt=urn:btih:" + kHex40 + "&dn=a\nb"},
        Rejected{"second '#'", "magnet:?xt=urn:btih:" + kHex40 + "#a#b"},
        Rejected{"hash only in the fragment", "magnet:?dn=x#xt=urn:btih:" + kHex40}));

// The size limit counts UTF-8 bytes after trimming.
TEST(MagnetLinkLimit, AcceptsExactly65536BytesAndRejectsOneMore) {
    // head is 64 characters: 20 up to the hash, 40 hex digits and 4 for "&dn=". They are ASCII, so
    // characters and bytes agree, and 65536 - 64 leaves 65472 letters of filling.
    const QString head = "magnet:?xt=urn:btih:" + kHex40 + "&dn=";
    const QString exact = head + QString(MagnetLink::maxBytes - head.size(), u'a');
    // The literal pins maxBytes; changing that constant alone makes this assertion fail.
    ASSERT_EQ(exact.toUtf8().size(), 65536);
    // Three white-space characters on top of the full size do no harm, because trimming comes
    // before measuring.
    EXPECT_TRUE(MagnetLink::parse("  " + exact + "\n").has_value());
    EXPECT_FALSE(MagnetLink::parse(exact + "a").has_value());

    // A two-byte character makes the same character count one byte too long.
    const QString wide = head + QString(MagnetLink::maxBytes - head.size() - 1, u'a') + QString::fromUtf8("é");
    // There are 65536 characters, of which the last takes two bytes, hence 65537 bytes.
    EXPECT_EQ(wide.toUtf8().size(), 65537);
    EXPECT_FALSE(MagnetLink::parse(wide).has_value());
}

// The file scheme alone decides: neither the extension nor a trailing slash matters, and the test
// creates none of these paths. The URL is handed back unchanged.
TEST(TorrentInputFromUrl, FileUrlsAreFilesWhateverTheirName) {
    for (const char* path : {"/tmp/a.torrent", "/tmp/film.mkv", "/tmp/no-extension", "/tmp/dir/"}) {
        const QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path));
        auto input = TorrentInput::fromUrl(url);
        ASSERT_TRUE(input.has_value()) << path;
        EXPECT_TRUE(input->isTorrentFile()) << path;
        EXPECT_EQ(input->fileUrl(), url);
    }
}

TEST(TorrentInputFromUrl, OtherUrlsAreMagnetLinksOrNothing) {
    const QUrl magnet(QStringLiteral("magnet:?xt=urn:btih:") + kHex40 + QStringLiteral("&dn=Big+Film"));
    auto input = TorrentInput::fromUrl(magnet);
    ASSERT_TRUE(input.has_value());
    // This has to hold before magnetLink is read below.
    ASSERT_TRUE(input->isMagnet());
    EXPECT_EQ(input->magnetLink().infoHash, kHex40);
    EXPECT_EQ(input->magnetLink().displayName, QStringLiteral("Big Film"));
    // The route over QUrl and the direct parse of its text must give equal values, so a link means
    // the same whether it arrives as a URL or as a string.
    EXPECT_EQ(*input, TorrentInput::magnet(*MagnetLink::parse(magnet.toString())));

    // Non-ASCII in a URL comes back percent-encoded and decodes to the same name.
    auto unicode = TorrentInput::fromUrl(QUrl("magnet:?xt=urn:btih:" + kHex40 + QString::fromUtf8("&dn=été")));
    ASSERT_TRUE(unicode.has_value());
    EXPECT_EQ(unicode->magnetLink().displayName, QString::fromUtf8("été"));

    // The .torrent ending does not rescue a web URL, a magnet URL still needs an xt, and an empty
    // URL is answered with nothing.
    EXPECT_FALSE(TorrentInput::fromUrl(QUrl("https://example.com/a.torrent")).has_value());
    EXPECT_FALSE(TorrentInput::fromUrl(QUrl("magnet:?dn=nothing")).has_value());
    EXPECT_FALSE(TorrentInput::fromUrl(QUrl()).has_value());
}

}  // namespace
