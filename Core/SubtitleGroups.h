#pragma once

// SubtitleGroups: the subtitle files of a torrent arranged for the subtitle
// picker: the files that belong to the playing video in "For This Video" at
// the top, the others in one section per folder ("Torrent" for the top
// level), a search filter, the preselected file and the sections that start
// expanded. Immutable values, safe to hand between threads.

#include "Core/SubtitleFile.h"
#include "Core/TorrentContents.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class SubtitleSectionID {
public:
    enum class Kind { forThisVideo, folder };

    static SubtitleSectionID forThisVideo() { return SubtitleSectionID(Kind::forThisVideo, {}); }
    // `key`: a folder group key of the file tree; empty for the top level.
    static SubtitleSectionID folder(QString key) { return SubtitleSectionID(Kind::folder, std::move(key)); }

    Kind kind() const { return m_kind; }
    const QString& key() const { return m_key; } // empty for forThisVideo

    friend bool operator==(const SubtitleSectionID&, const SubtitleSectionID&) = default;

private:
    SubtitleSectionID(Kind kind, QString key) : m_kind(kind), m_key(std::move(key)) {}
    Kind m_kind;
    QString m_key;
};

size_t qHash(const SubtitleSectionID& id, size_t seed = 0) noexcept;

struct SubtitleSection {
    SubtitleSectionID id = SubtitleSectionID::forThisVideo();
    QString title;
    std::vector<SubtitleFile> files; // display order

    friend bool operator==(const SubtitleSection&, const SubtitleSection&) = default;
};

// A season and episode number read from a name ("S01E02" or "1x02").
struct EpisodeToken {
    int season = 0;
    int episode = 0;

    // The two patterns, tried in order; group 1 is the season, 2 the episode.
    static const std::array<QRegularExpression, 2>& patterns();
    // The token of the first pattern that matches `name`, if any.
    static std::optional<EpisodeToken> read(const QString& name);

    friend bool operator==(const EpisodeToken&, const EpisodeToken&) = default;
};

class SubtitleGroups {
public:
    struct Match;

    std::vector<SubtitleSection> sections; // "For This Video" first when present
    bool showsHeaders = false;             // two or more sections
    QHash<std::int64_t, QString> folderTitles;  // file index -> its folder section's title
    QSet<SubtitleSectionID> matchFolders;  // folders that gave files to "For This Video"

    SubtitleGroups() = default;
    // Every file occurs once among the sections; indexes must be unique.
    SubtitleGroups(const std::vector<SubtitleFile>& files, const std::optional<TorrentEntry>& video);

    // The same, on the shared pool; resumes on the caller's thread.
    static QCoro::Task<SubtitleGroups> build(std::vector<SubtitleFile> files, std::optional<TorrentEntry> video);

    // Whether `file` belongs to `video`: named after its stem, or carrying
    // the same episode token.
    static bool belongs(const TorrentEntry& file, const TorrentEntry& video);

    std::int64_t rowCount() const;
    std::vector<SubtitleFile> allFiles() const;
    std::optional<SubtitleSection> forThisVideo() const;
    std::optional<SubtitleFile> file(std::int64_t id) const;
    // Files whose name contains the trimmed query (case and diacritics ignored).
    Match matching(const QString& query) const;
    // `selection` while it stays visible under `query`, else nothing.
    std::optional<std::int64_t> selection(std::optional<std::int64_t> selection, const QString& query) const;
    // The first file of "For This Video" not yet loaded.
    std::optional<std::int64_t> preselection(const QSet<std::int64_t>& loaded) const;
    // All sections up to 20 files; above, "For This Video" and its folders.
    QSet<SubtitleSectionID> defaultExpanded() const;

    friend bool operator==(const SubtitleGroups&, const SubtitleGroups&) = default;
};

struct SubtitleGroups::Match {
    SubtitleGroups groups;
    QSet<SubtitleSectionID> expanded;

    friend bool operator==(const Match&, const Match&) = default;
};
