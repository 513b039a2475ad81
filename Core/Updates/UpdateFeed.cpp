/*
 * Decides whether a feed body yields an update item or an error code. verify unwraps the outer
 * JSON object, decodes its two Base64 fields, and hands the decoded bytes to signatureMatches;
 * only when that succeeds is the payload opened with the same JSON helper. The helpers answer an
 * empty optional for input they cannot accept, which verify turns into feedRefused. The serial and
 * build comparisons come last, so replayedFeed and noUpdate are reported only once the fields have
 * passed their checks. The stored serial and current build come in as arguments; nothing is
 * remembered between calls.
 */
#include "Core/Updates/UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <cmath>
#include <limits>
#include <memory>

namespace UpdateFeed {

namespace {

constexpr qsizetype keyBytes = 32;
constexpr qsizetype signatureBytes = 64;
constexpr std::int64_t maxBuild = 999'999'999;

// Decodes with errors reported: the default Base64 decoding skips characters it does not know, so
// altered text could still give bytes.
std::optional<QByteArray> strictBase64(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QByteArray text = value.toString().toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// A JSON number that holds a whole number exactly.
std::optional<std::int64_t> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound is 2^53; above it a double can no longer tell neighbouring whole numbers apart. It
    // also keeps the cast below in range. For example 3.5 fails the trunc comparison, while 3.0
    // gives 3.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9'007'199'254'740'992.0)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<QJsonObject> object(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Three dot-separated numbers of at most nine digits without leading zeros: "1.20.3" matches,
// "1.02.3" and "1.2" do not.
bool isVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(0|[1-9][0-9]{0,8})(\\.(0|[1-9][0-9]{0,8})){2}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

bool signatureMatches(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // The sizes are checked first because the lengths are passed on to OpenSSL together with raw
    // pointers.
    if (publicKey.size() != keyBytes || signature.size() != signatureBytes)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    static_cast<size_t>(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes the message itself; OpenSSL expects null here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 is verified in one call over the whole message. Only 1 means a match; a mismatch and
    // an internal error give other values, so testing for non-zero would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size()))
        == 1;
}

Result verify(const QByteArray& body, const QByteArray& publicKey, UpdateChannel channel, std::int64_t storedSerial,
              std::int64_t currentBuild)
{
    if (body.size() > maxBodyBytes)
        return UpdateErrorCode::feedRefused;
    const std::optional<QJsonObject> envelope = object(body);
    if (!envelope)
        return UpdateErrorCode::feedRefused;
    const std::optional<QByteArray> payload = strictBase64(envelope->value(QStringLiteral("signed")));
    const std::optional<QByteArray> signature = strictBase64(envelope->value(QStringLiteral("signature")));
    // The signature covers the decoded payload bytes, not their Base64 text, and the same bytes
    // are parsed below.
    if (!payload || !signature || !signatureMatches(*payload, *signature, publicKey))
        return UpdateErrorCode::feedRefused;

    // Signed by our key from here on; still checked field by field.
    const std::optional<QJsonObject> fields = object(*payload);
    if (!fields)
        return UpdateErrorCode::feedRefused;
    // A missing key gives an undefined value, which equals no string, so absent fields are refused
    // here too.
    if (fields->value(QStringLiteral("product")) != QJsonValue(product)
        || fields->value(QStringLiteral("channel")) != QJsonValue(rawValue(channel)))
        return UpdateErrorCode::feedRefused;
    const std::optional<std::int64_t> serial = integer(fields->value(QStringLiteral("serial")));
    const QJsonValue version = fields->value(QStringLiteral("version"));
    const std::optional<std::int64_t> build = integer(fields->value(QStringLiteral("build")));
    const QJsonValue archiveValue = fields->value(QStringLiteral("archive"));
    if (!serial || *serial < 0 || !version.isString() || !isVersion(version.toString()) || !build || *build < 1
        || *build > maxBuild || !archiveValue.isObject())
        return UpdateErrorCode::feedRefused;
    const QJsonObject archive = archiveValue.toObject();
    const QJsonValue url = archive.value(QStringLiteral("url"));
    const std::optional<std::int64_t> length = integer(archive.value(QStringLiteral("length")));
    const QJsonValue digest = archive.value(QStringLiteral("sha256"));
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    if (!url.isString() || !length || *length < 1 || *length > maxArchiveBytes || !digest.isString()
        || !hex64.match(digest.toString()).hasMatch())
        return UpdateErrorCode::feedRefused;
    // The archive address must pass the same channel rule as a feed address.
    const std::optional<QUrl> archiveURL = UpdateConfiguration::validFeed(url.toString(), channel);
    if (!archiveURL)
        return UpdateErrorCode::feedRefused;
    // An equal serial passes, so the same feed can be read again. With storedSerial 7 and
    // currentBuild 120, serial 6 gives replayedFeed whatever its build, serial 7 with build 120
    // gives noUpdate, and serial 7 with build 121 gives the item.
    if (*serial < storedSerial)
        return UpdateErrorCode::replayedFeed;
    if (*build <= currentBuild)
        return UpdateErrorCode::noUpdate;
    return UpdateFeedItem{*serial, version.toString(), *build,
                          UpdateArchive{*archiveURL, *length, QByteArray::fromHex(digest.toString().toLatin1())}};
}

} // namespace UpdateFeed
