// The documents of the crash-safety test's raw writes: a numbered header,
// filler and a trailer that repeats the header, so a torn or mixed file is
// recognised.
#pragma once

#include "Core/History/HistoryIdentity.h"

#include <QByteArray>

#include <optional>

namespace crash_document {

inline HistoryKey key()
{
    return HistoryKey{TorrentIdentity::make(QStringLiteral("v1:") + QString(40, 'c'), {}),
                      FileIdentity::make(QStringLiteral("crash.mkv"), 1)};
}

inline QByteArray header(std::int64_t sequence, qsizetype size)
{
    return QByteArray("doc ") + QByteArray::number(sequence) + " " + QByteArray::number(size) + "\n";
}

// A document of exactly `size` bytes (size >= 128).
inline QByteArray make(std::int64_t sequence, qsizetype size)
{
    const QByteArray head = header(sequence, size);
    QByteArray data = head;
    data.append(QByteArray(size - 2 * head.size(), static_cast<char>('a' + sequence % 26)));
    data.append(head);
    return data;
}

// The sequence number of a complete document; none for anything else.
inline std::optional<std::int64_t> sequenceOf(const QByteArray& data)
{
    const qsizetype end = data.indexOf('\n');
    if (!data.startsWith("doc ") || end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = data.mid(4, end - 4).split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    bool ok1 = false;
    bool ok2 = false;
    const std::int64_t sequence = fields[0].toLongLong(&ok1);
    const qsizetype size = fields[1].toLongLong(&ok2);
    if (!ok1 || !ok2 || data != make(sequence, size))
        return std::nullopt;
    return sequence;
}

} // namespace crash_document
