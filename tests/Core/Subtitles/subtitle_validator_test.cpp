/*
 * Checks which byte sequences pass as plausible srt, ass, ssa or vtt text. A table pairs hand-made
 * bytes with the expected verdict for a format, with utf16 supplying the wide encodings, and a
 * second test feeds patterned bytes that no format may accept.
 */
#include "Core/SubtitleValidator.h"

#include <gtest/gtest.h>

using Format = SubtitleFile::Format;

namespace {

QByteArray utf16(const QString& text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    // Iteration goes by UTF-16 code unit, so U+1F600 gives two units and four bytes, and a lone
    // surrogate comes out as it is. é becomes 00 E9 in big-endian order and E9 00 in
    // little-endian.
    for (QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

} // namespace

TEST(SubtitleValidator, ByteFixtures)
{
    const QString srt = QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nH\u00E9llo \U0001F600\n");
    struct Case {
        const char* what;
        QByteArray data;
        Format format;
        bool plausible;
    };
    // Broken UTF-16 is rejected with no second try, whereas bytes that are not UTF-8 still pass
    // when the ASCII marker is there. For srt and ssa the marker may follow other text, but WEBVTT
    // has to be the first thing after a BOM and white space.
    const Case cases[] = {
        {"empty vtt", QByteArray(), Format::vtt, false},
        {"empty srt", QByteArray(), Format::srt, false},
        {"srt", srt.toUtf8(), Format::srt, true},
        {"srt without arrow", QByteArray("1\n00:00:01,000 00:00:02,000\nhi\n"), Format::srt, false},
        {"srt in UTF-8 with BOM", "\xEF\xBB\xBF" + srt.toUtf8(), Format::srt, true},
        {"srt in UTF-16LE", utf16(srt, false), Format::srt, true},
        {"srt in UTF-16BE", utf16(srt, true), Format::srt, true},
        {"UTF-16 odd byte count", utf16(srt, false) + QByteArray("\0", 1), Format::srt, false},
        {"UTF-16 lone high surrogate", utf16(srt + QChar(0xD800), false), Format::srt, false},
        {"UTF-16 lone low surrogate", utf16(QChar(0xDC00) + srt, true), Format::srt, false},
        {"BOM only", QByteArray("\xFF\xFE"), Format::srt, false},
        {"Latin-1 srt", QByteArray("1\n00:00:01,000 --> 00:00:02,000\nd\xE9j\xE0 vu\n"), Format::srt, true},
        {"Latin-1 after a truncated UTF-8 sequence", QByteArray("00:01 --> 00:02 \xC3"), Format::srt, true},
        {"ass header", QByteArray("[Script Info]\nTitle: x\n"), Format::ass, true},
        {"ssa events", QByteArray("junk\n[Events]\n"), Format::ssa, true},
        {"ass dialogue", QByteArray("Dialogue: 0,0:00:01.00"), Format::ass, true},
        {"ass case matters", QByteArray("[script info]\ndialogue:"), Format::ass, false},
        {"ass as srt", QByteArray("[Script Info]"), Format::srt, false},
        {"vtt", QByteArray("WEBVTT\n\n00:01.000 --> 00:02.000\nhi\n"), Format::vtt, true},
        {"vtt after BOM and blank lines", QByteArray("\xEF\xBB\xBF\r\n\n  \tWEBVTT - x\n"), Format::vtt, true},
        {"vtt in UTF-16 after blank lines", utf16(QStringLiteral("\n\nWEBVTT\n"), false), Format::vtt, true},
        {"vtt later in the text", QByteArray("NOTE\nWEBVTT\n"), Format::vtt, false},
        {"vtt lower case", QByteArray("webvtt\n"), Format::vtt, false},
        {"vtt blank only", QByteArray(" \n\r\n"), Format::vtt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SubtitleValidator::isPlausible(c.data, c.format), c.plausible) << c.what;
}

TEST(SubtitleValidator, ArbitraryBytesGiveAnAnswer)
{
    QByteArray bytes;
    // 131 is odd, so 256 steps visit each byte value once, and 4096 bytes make 16 rounds.
    // Neighbours differ by 131, so the two equal hyphens of an srt arrow cannot occur.
    for (int i = 0; i < 4096; ++i)
        bytes.append(static_cast<char>((i * 131) & 0xFF));
    for (Format format : allSubtitleFormats) {
        EXPECT_FALSE(SubtitleValidator::isPlausible(bytes, format));
        // The two bytes in front switch the reading to big-endian UTF-16. The count stays even, so
        // the odd-length rule does not decide this case.
        EXPECT_FALSE(SubtitleValidator::isPlausible("\xFE\xFF" + bytes, format));
    }
}
