// UpdateConfiguration::resolve: every rule in its order, as one table.

#include "Core/Platform/BuildInfo.h"
#include "Core/Updates/UpdateConfiguration.h"

#include <gtest/gtest.h>

#include <QJsonObject>

namespace {

using Facts = UpdateConfiguration::BuildFacts;

// The canonical Base64 of 32 bytes 0x01.
const QString goodKey = QByteArray(32, '\x01').toBase64();

// Builds the dictionary that resolve reads. An undefined value leaves its key out altogether,
// while a null, a number or an empty string is inserted as given, so a row can tell an absent
// entry from a wrong one.
QJsonObject info(const QJsonValue& channel, const QJsonValue& feed, const QJsonValue& key)
{
    QJsonObject object;
    if (!channel.isUndefined())
        object.insert(UpdateConfiguration::channelKey, channel);
    if (!feed.isUndefined())
        object.insert(UpdateConfiguration::feedURLKey, feed);
    if (!key.isUndefined())
        object.insert(UpdateConfiguration::publicKeyKey, key);
    return object;
}

// One row of the table. An empty info means there is no dictionary at all, which is a different
// input from an empty QJsonObject, though both must end in the same refusal.
struct Case {
    const char* name;
    std::optional<QJsonObject> info;
    Facts facts;
    std::optional<UpdateUnavailable> refused; // none: accepted
};

TEST(UpdateConfiguration, Resolve)
{
    // The flags are set by position. All defaults stand for the shipped program, the first flag
    // marks a test build, and the third, set only in the row "production excluded", makes the
    // production channel not allowed.
    const Facts shipped{};
    const Facts testBuild{true, false, false};
    // Must be Undefined and not a default QJsonValue, which is Null: info would insert a null
    // under the key instead of leaving it out.
    const QJsonValue none(QJsonValue::Undefined);
    const UpdateUnavailable unknown = UpdateUnavailable::invalid("missing or unknown KestrinUpdateChannel");
    const UpdateUnavailable badFeed = UpdateUnavailable::invalid("feed URL");
    // Keys of 31, 32 and 33 bytes all encode to 44 Base64 characters, because each needs 11 groups
    // of four. The length of the text cannot tell them apart, so the rows for 31 and 33 bytes need
    // a check on the decoded size.
    const UpdateUnavailable badKey = UpdateUnavailable::invalid("public key");
    // A null key stands for "use goodKey", so most production rows vary the feed alone. An empty
    // string or the number 5 is not null and reaches the dictionary unchanged. An explicit null
    // key cannot be tested through this helper.
    const auto production = [&](const char* feed, const QJsonValue& key = QJsonValue()) {
        return info("production", QString::fromUtf8(feed), key.isNull() ? QJsonValue(goodKey) : key);
    };
    QByteArray lastChanged = QByteArray(32, '\x01').toBase64();
    // The 32 bytes end in a group of two, 0x01 0x01, which encodes as "AQE=". Index 42 is that E,
    // value 4, whose two lowest bits are padding. F, value 5, changes only those bits, so a check
    // on the decoded length alone would accept the key.
    lastChanged[42] = lastChanged[42] == 'E' ? 'F' : 'E'; // same bytes decoded, other padding bits

    const std::vector<Case> cases = {
        {"no dictionary", std::nullopt, shipped, unknown},
        {"empty dictionary", QJsonObject(), shipped, unknown},
        {"no channel", info(none, "https://updates.kestrin.app/feed", goodKey), shipped, unknown},
        {"capital letter", info("Production", "https://updates.kestrin.app/feed", goodKey), shipped, unknown},
        {"leading space", info(" production", "https://updates.kestrin.app/feed", goodKey), shipped, unknown},
        {"channel as a number", info(1, "https://updates.kestrin.app/feed", goodKey), shipped, unknown},
        {"off, malformed feed, no key", info("off", "::::", none), shipped, UpdateUnavailable::offInThisBuild()},
        {"test in the shipped program", info("test", "http://localhost:8080/feed", goodKey), shipped,
         UpdateUnavailable::notAllowedInThisBuild()},
        {"test build, http on localhost with a port", info("test", "http://localhost:8080/feed", goodKey), testBuild,
         std::nullopt},
        {"test build, ::1", info("test", "http://[::1]:9/feed", goodKey), testBuild, std::nullopt},
        {"test build, 127.0.0.2", info("test", "http://127.0.0.2/feed", goodKey), testBuild, badFeed},
        {"test build, 0x7f.0.0.1 is 127.0.0.1", info("test", "http://0x7f.0.0.1/feed", goodKey), testBuild,
         std::nullopt},
        {"production in a test build", production("https://updates.kestrin.app/feed"), testBuild,
         UpdateUnavailable::notAllowedInThisBuild()},
        {"production excluded", production("https://updates.kestrin.app/feed"), Facts{false, false, true},
         UpdateUnavailable::notAllowedInThisBuild()},
        {"production, empty key", production("https://updates.kestrin.app/feed", ""), shipped,
         UpdateUnavailable::notProvisioned()},
        {"production, empty key and malformed feed", production("not a url", ""), shipped,
         UpdateUnavailable::notProvisioned()},
        {"production, key not text", production("https://updates.kestrin.app/feed", 5), shipped,
         UpdateUnavailable::notProvisioned()},
        {"production, good", production("https://updates.kestrin.app/feed"), shipped, std::nullopt},
        {"production over http", production("http://updates.kestrin.app/feed"), shipped, badFeed},
        {"scheme in capitals", production("HTTPS://updates.kestrin.app/feed"), shipped, badFeed},
        {"ftp", production("ftp://updates.kestrin.app/feed"), shipped, badFeed},
        {"user name", production("https://me@updates.kestrin.app/feed"), shipped, badFeed},
        {"password", production("https://me:pw@updates.kestrin.app/feed"), shipped, badFeed},
        {"fragment", production("https://updates.kestrin.app/feed#top"), shipped, badFeed},
        {"no dot", production("https://kestrin/feed"), shipped, badFeed},
        {"example.com", production("https://updates.example.com/feed"), shipped, badFeed},
        {"ends with example.com", production("https://myexample.com/feed"), shipped, badFeed},
        {"local", production("https://updates.kestrin.local/feed"), shipped, badFeed},
        {"lan", production("https://updates.lan/feed"), shipped, badFeed},
        {"corp", production("https://updates.kestrin.corp/feed"), shipped, badFeed},
        {"< in the path", production("https://updates.kestrin.app/<feed"), shipped, badFeed},
        {"> in the query", production("https://updates.kestrin.app/feed?a=>"), shipped, badFeed},
        {"10.1.2.3", production("https://10.1.2.3/feed"), shipped, badFeed},
        {"127.0.0.1", production("https://127.0.0.1/feed"), shipped, badFeed},
        {"0x7f.0.0.1", production("https://0x7f.0.0.1/feed"), shipped, badFeed},
        {"0.0.0.0", production("https://0.0.0.0/feed"), shipped, badFeed},
        {"169.254.0.9", production("https://169.254.0.9/feed"), shipped, badFeed},
        {"172.16.0.1", production("https://172.16.0.1/feed"), shipped, badFeed},
        {"172.31.9.9", production("https://172.31.9.9/feed"), shipped, badFeed},
        {"192.168.1.1", production("https://192.168.1.1/feed"), shipped, badFeed},
        {"172.15.0.1", production("https://172.15.0.1/feed"), shipped, std::nullopt},
        {"172.32.0.1", production("https://172.32.0.1/feed"), shipped, std::nullopt},
        {"192.169.0.1", production("https://192.169.0.1/feed"), shipped, std::nullopt},
        {"169.253.0.1", production("https://169.253.0.1/feed"), shipped, std::nullopt},
        {"key of 31 bytes", production("https://updates.kestrin.app/feed", QString(QByteArray(31, 1).toBase64())),
         shipped, badKey},
        {"key of 33 bytes", production("https://updates.kestrin.app/feed", QString(QByteArray(33, 1).toBase64())),
         shipped, badKey},
        {"key without padding", production("https://updates.kestrin.app/feed", goodKey.chopped(1)), shipped, badKey},
        {"key with a line break", production("https://updates.kestrin.app/feed", goodKey + "\n"), shipped, badKey},
        {"non-canonical key", production("https://updates.kestrin.app/feed", QString::fromLatin1(lastChanged)),
         shipped, badKey},
        {"feed and key both wrong", production("http://updates.kestrin.app/feed", "xx"), shipped, badFeed},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, since the assertions below do not mention it.
        SCOPED_TRACE(c.name);
        const UpdateConfiguration::Result result = UpdateConfiguration::resolve(c.info, c.facts);
        if (c.refused) {
            // The assertion leaves the test on a wrong alternative, so std::get on the next line
            // cannot throw. It also means that the rows after a failed one are not run.
            ASSERT_TRUE(std::holds_alternative<UpdateUnavailable>(result));
            EXPECT_EQ(std::get<UpdateUnavailable>(result).description().toStdString(),
                      c.refused->description().toStdString());
        } else {
            // The streamed text is evaluated only when the assertion fails, that is when the
            // result holds the refusal, so this std::get matches.
            ASSERT_TRUE(std::holds_alternative<UpdateConfiguration>(result))
                << std::get<UpdateUnavailable>(result).description().toStdString();
            // The key is handed on as the text from the dictionary, not as decoded bytes.
            // Dereferencing info is valid here because the one row without a dictionary expects a
            // refusal.
            EXPECT_EQ(std::get<UpdateConfiguration>(result).publicKey, c.info->value(UpdateConfiguration::publicKeyKey).toString());
        }
    }
}

TEST(UpdateConfiguration, HostAsParsed)
{
    // The test channel is needed here, because for production both http and a loopback address are
    // refused.
    const auto url = UpdateConfiguration::validFeed("http://0x7f.0.0.1:8080/feed", UpdateChannel::test);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), QStringLiteral("127.0.0.1"));
}

// Runs resolve on the dictionary of the running test program instead of a made-up one, so the
// outcome depends on how the build was configured. The facts are the defaults of a shipped
// program.
TEST(UpdateConfiguration, ThisBuildIsOff)
{
    // The build writes "KestrinUpdateChannel": "off" unless configured otherwise.
    const UpdateConfiguration::Result result = UpdateConfiguration::resolve(mainInfo(), {});
    ASSERT_TRUE(std::holds_alternative<UpdateUnavailable>(result));
    EXPECT_EQ(std::get<UpdateUnavailable>(result), UpdateUnavailable::offInThisBuild());
}

} // namespace
