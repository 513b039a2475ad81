#pragma once

// The one should-terminate of the uninstaller: every quit source (Ctrl+Q,
// the screens' quit buttons, closing the window, SIGTERM and SIGINT, the
// session manager) asks it, and it refuses while the model is busy
// removing. No message is shown when quitting is refused.
//
// Thread: GUI thread; the signal handlers only write to a self-pipe.

#include <QObject>
#include <QPointer>

#include <functional>

class QSessionManager;
class QSocketNotifier;

namespace Uninstaller {

class UninstallerModel;

class QuitGuard : public QObject {
    Q_OBJECT
public:
    explicit QuitGuard(UninstallerModel* model, QObject* parent = nullptr);
    ~QuitGuard() override;

    // True unless a model is set and busy.
    bool shouldTerminate() const;
    // Ends the event loop when allowed; answers whether it did.
    bool requestTerminate();

    // What ending the program does; QCoreApplication::quit by default.
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // SIGTERM and SIGINT through a self-pipe, and the session manager's
    // shutdown, both reach requestTerminate(). Once per process.
    void installSystemSources();

signals:
    // Emitted when a request is refused (for tests and logs).
    void refused();

private:
    void commitData(QSessionManager& manager);

    QPointer<UninstallerModel> m_model;
    std::function<void()> m_terminate;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace Uninstaller
