/*
 * Stores a torrent as CBOR in a uniquely named file and reads it back for the next process.
 * writeNow() encodes and commits the file; takeNow() checks its location, type and size, decodes
 * it and then removes the directory. The coroutines run this blocking work on the shared pool,
 * with the arguments copied into each job so that it does not rely on the caller's objects.
 */
#include "Core/Relaunch/RelaunchHandoff.h"

#include "Core/Async/SharedPool.h"
#include "Core/Platform/AppPaths.h"
#include "Core/TorrentInput.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RelaunchHandoff {

QString defaultDirectory()
{
    return AppPaths::current().cacheDirectory() + QStringLiteral("/Relaunch");
}

QByteArray encode(const StoredTorrent& torrent)
{
    QCborMap map;
    map.insert(QStringLiteral("torrent"), torrent.data);
    if (torrent.magnetURI)
        map.insert(QStringLiteral("magnetURI"), *torrent.magnetURI);
    return map.toCborValue().toCbor();
}

// A missing "magnetURI" is accepted, but one that is not text rejects the whole file, as does a
// "torrent" that is not a byte array.
std::optional<StoredTorrent> decode(const QByteArray& bytes)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue data = map.value(QStringLiteral("torrent"));
    if (!data.isByteArray())
        return std::nullopt;
    StoredTorrent torrent;
    torrent.data = data.toByteArray();
    if (map.contains(QStringLiteral("magnetURI"))) {
        const QCborValue magnet = map.value(QStringLiteral("magnetURI"));
        if (!magnet.isString())
            return std::nullopt;
        torrent.magnetURI = magnet.toString();
    }
    return torrent;
}

std::optional<QString> writeNow(const StoredTorrent& torrent, const QString& directory)
{
    if (!AppPaths::makeFolder(directory))
        return std::nullopt;
    ::chmod(QFile::encodeName(directory).constData(), 0700);
    const QString path =
        directory + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".plist");
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader of this path
    // finds no half-written torrent.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Set before the write, so the mode is narrowed before any content goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(encode(torrent)) < 0 || !file.commit())
        return std::nullopt;
    return path;
}

namespace {

std::optional<QByteArray> readRegularFile(const QString& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a link. O_NONBLOCK lets the
    // open of a FIFO return without waiting for a writer, so the type test below can refuse it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<QByteArray> result;
    // Tested on the open descriptor rather than the path, so the answer concerns the very file
    // that is read. The size limit is applied before the buffer is allocated.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= TorrentFileReader::openingLimit) {
        QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        // One read() may deliver less than asked: for 10,000 bytes, a first read of 4,096 leaves
        // 5,904 to request. An interrupted call is repeated; end of file or another error ends the
        // loop.
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        // A file that shrank after fstat() falls short here and gives nothing, so no uninitialized
        // tail is returned.
        if (done == bytes.size())
            result = bytes;
    }
    ::close(fd);
    return result;
}

} // namespace

std::optional<StoredTorrent> takeNow(const QString& file, const QString& directory)
{
    std::optional<StoredTorrent> result;
    // The comparison is textual, on cleaned paths: with directory "/a/R/", the file "/a/R/x.plist"
    // has folder "/a/R" and matches, while "/a/R/sub/x.plist" does not.
    const QString folder = QFileInfo(QDir::cleanPath(file)).path();
    if (!file.isEmpty() && folder == QDir::cleanPath(directory)) {
        if (const std::optional<QByteArray> bytes = readRegularFile(file))
            result = decode(*bytes);
    }
    // Has to follow the read, because an accepted file lies in this directory.
    QDir(directory).removeRecursively(); // removes links, never follows them
    return result;
}

QCoro::Task<std::optional<QString>> write(StoredTorrent torrent, QString directory)
{
    auto future = Async::onSharedPool([torrent, directory] { return writeNow(torrent, directory); });
    co_return co_await future;
}

QCoro::Task<std::optional<StoredTorrent>> take(QString file, QString directory)
{
    auto future = Async::onSharedPool([file, directory] { return takeNow(file, directory); });
    co_return co_await future;
}

QCoro::Task<void> discard(QString file)
{
    auto future = Async::onSharedPool([file] { QFile::remove(file); });
    co_await future;
}

} // namespace RelaunchHandoff
