/*
 * Carries a history key through a command line as Base64 text around a JSON object. value() and
 * argument() build the text; read() undoes value() in stages (strict Base64, an object with both
 * members, two identities that parse) and returns none at the first stage that fails.
 */
#include "Core/History/ResumeLastArgument.h"

#include "Core/History/HistoryCodec.h"

#include <QByteArray>

namespace {

bool isBase64Character(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Standard Base64 with padding, nothing else; none for anything else.
std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    // Padded Base64 comes in groups of four, so "QQ==" passes and "QQ" does not. Empty text passes
    // and decodes to no bytes.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (text.endsWith(QLatin1String("==")))
        padding = 2;
    else if (text.endsWith(u'='))
        padding = 1;
    // Only the one or two trailing "=" are exempt from the alphabet test, so "Q===" fails at its
    // second character.
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text[i].unicode()))
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

namespace ResumeLastArgument {

QString value(const HistoryKey& key)
{
    const nlohmann::json payload{{"torrent", key.torrent.toJson()}, {"file", key.file.toJson()}};
    const std::string text = payload.dump();
    return QString::fromLatin1(QByteArray(text.data(), static_cast<qsizetype>(text.size())).toBase64());
}

QString argument(const HistoryKey& key)
{
    return QLatin1String(option) + u'=' + value(key);
}

std::optional<HistoryKey> read(const QString& text)
{
    const auto bytes = decodeStrictBase64(text);
    if (!bytes)
        return std::nullopt;
    const auto payload = HistoryCodec::parseJson(*bytes);
    if (!payload || !payload->is_object())
        return std::nullopt;
    const auto torrent = payload->find("torrent");
    const auto file = payload->find("file");
    if (torrent == payload->end() || file == payload->end())
        return std::nullopt;
    // An exception from either identity becomes none, so callers have a single failure result to
    // handle.
    try {
        return HistoryKey{TorrentIdentity::fromJson(*torrent), FileIdentity::fromJson(*file)};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace ResumeLastArgument
