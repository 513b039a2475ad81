#pragma once

// One running instance per user. The first launch takes the instance lock
// (an flock held for the life of the process) and listens on a local socket;
// a later launch sends its inputs there as one open event, waits for the
// acknowledgement and exits. The uninstaller sends the quit message and
// watches the lock.
//
// Both live in a folder of the temporary directory,
// "com.tarrow.Kestrin.<uid>" with mode 0700, owned by the user: the socket
// "com.tarrow.Kestrin.<uid>" (a path, not the abstract namespace, so the
// folder's permissions guard it) and the lock "instance.lock". Peers of
// another uid are refused (SO_PEERCRED).
//
// Wire format, both ways: a 4-byte big-endian length, then that many bytes
// of JSON: {"open": [inputs…]}, {"quit": true}; the answer {"ack": true}.
// A client that sends garbage, more than the size limit, or nothing within
// the time limit is closed; the listener keeps serving.
//
// Thread: an InstanceChannel lives on the GUI thread; the static client calls
// block and need no event loop.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString folder; // holds the socket and the lock
        // The socket's name in the folder; "com.tarrow.Kestrin.<uid>" when empty.
        QString socketName;
        std::chrono::milliseconds clientTimeout = std::chrono::seconds(5); // per message, both sides
        std::chrono::milliseconds startTimeout = std::chrono::seconds(15); // a later launch waits this long for a listener
        qint64 maximumMessageSize = 1024 * 1024;

        QString socketPath() const;
        QString lockPath() const;
    };

    enum class Role { primary, forwarded, failed };

    // The folder in AppPaths::current().temporaryDirectory().
    static Options defaultOptions();

    explicit InstanceChannel(Options options = defaultOptions(), QObject* parent = nullptr);
    ~InstanceChannel() override;

    // primary: this process holds the lock and listens; its own `inputs`, if
    // any, are emitted as one openRequested from the event loop.
    // forwarded: the running instance acknowledged `inputs` as one open
    // event (sent even when empty: the launch itself is the event).
    // failed: errorString() says why. Call once.
    Role start(const QStringList& inputs);
    QString errorString() const { return m_error; }

    // For a quitting primary: stops accepting launches but keeps the lock
    // until the channel is destroyed (the process exits), so a launch made
    // meanwhile waits for it (up to startTimeout) and becomes the next
    // primary instead of handing its inputs to a process on its way out.
    void stopListening();

    // The files and URLs of a launch, in order: arguments after the program
    // path that are not options or option values; files made absolute in
    // `workingDirectory`, URLs ("scheme:…") unchanged.
    static QStringList inputsFromArguments(const QStringList& arguments, const QString& workingDirectory);

    // Whether some process holds the instance lock.
    static bool isInstanceRunning(const Options& options = defaultOptions());
    // Sends the quit message; true once the running instance acknowledged it.
    static bool requestQuit(const Options& options = defaultOptions());

signals:
    void openRequested(const QStringList& inputs);
    void quitRequested();

private:
    struct Client;

    bool prepareFolder();
    bool listen();
    void server_newConnection();
    void serve(QLocalSocket* socket);

    Options m_options;
    int m_lock = -1;
    QLocalServer* m_server = nullptr;
    QString m_error;
};
