#pragma once

// The values OpeningModel publishes besides the torrent itself: where the
// workflow stands (Phase), the sheet over the main window (Sheet), the
// failure alert (Failure), and the two short-lived toasts (ResumeNotice,
// HistoryWarning). Plain values with field-by-field equality; GUI thread for
// the texts (tr()).

#include "Core/TorrentContents.h"

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

namespace Opening {

class Phase {
public:
    enum class Kind { start, fetchingMetadata, metadataTimeout, noVideo, choosingFile, playing };

    static Phase start() { return Phase(Kind::start); }
    static Phase fetchingMetadata(QString name, std::int64_t peers)
    {
        Phase phase(Kind::fetchingMetadata);
        phase.m_name = std::move(name);
        phase.m_count = peers;
        return phase;
    }
    static Phase metadataTimeout(QString name)
    {
        Phase phase(Kind::metadataTimeout);
        phase.m_name = std::move(name);
        return phase;
    }
    static Phase noVideo(QString name, std::int64_t fileCount)
    {
        Phase phase(Kind::noVideo);
        phase.m_name = std::move(name);
        phase.m_count = fileCount;
        return phase;
    }
    static Phase choosingFile() { return Phase(Kind::choosingFile); }
    static Phase playing(TorrentEntry entry)
    {
        Phase phase(Kind::playing);
        phase.m_entry = std::move(entry);
        return phase;
    }

    Kind kind() const { return m_kind; }
    // fetchingMetadata, metadataTimeout, noVideo; empty otherwise.
    const QString& name() const { return m_name; }
    // fetchingMetadata's peers; 0 otherwise.
    std::int64_t peers() const { return m_kind == Kind::fetchingMetadata ? m_count : 0; }
    // noVideo's file count; 0 otherwise.
    std::int64_t fileCount() const { return m_kind == Kind::noVideo ? m_count : 0; }
    // playing's entry.
    const std::optional<TorrentEntry>& entry() const { return m_entry; }

    friend bool operator==(const Phase&, const Phase&) = default;

private:
    explicit Phase(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    QString m_name;
    std::int64_t m_count = 0;
    std::optional<TorrentEntry> m_entry;
};

enum class Sheet { magnet, disclosure };
QString rawValue(Sheet sheet); // "magnet", "disclosure"

class Failure {
public:
    enum class KindTag { invalidTorrent, playbackFailed, invalidMagnet };
    struct Kind {
        KindTag tag = KindTag::invalidMagnet;
        QString fileName; // invalidTorrent and playbackFailed
        static Kind invalidTorrent(QString fileName) { return {KindTag::invalidTorrent, std::move(fileName)}; }
        static Kind playbackFailed(QString fileName) { return {KindTag::playbackFailed, std::move(fileName)}; }
        static Kind invalidMagnet() { return {KindTag::invalidMagnet, {}}; }
        friend bool operator==(const Kind&, const Kind&) = default;
    };

    // A new failure with a fresh id, so the same kind raised twice shows twice.
    explicit Failure(Kind kind) : id(QUuid::createUuid()), kind(std::move(kind)) {}

    QString title() const;
    QString message() const;

    QUuid id;
    Kind kind;

    friend bool operator==(const Failure&, const Failure&) = default;
};

struct ResumeNotice {
    QUuid id;
    std::int64_t positionMs = 0;
    friend bool operator==(const ResumeNotice&, const ResumeNotice&) = default;
};

struct HistoryWarning {
    enum class Kind { notSaved, notRestored };
    QUuid id;
    Kind kind = Kind::notSaved;

    QString message() const;

    friend bool operator==(const HistoryWarning&, const HistoryWarning&) = default;
};

} // namespace Opening

Q_DECLARE_METATYPE(Opening::Phase)
