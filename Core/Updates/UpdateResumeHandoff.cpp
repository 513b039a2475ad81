/*
 * Stores launch arguments with a creation time as one small CBOR file and hands them back once.
 * The write and discard coroutines move their blocking file work to the shared pool and wait for
 * its result. The take path stays on the calling thread: it reads a bounded regular file, decodes
 * it, compares its age with the given clock, and unlinks the name. Encode and decode must agree on
 * the two keys and their types, or a pending handoff is dropped as unreadable.
 */
#include "Core/Updates/UpdateResumeHandoff.h"

#include "Core/Async/SharedPool.h"
#include "Core/Platform/AppPaths.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QSaveFile>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateResumeHandoff {

namespace {

constexpr qint64 maxAgeSeconds = 600;
constexpr qint64 maxAheadSeconds = 60;

std::optional<QByteArray> readRegularFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking: a FIFO in its place must not hang the start-up.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The check runs on the open descriptor, so it describes the very file that is read below,
    // even if the name is replaced meanwhile.
    struct stat info {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxFileBytes) {
        // One byte more than the limit, so that a file that grew after the size check shows:
        // 65,537 bytes read is over 65,536 and the result stays empty.
        QByteArray data(maxFileBytes + 1, Qt::Uninitialized);
        qint64 total = 0;
        while (total < data.size()) {
            const ssize_t got = ::read(fd, data.data() + total, static_cast<size_t>(data.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
        if (total <= maxFileBytes) {
            data.truncate(total);
            result = data;
        }
    }
    ::close(fd);
    return result;
}

bool writeFile(const QStringList& arguments, const QDateTime& now, const QString& directory)
{
    if (!AppPaths::makeFolder(directory))
        return false;
    QSaveFile file(directory + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = encode(Payload{arguments, now});
    // A return before the commit leaves an earlier handoff as it was, because QSaveFile replaces
    // the target only on commit.
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

bool removeDirectory(const QString& directory)
{
    return QDir(directory).removeRecursively();
}

} // namespace

QString defaultDirectory()
{
    return AppPaths::current().cacheDirectory() + QStringLiteral("/Relaunch");
}

QByteArray encode(const Payload& payload)
{
    QCborArray arguments;
    for (const QString& argument : payload.arguments)
        arguments.append(argument);
    QCborMap map;
    map.insert(QStringLiteral("arguments"), arguments);
    // Kept in UTC so that a change of time zone between the two launches does not shift the age.
    map.insert(QStringLiteral("created"), QCborValue(payload.created.toUTC()));
    return QCborValue(map).toCbor();
}

std::optional<Payload> decode(const QByteArray& data)
{
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !root.isMap())
        return std::nullopt;
    const QCborMap map = root.toMap();
    const QCborValue arguments = map.value(QStringLiteral("arguments"));
    const QCborValue created = map.value(QStringLiteral("created"));
    // A missing key gives an undefined value, which fails these type checks just like a value of
    // the wrong type.
    if (!arguments.isArray() || !created.isDateTime())
        return std::nullopt;
    Payload payload;
    for (const QCborValue& argument : arguments.toArray()) {
        if (!argument.isString())
            return std::nullopt;
        payload.arguments.append(argument.toString());
    }
    payload.created = created.toDateTime();
    if (!payload.created.isValid())
        return std::nullopt;
    return payload;
}

QCoro::Task<bool> write(QStringList arguments, QDateTime now, QString directory)
{
    // The job captures its own copies, so it does not depend on the coroutine frame while it runs.
    QFuture<bool> job = Async::onSharedPool([arguments, now, directory] { return writeFile(arguments, now, directory); });
    co_return co_await job;
}

QStringList takeNow(const QDateTime& now, const QString& directory)
{
    const QString path = directory + QLatin1Char('/') + fileName;
    QStringList accepted;
    if (const std::optional<QByteArray> data = readRegularFile(path)) {
        if (const std::optional<Payload> payload = decode(*data)) {
            const qint64 ageMs = payload->created.msecsTo(now);
            // Milliseconds keep the limits exact. Created 600.000 s ago gives 600000 and is
            // accepted, 600.001 s is not; created 60 s ahead gives -60000 and is refused, 59.999 s
            // ahead is accepted.
            if (ageMs <= maxAgeSeconds * 1000 && -ageMs < maxAheadSeconds * 1000)
                accepted = payload->arguments;
        }
    }
    ::unlink(QFile::encodeName(path).constData()); // only this name; a failure changes nothing
    return accepted;
}

QCoro::Task<void> discard(QString directory)
{
    QFuture<bool> job = Async::onSharedPool([directory] { return removeDirectory(directory); });
    co_await job;
}

} // namespace UpdateResumeHandoff
