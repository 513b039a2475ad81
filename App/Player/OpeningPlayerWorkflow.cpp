/*
 * Presents an OpeningModel through the PlayerWorkflow interface. The constructor chains the
 * model's signals straight to the interface's own, and every read asks the model at the time of
 * the call, so nothing here can go stale between a signal and the read that follows it. Optional
 * values change form on the way out: contents become a pointer that may be null, and the notice
 * and warning are cut down to a position and a message.
 */
#include "App/Player/OpeningPlayerWorkflow.h"

#include "App/Opening/OpeningModel.h"

OpeningPlayerWorkflow::OpeningPlayerWorkflow(OpeningModel* model, QObject* parent)
    : PlayerWorkflow(parent), m_model(model)
{
    connect(model, &OpeningModel::contentsChanged, this, &PlayerWorkflow::contentsChanged);
    // Trees have no signal of their own here: a listener must reread both contents() and trees()
    // on contentsChanged.
    connect(model, &OpeningModel::treesChanged, this, &PlayerWorkflow::contentsChanged);
    connect(model, &OpeningModel::fileStatusesChanged, this, &PlayerWorkflow::fileStatusesChanged);
    connect(model, &OpeningModel::expandedFoldersChanged, this, &PlayerWorkflow::expandedFoldersChanged);
    connect(model, &OpeningModel::switchingToChanged, this, &PlayerWorkflow::switchingToChanged);
    connect(model, &OpeningModel::resumeNoticeChanged, this, &PlayerWorkflow::resumeNoticeChanged);
    connect(model, &OpeningModel::historyWarningChanged, this, &PlayerWorkflow::historyWarningChanged);
}

const TorrentContents* OpeningPlayerWorkflow::contents() const
{
    // Null means there are no contents, so test before use, and fetch the pointer again after
    // contentsChanged instead of keeping it.
    const auto& contents = m_model->contents();
    return contents ? &*contents : nullptr;
}

const FileTrees& OpeningPlayerWorkflow::trees() const
{
    return m_model->trees();
}

const QHash<std::int64_t, FileHistoryStatus>& OpeningPlayerWorkflow::fileStatuses() const
{
    return m_model->fileStatuses();
}

const QSet<FileTreeID>& OpeningPlayerWorkflow::expandedFolders() const
{
    return m_model->expandedFolders();
}

std::optional<std::int64_t> OpeningPlayerWorkflow::switchingTo() const
{
    return m_model->switchingTo();
}

std::optional<std::int64_t> OpeningPlayerWorkflow::resumeNoticePosition() const
{
    const auto& notice = m_model->resumeNotice();
    // Only a missing notice gives nullopt. A notice at position 0 gives an optional holding 0, so
    // callers must test the optional and not the number.
    return notice ? std::optional<std::int64_t>(notice->positionMs) : std::nullopt;
}

std::optional<QString> OpeningPlayerWorkflow::historyWarningMessage() const
{
    const auto& warning = m_model->historyWarning();
    return warning ? std::optional<QString>(warning->message()) : std::nullopt;
}

void OpeningPlayerWorkflow::stopPlayback()
{
    m_model->stopPlayback();
}

void OpeningPlayerWorkflow::chooseAnotherFile()
{
    m_model->chooseAnotherFile();
}

void OpeningPlayerWorkflow::startOver()
{
    m_model->startOver();
}

void OpeningPlayerWorkflow::refreshFileStatuses()
{
    // Runs on; the model publishes the statuses when it is done.
    [[maybe_unused]] auto task = m_model->refreshFileStatuses();
}

bool OpeningPlayerWorkflow::switchFile(std::int64_t entryID)
{
    return m_model->switchFile(entryID);
}

void OpeningPlayerWorkflow::setExpanded(const FileTreeID& folder, bool expanded)
{
    m_model->setExpanded(folder, expanded);
}

void OpeningPlayerWorkflow::reveal(std::int64_t entryID)
{
    m_model->reveal(entryID);
}
