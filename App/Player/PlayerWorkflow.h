#pragma once

// PlayerWorkflow: what the player window reads and calls of the opening
// workflow while a file plays. The opening model implements it through a thin
// adapter; tests script it. Every published value has a change signal.
//
// Thread: GUI thread.

#include "Core/FileHistoryStatus.h"
#include "Core/FileTree.h"
#include "Core/TorrentContents.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

class PlayerWorkflow : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // ---- Published.
    // The torrent being played from; null when there is none.
    virtual const TorrentContents* contents() const = 0;
    virtual const FileTrees& trees() const = 0;
    virtual const QHash<std::int64_t, FileHistoryStatus>& fileStatuses() const = 0;
    virtual const QSet<FileTreeID>& expandedFolders() const = 0;
    // The entry a switch is starting, while one is pending.
    virtual std::optional<std::int64_t> switchingTo() const = 0;
    // The resume notice's position while one is shown.
    virtual std::optional<std::int64_t> resumeNoticePosition() const = 0;
    // The history warning's message while one is shown.
    virtual std::optional<QString> historyWarningMessage() const = 0;

    // ---- Operations.
    virtual void stopPlayback() = 0;
    virtual void chooseAnotherFile() = 0;
    virtual void startOver() = 0;
    virtual void refreshFileStatuses() = 0;
    // True when a switch to `entryID` started.
    virtual bool switchFile(std::int64_t entryID) = 0;
    virtual void setExpanded(const FileTreeID& folder, bool expanded) = 0;
    // Expands every folder above the file.
    virtual void reveal(std::int64_t entryID) = 0;

signals:
    void contentsChanged();
    void fileStatusesChanged();
    void expandedFoldersChanged();
    void switchingToChanged();
    void resumeNoticeChanged();
    void historyWarningChanged();
};
