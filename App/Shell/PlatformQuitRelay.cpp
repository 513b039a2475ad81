#include "App/Shell/PlatformQuitRelay.h"

#include "Core/Platform/Logging.h"

#include <QCoreApplication>
#include <QEvent>

PlatformQuitRelay::PlatformQuitRelay(QObject* parent)
    : QObject(parent)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool PlatformQuitRelay::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        qCInfo(lcPlatform) << "quit asked by the platform";
        // Ignored: a platform that asks whether the quit went ahead is told
        // it did not (yet); the teardown ends the process itself.
        event->ignore();
        emit quitRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
