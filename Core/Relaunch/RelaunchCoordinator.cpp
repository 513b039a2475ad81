/*
 * Carries a restart from the playing torrent to the start of the helper. prepare() awaits the
 * handoff file, stores the request in m_pending and schedules terminationStep(), which asks for
 * termination. A refusal clears m_pending and deletes the file, while applicationWillTerminate()
 * takes the request and launches it. Steps that run later hold a QPointer and test it first,
 * because the coordinator may be gone by then.
 */
#include "Core/Relaunch/RelaunchCoordinator.h"

#include "Core/Relaunch/RelaunchHandoff.h"
#include "Core/Relaunch/RelaunchHelper.h"

#include <QCoreApplication>
#include <QTimer>

RelaunchCoordinator::RelaunchCoordinator(Actions actions, QObject* parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{
    // Actions left empty get their defaults here; activeSource and terminate have none and are
    // tested where they are used.
    if (!m_actions.writeHandoff)
        m_actions.writeHandoff = [](StoredTorrent torrent) {
            return RelaunchHandoff::write(std::move(torrent), RelaunchHandoff::defaultDirectory());
        };
    if (!m_actions.discardHandoff)
        m_actions.discardHandoff = [](QString file) { return RelaunchHandoff::discard(std::move(file)); };
    // Passing this as the timer's context keeps the action from running once the coordinator is
    // destroyed.
    if (!m_actions.schedule)
        m_actions.schedule = [this](std::function<void()> action) { QTimer::singleShot(0, this, std::move(action)); };
    if (!m_actions.launch)
        m_actions.launch = [](const RelaunchRequest& request) { RelaunchHelper::spawn(request); };
    if (!m_actions.keptArguments)
        m_actions.keptArguments = [] {
            return RelaunchRequest::verificationArguments(QCoreApplication::arguments(),
                                                          RelaunchRequest::processEnvironment());
        };
}

QCoro::Task<void> RelaunchCoordinator::relaunch()
{
    return prepare(QPointer<RelaunchCoordinator>(this));
}

QCoro::Task<void> RelaunchCoordinator::prepare(QPointer<RelaunchCoordinator> self)
{
    // One restart at a time: m_isPreparing covers the wait for the file and m_pending the time
    // after it.
    if (!self || self->m_pending || self->m_isPreparing)
        co_return;
    self->m_isPreparing = true;
    const std::optional<Source> source = self->m_actions.activeSource ? self->m_actions.activeSource() : std::nullopt;
    std::optional<QString> file;
    if (source) {
        QCoro::Task<std::optional<QString>> write = self->m_actions.writeHandoff(source->torrent);
        file = co_await std::move(write);
    }
    // The object may have been destroyed during the await, so no member is touched before this
    // test.
    if (!self)
        co_return;
    RelaunchRequest request;
    // A failed write does not stop the restart: the key is still set and only torrentFile stays
    // empty.
    if (source)
        request.resumeKey = source->key;
    request.torrentFile = file;
    request.keptArguments = self->m_actions.keptArguments();
    self->m_isPreparing = false;
    self->m_pending = request;
    QPointer<RelaunchCoordinator> guard = self;
    self->m_actions.schedule([guard] {
        if (guard)
            guard->terminationStep();
    });
}

void RelaunchCoordinator::terminationStep()
{
    if (!m_actions.terminate)
        return;
    QPointer<RelaunchCoordinator> self(this);
    m_actions.terminate([self](bool proceeds) {
        if (!self || proceeds || !self->m_pending)
            return;
        // Refused: drop the request and its file.
        const std::optional<QString> file = self->m_pending->torrentFile;
        // The path was copied out first, since reset() destroys the request that holds it.
        self->m_pending.reset();
        if (file)
            discard(self->m_actions.discardHandoff, *file);
    });
}

// Static, with its own copies of the action and the path, so the deletion does not depend on the
// coordinator while it waits.
QCoro::Task<void> RelaunchCoordinator::discard(std::function<QCoro::Task<void>(QString)> discardHandoff, QString file)
{
    QCoro::Task<void> job = discardHandoff(std::move(file));
    co_await std::move(job);
}

void RelaunchCoordinator::applicationWillTerminate()
{
    if (!m_pending)
        return;
    // Copied and cleared before the launch, so a second call starts no second helper.
    const RelaunchRequest request = *m_pending;
    m_pending.reset();
    m_actions.launch(request);
}
