/*
 * Turns a signal into ordinary event-loop work. The constructor makes a pipe, installs the
 * handlers and watches the read end, so a byte written by the handler wakes the notifier, which
 * emits outside signal context. The handler gets no object pointer, hence the file-level
 * descriptors.
 */
#include "App/Shell/SignalPipe.h"

#include "Core/Platform/Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int writeEnd = -1;
int readEnd = -1;

void onSignal(int number)
{
    // write may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    // Non-blocking: a full pipe cannot hang the handler, and the read loop ends once the pipe is
    // empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "no signal pipe:" << strerror(errno);
        return;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(readEnd, &byte, 1) == 1)
            emit received(byte);
    });
}

SignalPipe::~SignalPipe()
{
    // Without a notifier the constructor left the signal handlers untouched.
    if (!m_notifier)
        return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}
