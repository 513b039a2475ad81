/*
 * Judges bytes by decoding them to text and searching it for a marker of the expected format. A
 * byte-order mark commits the data to UTF-16, where a decoding error rejects it; without a mark,
 * invalid UTF-8 falls through to Latin-1, which accepts every byte. The markers are matched
 * case-sensitively, and nothing behind them is parsed.
 */
#include "Core/SubtitleValidator.h"

#include <QString>
#include <QStringDecoder>

#include <optional>

namespace {

// UTF-16 in the byte order of the mark at the start. Qt's decoder reports
// neither an odd byte count nor an unpaired surrogate, so both are checked
// here; either is a failed decode.
std::optional<QString> decodeUtf16(const QByteArray& data, bool bigEndian)
{
    const qsizetype size = data.size() - 2;
    if (size % 2 != 0)
        return std::nullopt;
    QString text;
    text.resize(size / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + 2;
    for (qsizetype i = 0; i < size / 2; ++i) {
        const unsigned first = bytes[2 * i];
        const unsigned second = bytes[2 * i + 1];
        // The bytes 41 00 after an FF FE mark give 0x0041, "A"; read as big-endian they would give
        // 0x4100.
        text[i] = QChar(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return std::nullopt;
            // Step over the low half of the pair, which the next turn would otherwise reject as
            // unpaired.
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}

std::optional<QString> decode(const QByteArray& data)
{
    if (data.startsWith("\xFF\xFE"))
        return decodeUtf16(data, false);
    if (data.startsWith("\xFE\xFF"))
        return decodeUtf16(data, true);
    // Stateless makes a sequence cut off at the end of the data an error instead of holding it for
    // a further call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(data);
}

bool isTrimmed(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

} // namespace

namespace SubtitleValidator {

bool isPlausible(const QByteArray& data, SubtitleFile::Format format)
{
    if (data.isEmpty())
        return false;
    const std::optional<QString> text = decode(data);
    if (!text)
        return false;
    switch (format) {
    case SubtitleFile::Format::srt:
        return text->contains(QStringLiteral("-->"));
    case SubtitleFile::Format::ass:
    case SubtitleFile::Format::ssa:
        return text->contains(QStringLiteral("[Script Info]")) || text->contains(QStringLiteral("[Events]"))
            || text->contains(QStringLiteral("Dialogue:"));
    case SubtitleFile::Format::vtt: {
        qsizetype start = 0;
        while (start < text->size() && isTrimmed(text->at(start)))
            ++start;
        return QStringView(*text).mid(start).startsWith(QStringLiteral("WEBVTT"));
    }
    }
    return false;
}

} // namespace SubtitleValidator
