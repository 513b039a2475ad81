#pragma once

// The platform's own quit as a request, like every other way out: Qt turns
// the session manager's die message (the desktop session ending) and any
// quit of the application into a Quit event on the application, which would
// end the event loop and the process with the session still on disk. The
// relay swallows that event and emits `quitRequested`; the delegate's
// teardown then ends the process. One per process, installed on the
// application object. GUI thread.

#include <QObject>

class PlatformQuitRelay : public QObject {
    Q_OBJECT

public:
    explicit PlatformQuitRelay(QObject* parent = nullptr);

signals:
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
