#pragma once

// RelaunchCoordinator: restarts the application in place without skipping
// the orderly quit. relaunch() writes the torrent that plays into a handoff
// file, builds the request and, on a later turn of the event loop, asks the
// application to terminate through its quit entry. When the termination
// goes ahead, applicationWillTerminate() starts the helper; when it is
// refused, the request is dropped and its file deleted.
//
// One per application, created lazily by the delegate. GUI thread.

#include "Core/History/HistoryIdentity.h"
#include "Core/History/RecentEntry.h"
#include "Core/Relaunch/RelaunchRequest.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class RelaunchCoordinator : public QObject {
    Q_OBJECT

public:
    struct Source {
        HistoryKey key;
        StoredTorrent torrent;
    };

    struct Actions {
        // What plays now; nothing when the owner is gone.
        std::function<std::optional<Source>()> activeSource;
        // Defaults: RelaunchHandoff into its default directory.
        std::function<QCoro::Task<std::optional<QString>>(StoredTorrent)> writeHandoff;
        std::function<QCoro::Task<void>(QString)> discardHandoff;
        // Default: QTimer::singleShot(0, …).
        std::function<void(std::function<void()>)> schedule;
        // The application's quit entry; the callback says whether the
        // termination goes ahead (true) or was refused (false).
        std::function<void(std::function<void(bool)>)> terminate;
        // Default: RelaunchHelper::spawn.
        std::function<void(const RelaunchRequest&)> launch;
        // The carried options; default: this process's arguments and
        // environment.
        std::function<QStringList()> keptArguments;
    };

    explicit RelaunchCoordinator(Actions actions, QObject* parent = nullptr);

    QCoro::Task<void> relaunch();
    void applicationWillTerminate();

    const std::optional<RelaunchRequest>& pending() const { return m_pending; }
    bool isPreparing() const { return m_isPreparing; }

private:
    static QCoro::Task<void> prepare(QPointer<RelaunchCoordinator> self);
    static QCoro::Task<void> discard(std::function<QCoro::Task<void>(QString)> discardHandoff, QString file);
    void terminationStep();

    Actions m_actions;
    std::optional<RelaunchRequest> m_pending;
    bool m_isPreparing = false;
};
