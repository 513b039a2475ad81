#pragma once

// SubtitleAttaching: how the subtitle controller hands a fetched subtitle
// file to the player. The player adapter implements it.

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

class SubtitleAttaching {
public:
    virtual ~SubtitleAttaching() = default;

    // Adds the local file `url` as a subtitle track shown as `title` and
    // `detail`, not selected. The player's track id, or nothing when the
    // player refused the file.
    virtual QCoro::Task<std::optional<std::int32_t>> attachSubtitleFile(QUrl url, QString title, QString detail) = 0;
    // Makes `track` the current subtitle track.
    virtual void selectSubtitle(std::int32_t track) = 0;
};
