/*
 * Decides whether updates can run, turning the information dictionary and the build facts into
 * either a validated configuration or a single reason for refusal. resolve drives it: it parses
 * the channel, checks that the build allows it, then passes the feed to validFeed and the key to
 * isCanonicalKey, stopping at the first failure. validFeed can also be called by itself for one
 * address. The functions work on their arguments and share only constant tables.
 */
#include "Core/Updates/UpdateConfiguration.h"

#include <QByteArray>
#include <QStringList>

#include <array>

namespace {

// Compared as whole strings with QUrl::host(), which gives an IPv6 address without its brackets,
// hence the bare ::1.
constexpr std::array<const char*, 3> loopbackHosts = {"127.0.0.1", "localhost", "::1"};
// Matched against the last label alone: printer.lan is refused, while a name with lan further left
// passes this test.
constexpr std::array<const char*, 9> reservedSuffixes = {"example", "invalid", "test", "localhost", "local",
                                                         "internal", "lan", "home", "corp"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& set, const QString& text)
{
    for (const char* item : set) {
        if (text == QLatin1String(item))
            return true;
    }
    return false;
}

// Dotted quads of the private, link-local, loopback and "this" networks.
// Only a host of exactly four decimal pieces is judged; names are never
// resolved.
bool isPrivateOrLoopbackAddress(const QString& host)
{
    const QStringList pieces = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::vector<qlonglong> numbers;
    for (const QString& piece : pieces) {
        bool ok = false;
        const qlonglong number = piece.toLongLong(&ok, 10);
        if (ok)
            numbers.push_back(number);
    }
    // Both counts matter: 1.2.3.4.example has four numbers but five pieces, and a.b.1.2 has four
    // pieces but two numbers. Both are names, not addresses.
    if (numbers.size() != 4 || pieces.size() != 4)
        return false;
    const qlonglong a = numbers[0];
    const qlonglong b = numbers[1];
    switch (a) {
    case 0:
    case 10:
    case 127:
        return true;
    case 169:
        return b == 254;
    case 172:
        return b >= 16 && b <= 31;
    case 192:
        return b == 168;
    default:
        return false;
    }
}

// An absent entry and one of the wrong JSON type both come back empty, which resolve reports as
// notProvisioned once the channel is allowed.
QString textEntry(const QJsonObject& info, const char* key)
{
    const QJsonValue value = info.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

bool isCanonicalKey(const QString& text)
{
    // toLatin1 replaces characters it can't represent, so the round trip catches text that was
    // altered on the way to bytes.
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text)
        return false;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return false;
    // Re-encoding leaves one accepted spelling per key: 32 bytes give 44 characters ending in a
    // single =.
    return decoded.decoded.toBase64() == ascii;
}

} // namespace

QString rawValue(UpdateChannel channel)
{
    switch (channel) {
    case UpdateChannel::off:
        return QStringLiteral("off");
    case UpdateChannel::test:
        return QStringLiteral("test");
    case UpdateChannel::production:
        break;
    }
    return QStringLiteral("production");
}

std::optional<UpdateChannel> updateChannel(const QString& text)
{
    // Searches through rawValue, so both directions share one spelling. Matching is exact and
    // case-sensitive: "Test" gives nullopt.
    for (UpdateChannel channel : {UpdateChannel::off, UpdateChannel::test, UpdateChannel::production}) {
        if (rawValue(channel) == text)
            return channel;
    }
    return std::nullopt;
}

QString UpdateUnavailable::description() const
{
    switch (m_kind) {
    case Kind::invalid:
        return QStringLiteral("invalid(\"%1\")").arg(m_what);
    case Kind::offInThisBuild:
        return QStringLiteral("offInThisBuild");
    case Kind::notAllowedInThisBuild:
        return QStringLiteral("notAllowedInThisBuild");
    case Kind::notProvisioned:
        break;
    }
    return QStringLiteral("notProvisioned");
}

std::optional<QUrl> UpdateConfiguration::validFeed(const QString& text, UpdateChannel channel)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // The scheme as written: QUrl lower-cases it.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // HTTPS in capitals is therefore refused, though QUrl itself would accept it.
    const QString scheme = colon < 0 ? QString() : text.left(colon);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return std::nullopt;

    if (channel == UpdateChannel::test)
        return contains(loopbackHosts, host) ? std::optional<QUrl>(url) : std::nullopt;
    if (channel != UpdateChannel::production)
        return std::nullopt;

    if (scheme != QLatin1String("https") || !host.contains(QLatin1Char('.'))
        || host.endsWith(QLatin1String("example.com")))
        return std::nullopt;
    // Empty parts are skipped so that a trailing dot can't hide the suffix: "printer.lan." still
    // yields lan.
    const QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.isEmpty() || contains(reservedSuffixes, labels.last()))
        return std::nullopt;
    // On the text as written: QUrl would have percent-encoded them.
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>')))
        return std::nullopt;
    if (isPrivateOrLoopbackAddress(host))
        return std::nullopt;
    return url;
}

UpdateConfiguration::Result UpdateConfiguration::resolve(const std::optional<QJsonObject>& info, BuildFacts facts)
{
    const QString unknownChannel = QStringLiteral("missing or unknown KestrinUpdateChannel");
    if (!info || info->isEmpty())
        return UpdateUnavailable::invalid(unknownChannel);
    const QJsonValue channelValue = info->value(QLatin1String(channelKey));
    if (!channelValue.isString())
        return UpdateUnavailable::invalid(unknownChannel);
    const std::optional<UpdateChannel> channel = updateChannel(channelValue.toString());
    if (!channel)
        return UpdateUnavailable::invalid(unknownChannel);

    const QString feed = textEntry(*info, feedURLKey);
    const QString key = textEntry(*info, publicKeyKey);
    // The channel rules come before the feed and key checks, so a build with updates off reports
    // offInThisBuild even when both entries are missing. UpdateController hides its command for
    // offInThisBuild and notAllowedInThisBuild, but not for notProvisioned or invalid.
    if (*channel == UpdateChannel::off)
        return UpdateUnavailable::offInThisBuild();
    if (*channel == UpdateChannel::test && !facts.isTestBuild)
        return UpdateUnavailable::notAllowedInThisBuild();
    if (*channel == UpdateChannel::production
        && (facts.isTestBuild || facts.excludesProduction || facts.excludesProductionAlso))
        return UpdateUnavailable::notAllowedInThisBuild();
    if (feed.isEmpty() || key.isEmpty())
        return UpdateUnavailable::notProvisioned();
    const std::optional<QUrl> url = validFeed(feed, *channel);
    if (!url)
        return UpdateUnavailable::invalid(QStringLiteral("feed URL"));
    if (!isCanonicalKey(key))
        return UpdateUnavailable::invalid(QStringLiteral("public key"));
    return UpdateConfiguration{*channel, *url, key};
}
