// Progress checkpoints committed through the history store, one after
// another, against the bare file work of the same bytes: write + fsync +
// rename + folder fsync. Also the encoding alone. Prints figures; it never
// fails on time.
//
//   history_store_bench [--commits N] [--dir PATH]
//
// The history holds 10 000 file records (2 000 torrents with 5 files each).
// Run it on a real disk: tmpfs makes fsync free and hides the cost.

#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryDate.h"
#include "Core/History/HistoryStoreCore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fills a scratch folder with a large history, loads it through the store and then times repeated
// progress commits to a single record. After each commit the resulting document is encoded and
// written by plain file calls in the same folder, with the two steps timed apart. The three lists
// of samples are reduced to percentiles and a rate, and the store's are divided by those of the
// plain write. The document must be on disk before the load, and the load must come before the
// commits, or the store would not start from the full history.
struct Figures {
    double p50Ms = 0;
    double p99Ms = 0;
    double perSecond = 0;
};

// Percentiles are picked by index from a sorted copy: ten samples give index 5 for p50 and index
// 9, the slowest, for p99. The rate is 1000 divided by the mean in milliseconds. The list must not
// be empty; main takes at least ten samples.
Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for (double m : ms)
        total += m;
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    return Figures{at(0.50), at(0.99), 1000.0 * static_cast<double>(ms.size()) / total};
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Tells file systems apart by the magic number from statfs. The ext family shares one number,
// hence the joint name. The result is used for the printed heading alone, so a failed call is no
// error.
const char* fileSystemName(const QString& path)
{
    struct statfs info {};
    if (::statfs(path.toLocal8Bit().constData(), &info) != 0)
        return "unknown";
    // The type of f_type differs between platforms; the cast gives the labels one unsigned type to
    // compare with.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs (fsync is free here: figures are not meaningful)";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    case 0x6969: return "nfs";
    default: return "other";
    }
}

// Writes the index plus one in hexadecimal, padded with zeros on the left: index 15 with 40 digits
// becomes 38 zeros and "10". The widths used, 64 and 40, are the hex lengths of SHA-256 and SHA-1.
QString hexKey(int i, int digits)
{
    return QString::number(i + 1, 16).rightJustified(digits, '0');
}

HistoryDocument tenThousandRecords()
{
    HistoryDocument document;
    for (int t = 0; t < 2000; ++t) {
        HistoryDocument::TorrentEntry entry{TorrentIdentity::make("v2:" + hexKey(t, 64), {"v1:" + hexKey(t, 40)}), {},
                                            std::nullopt, std::nullopt};
        for (int f = 0; f < 5; ++f) {
            const FileIdentity file = FileIdentity::make(QStringLiteral("Show %1/Season 1/Episode %2.mkv").arg(t).arg(f),
                                                         700'000'000 + f);
            // The date grows by 10 ms per torrent and 1 ms per file, so no two records share one:
            // torrent 7, file 2 lies 72 ms after the base.
            entry.files.emplace(file, PlaybackRecord{file, 600'000 + f, 2'700'000, HistoryDate::fromMSecs(1'700'000'000'000LL + t * 10 + f),
                                                     true, false, std::nullopt});
        }
        document.torrents.push_back(std::move(entry));
    }
    return document;
}

// The bare file work of one document write.
void plainWrite(const QString& dir, const QByteArray& bytes)
{
    // The temporary file sits in the target's own folder because rename replaces a file atomically
    // only within one file system.
    const std::string temporary = (dir + "/.plain." + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".tmp").toStdString();
    const std::string target = (dir + "/plain.json").toStdString();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const char* next = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    // A single write may accept just part of the bytes, so the loop goes on from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(fd, next, left);
        if (n <= 0)
            break;
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), target.c_str());
    // The rename changes the folder's entries, so the folder needs an fsync of its own for the new
    // name to survive a power loss.
    const int folder = ::open(dir.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
}

} // namespace

int main(int argc, char** argv)
{
    int commits = 200;
    QString base = QDir::currentPath();
    // Reads name and value pairs. An unknown name is skipped together with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--commits") == 0)
            commits = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir scratch(base + "/history-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a folder below %s\n", base.toLocal8Bit().constData());
        return 1;
    }
    const QString dir = scratch.path() + "/History";
    QDir().mkpath(dir);
    std::printf("history_store: %d commits, 10000 records (2000 torrents x 5 files)\n", commits);
    std::printf("folder: %s\nfile system: %s\n", dir.toLocal8Bit().constData(), fileSystemName(dir));

    const HistoryDocument document = tenThousandRecords();
    const QByteArray encoded = *HistoryCodec::encode(document);
    FileHistoryStorage(dir).write(encoded);
    std::printf("document: %lld bytes\n", static_cast<long long>(encoded.size()));

    HistoryStoreCore store(std::make_unique<FileHistoryStorage>(dir), HistoryMigrations::standard(), {});
    const HistoryLoadOutcome outcome = store.load();
    std::printf("load: %s\n", outcome.description().c_str());

    std::vector<double> storeMs;
    std::vector<double> plainMs;
    std::vector<double> encodeMs;
    // Repeats the path, size and hashes that tenThousandRecords gives torrent 7, file 2, so the
    // commits address a record that already exists.
    const HistoryKey key{TorrentIdentity::make("v2:" + hexKey(7, 64), {"v1:" + hexKey(7, 40)}),
                         FileIdentity::make(QStringLiteral("Show 7/Season 1/Episode 2.mkv"), 700'000'002)};
    // Interleaved, so both see the same disk and machine load.
    for (int i = 0; i < commits; ++i) {
        // The position moves by 4 000 each time, so every commit carries a change: 600 000 first,
        // 1 396 000 at the last of 200.
        const HistoryUpdate update{key, HistoryUpdate::Kind::progress(600'000 + 4'000 * i), 2'700'000,
                                   QDateTime::currentDateTimeUtc(), false};
        auto start = Clock::now();
        // The token's second number starts at 1 and rises with each commit, so no two commits
        // carry the same token.
        const auto result = store.commit(update, HistoryWriteToken{1, static_cast<std::uint64_t>(i) + 1}, std::nullopt);
        storeMs.push_back(since(start));
        // An unsaved commit would add a sample that does not stand for a full write, so the bench
        // stops instead.
        if (!result.saved) {
            std::fprintf(stderr, "commit %d was not saved\n", i);
            return 1;
        }
        start = Clock::now();
        // Taken from the store after its commit, so the plain write carries the same history.
        // Encoding is timed apart and stays out of the plain figure.
        const QByteArray bytes = *HistoryCodec::encode(store.document());
        encodeMs.push_back(since(start));
        start = Clock::now();
        plainWrite(dir, bytes);
        plainMs.push_back(since(start));
    }
    const Figures s = figures(storeMs);
    const Figures p = figures(plainMs);
    const Figures e = figures(encodeMs);
    std::printf("%-34s p50 %8.2f ms  p99 %8.2f ms  %8.1f /s\n", "store commit", s.p50Ms, s.p99Ms, s.perSecond);
    std::printf("%-34s p50 %8.2f ms  p99 %8.2f ms  %8.1f /s\n", "write+fsync+rename+dir fsync", p.p50Ms, p.p99Ms, p.perSecond);
    std::printf("%-34s p50 %8.2f ms  p99 %8.2f ms\n", "full encode alone (no reuse)", e.p50Ms, e.p99Ms);
    // Throughput is divided the other way round, so above 1 means a slower store in all three
    // ratios: 50 commits against 100 plain writes per second print 2.00.
    std::printf("ratio store/plain: p50 %.2f  p99 %.2f  throughput %.2f (target: at most 2x)\n", s.p50Ms / p.p50Ms,
                s.p99Ms / p.p99Ms, p.perSecond / s.perSecond);
    return 0;
}
