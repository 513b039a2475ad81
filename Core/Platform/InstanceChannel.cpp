/*
 * Decides whether a launch becomes the running instance or hands its inputs to one that already
 * runs. start() checks the folder, then tries the lock: the winner binds the socket through
 * listen() and serves clients from the event loop, a loser sends its inputs with the blocking
 * exchange() and retries until acknowledged or out of time. The lock, not the socket, proves
 * ownership, so the socket path may be removed and bound again only while m_lock is held. Both
 * sides share one framing, and a message becomes a signal only after its answer is written.
 */
#include "Core/Platform/InstanceChannel.h"

#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The length counts the body alone, not itself: {"ack":true} has 12 bytes, so the header is 00 00
// 00 0C and 16 bytes go out.
QByteArray frame(const QJsonObject& message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray bytes(4, '\0');
    const quint32 size = quint32(body.size());
    bytes[0] = char(size >> 24);
    bytes[1] = char(size >> 16);
    bytes[2] = char(size >> 8);
    bytes[3] = char(size);
    return bytes + body;
}

// Needs at least four bytes in `header`; callers check that first. The cast through quint8 matters
// where char is signed: a byte C8 would otherwise widen to FFFFFFC8 and spoil the sum.
quint32 frameLength(const QByteArray& header)
{
    const auto byte = [&](int i) { return quint32(quint8(header[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever", while 0 makes it return
// at once.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Blocking client over a plain socket: connect, send one message, read the
// answer, all before `deadline`. Answers the connect error (ENOENT,
// ECONNREFUSED: nobody listens) or 0 with `reply` set; ETIMEDOUT or EPROTO
// for a silent or garbled answer.
int exchange(const InstanceChannel::Options& options, const QJsonObject& message, QJsonObject& reply)
{
    const QByteArray path = QFile::encodeName(options.socketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The ">=" keeps one byte free for the terminator, which the zeroed address supplies, since
    // memcpy copies none.
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Closes the socket on every return below. A returned errno is read before the guard runs, so
    // close() cannot change it.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno;

    // One deadline for sending and receiving together: with 5 seconds allowed and 2 spent on
    // sending, 3 are left for the answer.
    const Clock::time_point deadline = Clock::now() + options.clientTimeout;
    const QByteArray bytes = frame(message);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
            return ETIMEDOUT;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // could end the process. A partial send only advances `sent`, and the loop continues from
        // there.
        const ssize_t n = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return errno;
        if (n > 0)
            sent += n;
    }

    QByteArray answer;
    for (;;) {
        // A stream keeps no message borders, so the answer may arrive in pieces. It is complete
        // once the header and the announced number of bytes are in.
        if (answer.size() >= 4 && answer.size() >= 4 + qsizetype(frameLength(answer)))
            break;
        if (answer.size() >= 4 && frameLength(answer) > 4096)
            return EPROTO;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
            return ETIMEDOUT;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            return EPROTO;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        answer.append(buffer, n);
    }
    const QJsonDocument document = QJsonDocument::fromJson(answer.mid(4, frameLength(answer)));
    if (!document.isObject())
        return EPROTO;
    reply = document.object();
    return 0;
}

bool acknowledged(const QJsonObject& reply)
{
    return reply.value(QLatin1String("ack")).toBool();
}

// The uid of a connected local socket's peer, or -1.
long peerUid(qintptr descriptor)
{
    // The kernel supplies these credentials, so the check does not depend on anything the client
    // writes. A failed query gives -1, and the caller then refuses the client.
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return long(credentials.uid);
}

} // namespace

QString InstanceChannel::Options::socketPath() const
{
    if (!socketName.isEmpty())
        return folder + QLatin1Char('/') + socketName;
    return folder + QStringLiteral("/com.tarrow.Kestrin.") + QString::number(::getuid());
}

QString InstanceChannel::Options::lockPath() const
{
    return folder + QStringLiteral("/instance.lock");
}

InstanceChannel::Options InstanceChannel::defaultOptions()
{
    Options options;
    options.folder = AppPaths::current().temporaryDirectory() + QStringLiteral("/com.tarrow.Kestrin.")
            + QString::number(::getuid());
    return options;
}

InstanceChannel::InstanceChannel(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) { }

InstanceChannel::~InstanceChannel()
{
    // The socket must go before the lock. In the other order a new launch could take the lock and
    // bind its own socket, and the unlink would then remove that one.
    stopListening();
    if (m_lock >= 0)
        ::close(m_lock); // releases the flock
}

void InstanceChannel::stopListening()
{
    // Makes a second call harmless: a quitting primary calls this first, and the destructor calls
    // it again.
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
    ::unlink(QFile::encodeName(m_options.socketPath()).constData());
}

bool InstanceChannel::prepareFolder()
{
    const QByteArray folder = QFile::encodeName(m_options.folder);
    // An existing folder is no error yet; the checks below decide whether it may be used.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        m_error = QStringLiteral("cannot create %1: %2").arg(m_options.folder, errnoText(errno));
        return false;
    }
    struct stat status {};
    if (::lstat(folder.constData(), &status) != 0) {
        m_error = QStringLiteral("cannot examine %1: %2").arg(m_options.folder, errnoText(errno));
        return false;
    }
    // lstat() does not follow links, so a symlink fails the directory test even when it points to
    // a suitable folder. The mask rejects any group or other permission: 0750 & 077 leaves 050,
    // 0700 leaves 0.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
        m_error = QStringLiteral("%1 is not a private folder of this user").arg(m_options.folder);
        return false;
    }
    return true;
}

InstanceChannel::Role InstanceChannel::start(const QStringList& inputs)
{
    if (!prepareFolder())
        return Role::failed;
    const Clock::time_point deadline = Clock::now() + m_options.startTimeout;
    const QByteArray lockPath = QFile::encodeName(m_options.lockPath());
    int lastError = 0;
    for (;;) {
        // O_CLOEXEC keeps the descriptor out of programs this process starts. An flock lasts until
        // every copy of its descriptor is closed, so an inherited copy would keep the lock held
        // after this process ends.
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_error = QStringLiteral("cannot open the instance lock: %1").arg(errnoText(errno));
            return Role::failed;
        }
        // The lock file stays on disk when an instance ends; its existence means nothing, only the
        // flock on it counts.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_lock = fd;
            if (!listen())
                return Role::failed;
            if (!inputs.isEmpty()) {
                // Queued so that receivers connected after start() returns still get the signal.
                // With `this` as context, the call is dropped if the channel is destroyed first.
                QMetaObject::invokeMethod(
                        this, [this, inputs] { emit openRequested(inputs); }, Qt::QueuedConnection);
            }
            return Role::primary;
        }
        // Saved before close(), which may overwrite errno.
        const int lockError = errno;
        ::close(fd);
        if (lockError != EWOULDBLOCK) {
            m_error = QStringLiteral("cannot lock the instance lock: %1").arg(errnoText(lockError));
            return Role::failed;
        }
        QJsonObject reply;
        // Each attempt may itself wait for clientTimeout, and the deadline is looked at only
        // afterwards. So at least one attempt is made, and start() can return later than
        // startTimeout.
        lastError = exchange(m_options, QJsonObject{{QStringLiteral("open"), QJsonArray::fromStringList(inputs)}}, reply);
        if (lastError == 0 && acknowledged(reply))
            return Role::forwarded;
        // Nobody listens yet (the holder is starting) or the holder just died:
        // try the lock again, for a bounded time.
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // lastError is 0 when an answer came without a true "ack"; that case is reported as a timeout.
    m_error = QStringLiteral("the running instance did not answer: %1").arg(errnoText(lastError ? lastError : ETIMEDOUT));
    return Role::failed;
}

bool InstanceChannel::listen()
{
    // Binding fails on a path that already exists, even with no listener behind it, so the old
    // entry has to be removed first.
    const QString path = m_options.socketPath();
    // A socket left by a holder that died; we hold the lock, so it is stale.
    ::unlink(QFile::encodeName(path).constData());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::server_newConnection);
    return true;
}

void InstanceChannel::server_newConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // A pending connection is a child of the server. Taking it over keeps it alive when
        // stopListening() deletes the server, so a client already accepted can still be answered.
        socket->setParent(this);
        if (peerUid(socket->socketDescriptor()) != long(::getuid())) {
            qCWarning(lcPlatform) << "Refused an instance-channel client of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void InstanceChannel::serve(QLocalSocket* socket)
{
    // Started once and not restarted by arriving data, so it limits the whole message: a client
    // trickling single bytes is closed too. As a child of the socket it disappears with it.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
        qCWarning(lcPlatform) << "Closed an instance-channel client that sent no complete message in time";
        socket->abort();
    });
    timer->start(m_options.clientTimeout);
    // The closing paths below, abort() and disconnectFromServer(), both lead to this signal, so
    // the socket is deleted in one place.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);

    const qint64 limit = m_options.maximumMessageSize;
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, timer, limit] {
        // One message per connection: whatever follows the answered one is read and thrown away.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        if (socket->bytesAvailable() < 4)
            return;
        // peek() leaves the header in the buffer, so the next readyRead starts from the same
        // position until the message is complete. A 30-byte body is handled once 34 bytes are
        // available.
        const quint32 length = frameLength(socket->peek(4));
        // Judged from the header alone, before the body is waited for. A length equal to the limit
        // is still accepted.
        if (length > quint64(limit)) {
            qCWarning(lcPlatform) << "Closed an instance-channel client with a message of" << length << "bytes";
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < 4 + qint64(length))
            return;
        socket->read(4);
        const QJsonDocument document = QJsonDocument::fromJson(socket->read(length));
        const QJsonObject message = document.object();
        const QJsonValue open = message.value(QLatin1String("open"));
        const bool isQuit = message.value(QLatin1String("quit")).toBool();
        QStringList inputs;
        // Exactly one of the two requests must be present: an "open" array without a true "quit",
        // or the reverse. An object with neither fails, as does one with both.
        bool valid = document.isObject() && (open.isArray() != isQuit);
        if (valid && open.isArray()) {
            for (const QJsonValue& input : open.toArray()) {
                // One entry that is not a string rejects the whole message, so no part of a list
                // is ever opened.
                if (!input.isString()) {
                    valid = false;
                    break;
                }
                inputs.append(input.toString());
            }
        }
        if (!valid) {
            qCWarning(lcPlatform) << "Closed an instance-channel client that sent no valid message";
            socket->abort();
            return;
        }
        timer->stop();
        socket->setProperty("answered", true);
        // The answer goes out before the signal, so the waiting client does not depend on how long
        // the receivers take or whether they end the event loop. disconnectFromServer() still lets
        // unsent bytes drain before closing.
        socket->write(frame(QJsonObject{{QStringLiteral("ack"), true}}));
        socket->flush();
        socket->disconnectFromServer();
        if (isQuit)
            emit quitRequested();
        else
            emit openRequested(inputs);
    });
}

// With working directory /home/u, the arguments "--cleanup-delay 5 a.torrent -- -b.torrent" give
// /home/u/a.torrent and /home/u/-b.torrent. The 5 is skipped as an option's value, and after "--"
// a leading dash no longer marks an option. An option missing from valuedOptions skips only
// itself, so a new one that takes a separate value must be added there.
QStringList InstanceChannel::inputsFromArguments(const QStringList& arguments, const QString& workingDirectory)
{
    static const QStringList valuedOptions{QStringLiteral("--resume-last"), QStringLiteral("--resume-torrent"),
                                           QStringLiteral("--cleanup-delay"), QStringLiteral("--swarm-loopback-peers")};
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QStringList inputs;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-'))) {
            if (valuedOptions.contains(argument))
                ++i;
            continue;
        }
        if (argument.isEmpty())
            continue;
        // Paths are made absolute here because the process that opens them may have another
        // working directory. Anything with a scheme prefix, such as "magnet:", passes unchanged.
        if (url.match(argument).hasMatch())
            inputs.append(argument);
        else
            inputs.append(QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(argument)));
    }
    return inputs;
}

bool InstanceChannel::isInstanceRunning(const Options& options)
{
    // No O_CREAT: asking leaves no lock file behind, and a missing one means that nothing runs.
    const int fd = ::open(QFile::encodeName(options.lockPath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock conflicts with the primary's exclusive one but not with another probe, so two
    // simultaneous probes do not take each other for an instance. If it is granted, close()
    // releases it at once.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Makes a single attempt, without the retries of start(). True means the request was received, not
// that the process has ended; isInstanceRunning() shows when the lock is free.
bool InstanceChannel::requestQuit(const Options& options)
{
    QJsonObject reply;
    return exchange(options, QJsonObject{{QStringLiteral("quit"), true}}, reply) == 0 && acknowledged(reply);
}
