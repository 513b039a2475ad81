/*
 * Turns one file's playback status into its short label, its spoken accessibility value and its
 * accessibility hint. Each method switches on `kind`, and only for an interrupted file looks
 * further, at whether a resume position is stored. Positions are formatted separately and inserted
 * after translation, so translators see a %1 placeholder and not a time.
 */
#include "Core/FileHistoryStatus.h"

#include "Core/Format/Format.h"

#include <QCoreApplication>

// Both optionals are empty and equality covers all three fields, so a status that carries a
// lastPlayedAt never equals these constants.
const FileHistoryStatus FileHistoryStatus::notWatched{Kind::notWatched, std::nullopt, std::nullopt};
const FileHistoryStatus FileHistoryStatus::notVideo{Kind::notVideo, std::nullopt, std::nullopt};

namespace {

// The comment is part of Qt's lookup key along with the text, so editing either one loses the
// existing translation.
QString tr(const char* text, const char* comment = nullptr)
{
    return QCoreApplication::translate("FileHistoryStatus", text, comment);
}

} // namespace

QString FileHistoryStatus::progressText() const
{
    switch (kind) {
    case Kind::notWatched:
        return QStringLiteral("\u2014"); // not translated
    case Kind::interrupted:
        // Tests presence, not value: a stored position of 0 still takes this branch.
        if (resumePositionMs)
            return tr("Played · stopped at %1", "File status: played, position where it stopped")
                .arg(Format::clock(*resumePositionMs));
        return tr("Played", "File status");
    case Kind::completed:
        return tr("Watched", "File status");
    case Kind::notVideo:
        return tr("Not a video", "File status");
    }
    return {};
}

QString FileHistoryStatus::spokenValue() const
{
    switch (kind) {
    case Kind::notWatched:
        return tr("Not watched", "File status, spoken");
    case Kind::interrupted:
        if (resumePositionMs)
            return tr("Played, stopped at %1", "File status, spoken: spoken position where it stopped")
                .arg(Format::spokenClock(*resumePositionMs));
        return tr("Played", "File status");
    case Kind::completed:
        return tr("Watched", "File status");
    case Kind::notVideo:
        return tr("Not a video, cannot be played", "File status, spoken");
    }
    return {};
}

QString FileHistoryStatus::hint() const
{
    switch (kind) {
    case Kind::notWatched:
    case Kind::notVideo:
        return tr("Not watched yet", "File status hint");
    case Kind::interrupted:
        if (resumePositionMs)
            return tr("Resumes at %1 · Start Over is available in the player", "File status hint: resume position")
                .arg(Format::clock(*resumePositionMs));
        return tr("Played — starts from the beginning", "File status hint");
    case Kind::completed:
        return tr("Watched — starts from the beginning", "File status hint");
    }
    return {};
}
