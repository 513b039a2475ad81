// Small builders shared by the history tests: keys, records, updates,
// dates and scratch folders.
#pragma once

#include "Core/History/HistoryDate.h"
#include "Core/History/HistoryDocument.h"
#include "Core/History/HistoryUpdate.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

namespace history_fixtures {

// "v1:" + 40 or "v2:" + 64 digits made of `digit`.
inline QString v1Key(char digit) { return QStringLiteral("v1:") + QString(40, QChar(digit)); }
inline QString v2Key(char digit) { return QStringLiteral("v2:") + QString(64, QChar(digit)); }

inline TorrentIdentity torrent(const QString& canonical, std::vector<QString> aliases = {})
{
    return TorrentIdentity::make(canonical, aliases);
}

inline FileIdentity file(const QString& path, std::int64_t length = 1000) { return FileIdentity::make(path, length); }

inline HistoryKey key(const TorrentIdentity& t, const QString& path, std::int64_t length = 1000)
{
    return HistoryKey{t, file(path, length)};
}

// Milliseconds after 2025-01-01T00:00:00Z.
inline QDateTime at(qint64 ms) { return HistoryDate::fromMSecs(1735689600000 + ms); }

inline HistoryUpdate progress(const HistoryKey& k, std::int64_t positionMs, qint64 when,
                              std::optional<std::int64_t> durationMs = std::nullopt, bool startsViewing = false)
{
    return HistoryUpdate{k, HistoryUpdate::Kind::progress(positionMs), durationMs, at(when), startsViewing};
}

inline HistoryUpdate completed(const HistoryKey& k, qint64 when, std::optional<std::int64_t> durationMs = std::nullopt)
{
    return HistoryUpdate{k, HistoryUpdate::Kind::completed(), durationMs, at(when), false};
}

inline PlaybackRecord record(const FileIdentity& f, std::int64_t positionMs, qint64 when,
                             std::optional<std::int64_t> durationMs = std::nullopt, bool isCompleted = false)
{
    return PlaybackRecord{f, positionMs, durationMs, at(when), true, isCompleted, std::nullopt};
}

// A fresh folder below $KESTRIN_TEST_TMP (or the system's temporary folder),
// removed with its contents at the end of the test.
inline std::unique_ptr<QTemporaryDir> scratch()
{
    QString base = QDir::tempPath();
    if (const char* env = std::getenv("KESTRIN_TEST_TMP"); env && *env)
        base = QString::fromLocal8Bit(env);
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/kestrin-history-XXXXXX"));
    return dir;
}

} // namespace history_fixtures
