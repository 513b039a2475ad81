/*
 * Passes the calls of OpeningPort on to one OpeningModel, reducing its phase to yes or no answers
 * on the way. Tasks are handed back as the model made them, except for the recovery, which runs in
 * a coroutine of its own. Apart from that coroutine, the methods use m_model without a null check
 * and so depend on the model outliving the port.
 */
#include "App/Shell/OpeningModelPort.h"

#include "App/Opening/OpeningModel.h"

OpeningModelPort::OpeningModelPort(OpeningModel& model, RootViewFactory rootView, QObject* parent)
    : OpeningPort(parent)
    , m_model(&model)
    , m_rootView(std::move(rootView))
{
    // Signals joined to signals: the port re-emits them and keeps no copy of the phase or the
    // budget.
    connect(&model, &OpeningModel::phaseChanged, this, &OpeningPort::phaseChanged);
    connect(&model, &OpeningModel::activeCacheBudgetChanged, this, &OpeningPort::activeCacheBudgetChanged);
}

bool OpeningModelPort::isAtStart() const
{
    return m_model->phase().kind() == Opening::Phase::Kind::start;
}

bool OpeningModelPort::isPlaying() const
{
    return m_model->phase().kind() == Opening::Phase::Kind::playing;
}

bool OpeningModelPort::isQuitting() const
{
    return m_model->isQuitting();
}

void OpeningModelPort::setQuitting(bool quitting)
{
    m_model->setQuitting(quitting);
}

// The sheet is copied into a local first, so the argument does not depend on the state that
// dismissSheet changes. The file chooser is tracked apart from the sheet and is closed in either
// case.
void OpeningModelPort::closeSheets()
{
    if (const std::optional<OpeningModel::Sheet> sheet = m_model->sheet())
        m_model->dismissSheet(*sheet);
    m_model->setFileImporterPresented(false);
}

bool OpeningModelPort::hasWorkToRelease() const
{
    return m_model->hasWorkToRelease();
}

bool OpeningModelPort::isCheckpointSaved() const
{
    return m_model->isCheckpointSaved();
}

QCoro::Task<void> OpeningModelPort::shutdown()
{
    return m_model->shutdown();
}

void OpeningModelPort::cancel()
{
    m_model->cancel();
}

// The port holds no position between calls: each one asks cleanupSteps() again and takes a single
// step.
QCoro::Task<std::optional<CleanupStep>> OpeningModelPort::nextCleanupStep()
{
    return m_model->cleanupSteps().next();
}

void OpeningModelPort::open(const QUrl& url)
{
    m_model->open(url);
}

QCoro::Task<void> OpeningModelPort::resumeAfterRelaunch(HistoryKey key, std::optional<StoredTorrent> torrent)
{
    return m_model->resumeAfterRelaunch(std::move(key), std::move(torrent));
}

QCoro::Task<void> OpeningModelPort::recoverAbandonedSessions()
{
    return sweep(m_model);
}

// Static, with the guard copied into the coroutine's frame, so nothing of the port is read once it
// is suspended. If the model is already gone, the task simply completes.
QCoro::Task<void> OpeningModelPort::sweep(QPointer<OpeningModel> model)
{
    if (!model)
        co_return;
    // Awaiting the job here drops its report, which turns the model's task into the Task<void> the
    // port promises.
    QCoro::Task<CacheCleanupReport> job = model->recoverAbandonedSessions();
    co_await std::move(job);
}

std::optional<RelaunchSource> OpeningModelPort::relaunchSource() const
{
    return m_model->relaunchSource();
}

void OpeningModelPort::presentFileImporter()
{
    m_model->presentFileImporter(); // hides the chooser while work is refused
}

void OpeningModelPort::presentMagnetSheet()
{
    m_model->presentMagnetSheet();
}

// Replaces the earlier callback, since the model has a single slot for it; setOnWorkFinished works
// the same way.
void OpeningModelPort::setAdmission(std::function<bool()> admission)
{
    m_model->admission = std::move(admission);
}

void OpeningModelPort::setOnWorkFinished(std::function<void()> action)
{
    m_model->onWorkFinished = std::move(action);
}

void OpeningModelPort::reapplyUploadSettings()
{
    m_model->reapplyUploadSettings();
}

QCoro::Task<void> OpeningModelPort::refreshFileStatuses()
{
    return m_model->refreshFileStatuses();
}

std::optional<SessionCacheBudget> OpeningModelPort::activeCacheBudget() const
{
    return m_model->activeCacheBudget();
}

QWidget* OpeningModelPort::makeRootView(std::function<void()> afterWindowClose)
{
    // Without a factory the result is null and afterWindowClose is discarded unused, so callers
    // must allow for no view.
    return m_rootView ? m_rootView(*m_model, std::move(afterWindowClose)) : nullptr;
}
