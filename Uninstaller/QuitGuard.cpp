/*
 * Lets every quit request go ahead only while the model is not busy. A signal handler writes a
 * byte to a socket pair, and a notifier in the event loop reads it and calls requestTerminate(),
 * so no Qt code runs inside the handler. Session shutdown takes its own path: commitData() asks
 * shouldTerminate() and cancels the shutdown on a no.
 */
#include "Uninstaller/QuitGuard.h"

#include "Uninstaller/UninstallerModel.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Uninstaller {

namespace {

// The notifier reads index 0 and the handler writes index 1; -1 means not created yet.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // write() may be called in a signal handler, and the socket does not block when full.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

QuitGuard::QuitGuard(UninstallerModel* model, QObject* parent)
    : QObject(parent), m_model(model), m_terminate(&QCoreApplication::quit)
{
}

QuitGuard::~QuitGuard() = default;

bool QuitGuard::shouldTerminate() const
{
    // m_model turns null when the model is destroyed, and quitting is then allowed.
    return !(m_model && m_model->isBusy());
}

bool QuitGuard::requestTerminate()
{
    if (!shouldTerminate()) {
        emit refused();
        return false;
    }
    if (m_terminate)
        m_terminate();
    return true;
}

void QuitGuard::installSystemSources()
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) == 0) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    if (signalPipe[0] >= 0 && !m_notifier) {
        m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            requestTerminate();
        });
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &QuitGuard::commitData, Qt::DirectConnection);
}

void QuitGuard::commitData(QSessionManager& manager)
{
    if (!shouldTerminate()) {
        // Logging out in the middle of a removal would leave it half done.
        if (manager.allowsInteraction())
            manager.release();
        manager.cancel();
        emit refused();
    }
}

} // namespace Uninstaller
