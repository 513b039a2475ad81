#pragma once

// SIGTERM and SIGINT as a Qt signal: the handler only writes one byte to a
// pipe (async-signal-safe); the GUI thread reads it and emits `received`.
// One per process. GUI thread.

#include <QObject>

class QSocketNotifier;

class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    // False when the pipe or the handlers could not be set up.
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
