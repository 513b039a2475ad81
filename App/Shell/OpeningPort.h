#pragma once

// What the application delegate needs of the opening workflow, as one small
// interface: the program wraps its OpeningModel in it, tests a fake. GUI
// thread.

#include "App/Opening/OpeningModel.h"
#include "Core/History/HistoryIdentity.h"
#include "Core/History/RecentEntry.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/CleanupStep.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

class OpeningPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The phase, as far as the shell cares.
    virtual bool isAtStart() const = 0;
    virtual bool isPlaying() const = 0;

    virtual bool isQuitting() const = 0;
    virtual void setQuitting(bool quitting) = 0;
    // Dismisses the magnet or disclosure sheet and the file chooser.
    virtual void closeSheets() = 0;
    virtual bool hasWorkToRelease() const = 0;
    virtual bool isCheckpointSaved() const = 0;
    virtual QCoro::Task<void> shutdown() = 0;
    virtual void cancel() = 0;
    // The next teardown step; nothing once the stream ended.
    virtual QCoro::Task<std::optional<CleanupStep>> nextCleanupStep() = 0;

    virtual void open(const QUrl& url) = 0;
    virtual QCoro::Task<void> resumeAfterRelaunch(HistoryKey key, std::optional<StoredTorrent> torrent) = 0;
    virtual QCoro::Task<void> recoverAbandonedSessions() = 0;
    virtual std::optional<RelaunchSource> relaunchSource() const = 0;

    // The menu's commands.
    virtual void presentFileImporter() = 0;
    virtual void presentMagnetSheet() = 0;

    virtual void setAdmission(std::function<bool()> admission) = 0;
    virtual void setOnWorkFinished(std::function<void()> action) = 0;
    // Sends the stored upload limit and pause rule to the running playback.
    virtual void reapplyUploadSettings() = 0;
    // Reads the open torrent's file statuses from the history again.
    virtual QCoro::Task<void> refreshFileStatuses() { return nothing(); }
    // A task that has nothing to do.
    static QCoro::Task<void> nothing() { co_return; }
    virtual std::optional<SessionCacheBudget> activeCacheBudget() const = 0;

    // The main window's content (the start window); `afterWindowClose` ends
    // the application. Null when the workflow has no window of its own.
    virtual QWidget* makeRootView(std::function<void()> afterWindowClose) = 0;

signals:
    void phaseChanged();
    void activeCacheBudgetChanged();
};
