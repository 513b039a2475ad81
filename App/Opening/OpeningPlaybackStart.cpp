// OpeningModel: turning one chosen entry into a running playback, and
// keeping the session's upload limit and pause in step with the settings.

#include "App/Opening/OpeningModel.h"

#include "App/Opening/OpeningHistoryRules.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/HandOver.h"
#include "Core/Session/CacheLimitNotice.h"
#include "Playback/TorrentPlayback.h"

#include <QCoreApplication>

// Runs as one work item of replace(). While it is suspended, the model can be destroyed or a newer
// attempt can raise m_attempt, so self and token are tested again after both the history lookup
// and the start, before the model is touched. The contents and entry are taken by value, so they
// live as long as the coroutine.
QCoro::Task<void> OpeningModel::startPlayback(QPointer<OpeningModel> self, TorrentEntry entry,
                                              TorrentContents contents, std::uint64_t token, bool fromBeginning,
                                              Async::Cancellation cancellation)
{
    // A stale attempt ends here; otherwise the phase is playing.
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    self->setSwitchingTo(std::nullopt);
    self->setPhase(Phase::playing(entry));

    // The entry's history record, when a history exists.
    const std::optional<HistoryKey> key = self->historyKey(entry, contents);
    Opening::History* history = self->m_history;
    std::optional<PlaybackRecord> record;
    // The record is read before history->begin() further down, so it describes earlier plays and
    // not the session about to open. Without a history or a key, record stays empty and playback
    // starts at 0.
    if (history && key) {
        QCoro::Task<std::optional<PlaybackRecord>> lookup = history->record(*key);
        std::optional<PlaybackRecord> found = co_await std::move(lookup);
        record = std::move(found);
    }
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }

    // The session's cache budget and upload limit, from the settings.
    const SessionCacheBudget budget{rawValue(self->m_budgets.selected())};
    // Set before the start is awaited. The failure path below takes it back, and replace() clears
    // it when a newer attempt takes over.
    self->setActiveCacheBudget(budget);
    const UploadRateLimit limit = self->m_uploadLimits.selected();

    // The start request, with the pressure and source-failure routes back to the GUI thread.
    const std::shared_ptr<Anchor> anchor = self->m_anchor;
    QPointer<CacheLimitModel> cacheLimit = self->m_cacheLimit;
    QPointer<Opening::Player> player = self->m_player;
    Opening::PlaybackStarting::Request request{contents,      entry, self->m_swarm, budget, limit,
                                               self->m_sessionsRoot, {},     {}};
    // A notice from a superseded attempt is dropped by the token test: replace() has already
    // cleared the notice for the new attempt, and a late one would make wantsData() answer false
    // for the wrong playback.
    request.pressure = [anchor, token, cacheLimit](const KNCachePressure& pressure) {
        std::optional<CacheLimitNotice> notice = CacheLimitNotice::fromPressure(pressure);
        onMain(anchor, [token, cacheLimit, notice](OpeningModel& model) {
            if (model.m_attempt == token && cacheLimit)
                cacheLimit->setNotice(notice);
        });
    };
    // The player pointer is tested inside the queued call, on the GUI thread. Tested here, it
    // could be cleared between the test and the use.
    request.sourceFailure = [player](const KestrinError& error, const QUrl& url) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            Async::HandedOver([player, error, url] {
                if (player)
                    player->reportSourceFailure(error, url);
            }),
            Qt::QueuedConnection);
    };
    // This copy keeps the starter alive across the await, even if the model goes away meanwhile.
    const std::shared_ptr<Opening::PlaybackStarting> starter = self->m_starter;
    std::shared_ptr<Opening::Session> playback;
    // Only the start itself is inside the try. The error is kept and handled at the end, so an
    // exception from the setup in between is not mistaken for a failed start.
    std::exception_ptr failure;
    try {
        auto startJob = starter->start(std::move(request), cancellation);
        playback = co_await std::move(startJob);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        // A playback started for a stale attempt is stopped again.
        if (!self || !self->isCurrent(token, cancellation)) {
            if (self)
                self->rejectStale();
            // m_playback was not set yet, so the replace() that made this attempt stale could not
            // stop this session. The local pointer is enough to do it, even with the model gone.
            co_await playback->stop();
            co_return;
        }
        // The playback, its subtitles, uploads, status and recovery.
        self->m_playback = playback;
        if (const std::shared_ptr<TorrentPlayback> torrent = playback->torrentPlayback()) {
            torrent->setSourceRecovered([player](const QUrl& url) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    Async::HandedOver([player, url] {
                        if (player)
                            player->reportSourceRecovered(url);
                    }),
                    Qt::QueuedConnection);
            });
        }
        self->m_subtitles->begin(contents, entry, playback, self->m_player);
        self->m_uploadsPaused = false;
        // The limit is read from the settings again, so a choice made while the start was pending
        // reaches the session although the request carried the earlier one.
        self->sendUploadSettings(playback, self->m_player->session());
        self->m_status->begin(playback);
        QPointer<OpeningModel> weak = self;
        const QUrl url = playback->url();
        // The first callback answers false once the model is gone. The second reports a listener
        // that could not be restored as a source failure of this playback's URL.
        self->m_recovery->begin(
            playback, [weak] { return weak && weak->wantsData(); },
            [player, url] {
                if (player)
                    player->reportSourceFailure(
                        KestrinError::internalFailure("the loopback listener could not be restored"), url);
            });
        // The history session begins; a stored record means the file was played before.
        const bool hasStoredRecord = record.has_value();
        if (history && key) {
            const std::optional<QString> magnetURI =
                contents.magnet ? std::optional<QString>(contents.magnet->uri) : std::nullopt;
            history->begin(*key, hasStoredRecord, RecentSource{contents.metadata.name, contents.torrentData, magnetURI});
            self->m_historySessionActive = true;
            self->m_warnedThisSession = false;
            self->warnAboutHistory(history->health());
        }
        // The start position: from the beginning, or where the record resumes.
        std::int64_t start = 0;
        if (fromBeginning) {
            if (history)
                history->restartedFromBeginning();
            self->m_resume.reset();
        } else {
            // A plan with positionMs 90000 stores 90000 and the duration in m_resume and loads at
            // 90000 ms, which is 1:30. A plan without a position clears m_resume and leaves start
            // at 0.
            const OpeningHistoryRules::ResumePlan plan = OpeningHistoryRules::plan(record);
            if (plan.positionMs) {
                self->m_resume.emplace(*plan.positionMs, plan.durationMs);
                start = *plan.positionMs;
            } else {
                self->m_resume.reset();
            }
        }
        // Loading comes last, so m_playback, the history session and m_resume already belong to
        // this playback when the player begins.
        self->m_player->load(url, playback, start, self->startupPolicy.value_or(StartupBufferPolicy::opening()));
        co_return;
    }

    // A failed start, unless stale: the budget goes, the folder is swept and the error is shown.
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    qCInfo(log).noquote() << "playback start failed:" << KestrinError::bridge(failure).what();
    self->setActiveCacheBudget(std::nullopt);
    // Not awaited: the sweep goes on by itself while the error is shown.
    sweepTask(self);
    self->raise(Failure::Kind::playbackFailed(entry.name));
    // A torrent with three entries returns to the file choice with its contents kept. With a
    // single entry there is nothing to choose, so the contents are dropped.
    if (contents.entries.size() >= 2) {
        self->setPhase(Phase::choosingFile());
        self->refreshTask(self);
    } else {
        self->setPhase(Phase::start());
        self->setContents(std::nullopt);
    }
}

// The report needs no handling here, because recoverAbandonedSessions() stores it and guards the
// model across its own await.
QCoro::Task<void> OpeningModel::sweepTask(QPointer<OpeningModel> self)
{
    if (self)
        co_await self->recoverAbandonedSessions();
}

// Pausing needs the setting on, no wish to play and no failure, and then one of three states. A
// paused player with wantsPlay false gives true; a buffering one gives false.
bool OpeningModel::pauseDecision(const PlaybackSnapshot& snapshot) const
{
    if (!m_pauseUploads.isEnabled() || snapshot.wantsPlay || snapshot.failure)
        return false;
    return snapshot.state == SessionState::preparing || snapshot.state == SessionState::paused
        || snapshot.state == SessionState::seeking;
}

// The wish is tested before the state: paused with wantsPlay and startup both false gives false,
// although paused is in the list below. A cache limit notice also ends the demand.
bool OpeningModel::wantsData() const
{
    const PlaybackSnapshot snapshot = m_player->session();
    if (!(snapshot.wantsPlay || snapshot.startup) || snapshot.failure || m_cacheLimit->notice())
        return false;
    switch (snapshot.state) {
    case SessionState::resolvingMetadata:
    case SessionState::choosingFile:
    case SessionState::preparing:
    case SessionState::buffering:
    case SessionState::playing:
    case SessionState::paused:
    case SessionState::seeking:
        return true;
    default:
        return false;
    }
}

void OpeningModel::sendUploadSettings(const std::shared_ptr<Opening::Session>& playback,
                                      const PlaybackSnapshot& snapshot)
{
    const UploadRateLimit limit = m_uploadLimits.selected();
    const bool paused = pauseDecision(snapshot);
    // Set before the session has answered; uploadTask() corrects it if the call is not applied.
    m_uploadsPaused = paused;
    uploadTask(QPointer<OpeningModel>(this), playback, limit, paused);
}

QCoro::Task<void> OpeningModel::uploadTask(QPointer<OpeningModel> self, std::shared_ptr<Opening::Session> playback,
                                           UploadRateLimit limit, bool paused)
{
    auto setUploadJob = playback->setUpload(limit, paused);
    const bool applied = co_await std::move(setUploadJob);
    // The flag is flipped back only while it still holds the value this call sent, so a later call
    // that set the other value is left alone.
    if (!applied && self && self->m_uploadsPaused == paused)
        self->m_uploadsPaused = !paused;
}

// With no playback nothing is lost, since startPlayback() reads the settings itself.
void OpeningModel::reapplyUploadSettings()
{
    if (m_playback)
        sendUploadSettings(m_playback, m_player->session());
}
