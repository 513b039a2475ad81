#pragma once

// OpeningPlayerWorkflow: the opening model as the player window sees it.
// Forwards reads, operations and change signals; keeps nothing of its own.
//
// Thread: GUI thread. REQUIRES: the model outlives the adapter.

#include "App/Player/PlayerWorkflow.h"

class OpeningModel;

class OpeningPlayerWorkflow final : public PlayerWorkflow {
    Q_OBJECT

public:
    explicit OpeningPlayerWorkflow(OpeningModel* model, QObject* parent = nullptr);

    const TorrentContents* contents() const override;
    const FileTrees& trees() const override;
    const QHash<std::int64_t, FileHistoryStatus>& fileStatuses() const override;
    const QSet<FileTreeID>& expandedFolders() const override;
    std::optional<std::int64_t> switchingTo() const override;
    std::optional<std::int64_t> resumeNoticePosition() const override;
    std::optional<QString> historyWarningMessage() const override;

    void stopPlayback() override;
    void chooseAnotherFile() override;
    void startOver() override;
    void refreshFileStatuses() override;
    bool switchFile(std::int64_t entryID) override;
    void setExpanded(const FileTreeID& folder, bool expanded) override;
    void reveal(std::int64_t entryID) override;

private:
    OpeningModel* m_model;
};
