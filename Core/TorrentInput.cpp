#include "Core/TorrentInput.h"

#include "Storage/posix_io.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace {

struct QueryItem {
    QString name;
    std::optional<QString> value;
};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// RFC 3986: unreserved / sub-delims / ":" / "@" / "/" / "?" may stand raw in
// a query or fragment; "%" only as the start of pct-encoded (checked apart).
bool isQueryChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                      // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?':
        return true;
    default:
        return c >= 0x80;  // non-ASCII (already valid UTF-8), as RFC 3987 allows
    }
}

// Checks one query or fragment component; false when it is not valid.
bool validComponent(const QByteArray& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!isQueryChar(c)) {
            return false;
        }
    }
    return true;
}

// Percent-decodes an already validated component; nothing when the decoded
// bytes are not UTF-8.
std::optional<QString> percentDecoded(const QByteArray& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            bytes.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    QString decoded = QString::fromUtf8(bytes);
    // Decoding that was not lossless means the bytes were not UTF-8.
    if (decoded.toUtf8() != bytes) return std::nullopt;
    return decoded;
}

// Splits "magnet:?<rest>" into query items the way a URL-components parser
// does; nothing when the text is not a valid URL.
std::optional<std::vector<QueryItem>> queryItems(const QByteArray& rest) {
    const qsizetype hash = rest.indexOf('#');
    const QByteArray query = hash < 0 ? rest : rest.left(hash);
    if (hash >= 0 && !validComponent(rest.mid(hash + 1))) return std::nullopt;
    if (!validComponent(query)) return std::nullopt;

    std::vector<QueryItem> items;
    if (query.isEmpty()) return items;
    for (const QByteArray& part : query.split('&')) {
        QueryItem item;
        const qsizetype eq = part.indexOf('=');
        auto name = percentDecoded(eq < 0 ? part : part.left(eq));
        item.name = name.value_or(QString());
        if (eq >= 0) item.value = percentDecoded(part.mid(eq + 1));
        if (!name) item.value.reset();
        items.push_back(std::move(item));
    }
    return items;
}

bool allChars(QStringView text, bool (*accept)(QChar)) {
    for (QChar c : text) {
        if (!accept(c)) return false;
    }
    return true;
}

bool isLowerHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

bool isBase32(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'2' && c <= u'7');
}

std::optional<QString> infoHashOf(const QString& xtValue) {
    const QString value = xtValue.toLower();
    if (value.startsWith(u"urn:btih:")) {
        const QStringView rest = QStringView(value).mid(9);
        if ((rest.size() == 40 && allChars(rest, isLowerHex)) ||
            (rest.size() == 32 && allChars(rest, isBase32))) {
            return rest.toString();
        }
    } else if (value.startsWith(u"urn:btmh:1220")) {
        const QStringView rest = QStringView(value).mid(13);
        if (rest.size() == 64 && allChars(rest, isLowerHex)) return rest.toString();
    }
    return std::nullopt;
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
           c == QChar(0x2028) || c == QChar(0x2029);
}

// Trims white space but not line breaks from both ends.
QString trimmedSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c.isSpace() && !isLineBreak(c); };
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

std::optional<MagnetLink> MagnetLink::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    const QByteArray utf8 = trimmed.toUtf8();
    // The scheme in any case; compared on bytes, so the 7 bytes dropped below
    // are exactly the scheme.
    if (utf8.left(7).toLower() != "magnet:") return std::nullopt;
    if (utf8.size() > maxBytes) return std::nullopt;

    // Drop the scheme (7 ASCII bytes) and every "?" in front of the query.
    QByteArray rest = utf8.mid(7);
    qsizetype questionMarks = 0;
    while (questionMarks < rest.size() && rest[questionMarks] == '?') ++questionMarks;
    rest = rest.mid(questionMarks).replace(" ", "%20");
    const auto items = queryItems(rest);
    if (!items) return std::nullopt;

    std::optional<QString> infoHash;
    for (const QueryItem& item : *items) {
        if (!item.name.toLower().startsWith(u"xt") || !item.value) continue;
        infoHash = infoHashOf(*item.value);
        if (infoHash) break;
    }
    if (!infoHash) return std::nullopt;

    std::optional<QString> displayName;
    for (const QueryItem& item : *items) {
        if (item.name.toLower() != u"dn") continue;
        if (item.value) {
            QString name = trimmedSpaces(QString(*item.value).replace(u'+', u' '));
            if (!name.isEmpty()) displayName = std::move(name);
        }
        break;
    }

    MagnetLink link;
    link.uri = QString(trimmed).replace(u' ', QStringLiteral("%20"));
    link.displayName = std::move(displayName);
    link.infoHash = std::move(*infoHash);
    return link;
}

std::optional<TorrentInput> TorrentInput::fromUrl(const QUrl& url) {
    if (url.isLocalFile()) return torrentFile(url);
    auto link = MagnetLink::parse(url.toString(QUrl::FullyEncoded));
    if (!link) return std::nullopt;
    return magnet(std::move(*link));
}

namespace {

// Closes the descriptor on every path; a failed close is ignored.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

TorrentFileReader::Result TorrentFileReader::read(const QUrl& url, std::int64_t maxBytes) {
    if (maxBytes < 0 || maxBytes == std::numeric_limits<std::int64_t>::max()) return Failure::unreadable;
    if (!url.isLocalFile()) return Failure::unreadable;
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    if (path.isEmpty()) return Failure::unreadable;

    struct stat info {};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return Failure::unreadable;
    if (info.st_size > maxBytes) return Failure::tooLarge;

    // Non-blocking open: the path may have been swapped for a FIFO since the
    // check above; the descriptor is checked again before reading.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Failure::unreadable;
    FileCloser closer{fd};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return Failure::unreadable;
    if (info.st_size > maxBytes) return Failure::tooLarge;

    // Read up to maxBytes + 1 bytes; the extra byte reveals a file that grew.
    const std::int64_t wanted = maxBytes + 1;
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(std::min<std::int64_t>(wanted, info.st_size + 1)));
    std::int64_t total = 0;
    char buffer[64 * 1024];
    while (total < wanted) {
        const auto chunk = static_cast<size_t>(std::min<std::int64_t>(sizeof buffer, wanted - total));
        const std::int64_t got = kestrin::readFully(fd, buffer, chunk);
        if (got < 0) return Failure::unreadable;
        if (got == 0) break;
        bytes.append(buffer, got);
        total += got;
    }
    if (total == 0) return Failure::unreadable;
    if (total > maxBytes) return Failure::tooLarge;
    return bytes;
}
