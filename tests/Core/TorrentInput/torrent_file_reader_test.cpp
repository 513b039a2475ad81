// `.torrent` file reading within a size limit, against real files.
#include "Core/TorrentInput.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace {

using Failure = TorrentFileReader::Failure;

// Each test gets its own instance and so its own temporary folder, which the `dir` member deletes
// again when the test ends.
class TorrentFileReaderTest : public ::testing::Test {
protected:
    // The file is closed when `file` goes out of scope, so the bytes are flushed before a caller
    // hands the path to the reader.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

    QTemporaryDir dir;
};

TEST_F(TorrentFileReaderTest, LimitsAndFailures) {
    // Ten bytes put the limits 10 and 9 on either side of the boundary: 10 must return the data, 9
    // must not.
    const QByteArray ten(10, 'x');
    const QString file = write("a.torrent", ten);
    const QString empty = write("empty.torrent", {});
    const QString link = dir.filePath("link.torrent");
    ASSERT_EQ(::symlink(file.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    const QString fifo = dir.filePath("fifo.torrent");
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);

    struct Case {
        const char* what;
        QUrl url;
        std::int64_t maxBytes;
        std::variant<QByteArray, Failure> expected;
    };
    // The last limit is the largest 64-bit value, where limit + 1 would overflow; it must be
    // refused even though the file is only ten bytes.
    const Case cases[] = {
        {"size equal to the limit", url(file), 10, ten},
        {"size below the limit", url(file), 16 * 1024 * 1024, ten},
        {"one byte over the limit", url(file), 9, Failure::tooLarge},
        {"limit zero", url(file), 0, Failure::tooLarge},
        {"symbolic link to a regular file", url(link), 10, ten},
        {"empty file has no data", url(empty), 10, Failure::unreadable},
        {"folder", url(dir.path()), 10, Failure::unreadable},
        {"missing file", url(dir.filePath("missing.torrent")), 10, Failure::unreadable},
        {"FIFO is not a regular file", url(fifo), 10, Failure::unreadable},
        {"not a file URL", QUrl("https://example.com/a.torrent"), 10, Failure::unreadable},
        {"negative limit", url(file), -1, Failure::unreadable},
        {"limit that cannot be exceeded by one", url(file), std::numeric_limits<std::int64_t>::max(),
         Failure::unreadable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TorrentFileReader::read(c.url, c.maxBytes), c.expected) << c.what;
    }
}

TEST_F(TorrentFileReaderTest, FileWithoutReadPermissionIsUnreadable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    // Eight bytes against a limit of 100, so only the missing permission can make the read fail.
    const QString file = write("locked.torrent", "d4:infoe");
    ASSERT_EQ(::chmod(file.toLocal8Bit().constData(), 0), 0);
    EXPECT_EQ(TorrentFileReader::read(url(file), 100), TorrentFileReader::Result(Failure::unreadable));
}

TEST_F(TorrentFileReaderTest, ReadsALargeFileWhole) {
    // The odd 17 bytes keep the size off any round block boundary, so a lost final partial block
    // would show.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // Neighbouring bytes differ, which an all-zero file would not offer: a shifted or zero-filled
    // stretch changes the comparison.
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    const QString file = write("big.torrent", big);
    EXPECT_EQ(TorrentFileReader::read(url(file), TorrentFileReader::openingLimit), TorrentFileReader::Result(big));
    EXPECT_EQ(TorrentFileReader::read(url(file), big.size() - 1), TorrentFileReader::Result(Failure::tooLarge));
}

}  // namespace
