/*
 * Wires the fakes into a model, drives it through the Qt event loop and takes it down again after
 * each test. The constructor prepares the fakes and four sample torrents, the test adjusts them
 * and calls make(), and it then alternates between model calls and pumpUntil() or settleWork().
 * The order matters at the end: held gates are released, the model is shut down and deleted, and
 * the history and player it points to go last. A torrent's bytes are a short word such as "pair",
 * which serves as file content and as the key to its metadata.
 */
#pragma once

// An OpeningModel over the recording fakes, a manual clock, a preferences
// file in a temporary folder, and hand-made torrents: a parser fake maps
// registered bytes to their metadata, a reader fake maps file URLs to bytes.

#include "opening_fakes.h"

#include "Core/History/HistoryIdentity.h"
#include "Core/NativeTorrent.h"
#include "Core/NativeWorker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

namespace opening_test {

// Forty digits is the length of a version 1 info-hash written in hex, so hexOf('b') can also be
// put into a magnet link. A different digit for each sample torrent keeps their identities apart.
inline QString hexOf(char digit, int count = 40)
{
    return QString(count, QChar(digit));
}

// Metadata of a torrent with the given files (path, length).
inline TorrentMetadata makeMetadata(const QString& name, const QString& v1,
                                    const std::vector<std::pair<QString, std::int64_t>>& files)
{
    TorrentMetadata metadata;
    metadata.name = name;
    metadata.infoHashes.v1 = v1;
    metadata.pieceLength = 16384;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Files lie end to end, so each offset is the sum of the lengths before it. In "pair" the
        // video starts at 0, the subtitle at 1000, and the total is 1010. The index is the
        // position in the list.
        metadata.files.push_back(TorrentFile{static_cast<std::int64_t>(i), files[i].first, files[i].second, offset, false});
        offset += files[i].second;
    }
    metadata.totalSize = offset;
    // Rounds up, so a partly filled last piece counts: 1010 bytes give (1010 + 16383) / 16384 = 1
    // piece, and 16385 bytes give 2.
    metadata.pieceCount = (offset + metadata.pieceLength - 1) / metadata.pieceLength;
    return metadata;
}

class OpeningFixture : public ::testing::Test {
protected:
    OpeningFixture()
    {
        // Qt allows one application object per process, and the event pump needs it, so it is
        // created by the first test that finds none.
        if (!QCoreApplication::instance())
            kestrin::test::application();
        // Each test has its own folder and so its own preferences file, which keeps an
        // acknowledged disclosure from leaking into the next test.
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("preferences.json")));
        player = new FakePlayer(log);
        history = new FakeHistory(log);
        status = std::make_shared<FakeStatus>(log);
        recovery = std::make_shared<FakeRecovery>(log);
        subtitles = std::make_shared<FakeSubtitles>(log);
        resolver = std::make_shared<FakeResolver>();
        starter = std::make_shared<FakeStarter>(log);
        registerTorrent("single", makeMetadata("Single", hexOf('a'), {{"Single/movie.mkv", 1000}}));
        registerTorrent("pair", makeMetadata("Pair", hexOf('b'), {{"Pair/movie.mkv", 1000}, {"Pair/movie.srt", 10}}));
        // Two files share the name e1.mkv, so only the path or the index tells them apart. Index 2
        // is the one in Season 2.
        registerTorrent("nested", makeMetadata("Show", hexOf('c'),
                                               {{"Show/Season 1/e1.mkv", 1000},
                                                {"Show/Season 1/e2.mkv", 1000},
                                                {"Show/Season 2/e1.mkv", 1000},
                                                {"Show/notes.txt", 5}}));
        registerTorrent("novideo", makeMetadata("Docs", hexOf('d'), {{"Docs/a.txt", 5}, {"Docs/b.txt", 6}}));
    }

    // The model goes first because it holds plain pointers to history and player. A test that did
    // not call make() has no model to end.
    ~OpeningFixture() override
    {
        if (model)
            endWork();
        delete model;
        delete history;
        delete player;
    }

    // Lets every held fake go and shuts the model down as the application
    // does at quit, so no work item is left suspended when the test ends.
    void endWork()
    {
        // Gates must open before the shutdown starts, or work parked on one could keep it waiting.
        // The ones that were not set are skipped.
        for (std::optional<Gate>* gate : {&holdRead, &holdParse, &starter->hold, &history->holdRecord,
                                          &history->holdRecords, &history->holdStored, &history->holdEnd}) {
            if (*gate)
                (*gate)->release();
        }
        for (const std::shared_ptr<FakeSession>& session : starter->sessions) {
            if (session->holdStop)
                session->holdStop->release();
        }
        model->onWorkFinished = nullptr; // a test's hook may capture its own locals
        // Cleared first so that a stop made during the shutdown completes at once. A stop that was
        // already held is then signalled separately.
        player->holdStop = false;
        if (player->releaseStop)
            player->releaseStop->signal();
        // Shared with the coroutine because the wait below gives up after its bound: a shutdown
        // that finishes later still writes to a live flag.
        auto done = std::make_shared<bool>(false);
        endModel(model, done);
        pumpUntil([done] { return *done; });
        settle();
    }
    static QCoro::Task<void> endModel(OpeningModel* model, std::shared_ptr<bool> done)
    {
        auto shutdownJob = model->shutdown();
        co_await std::move(shutdownJob);
        *done = true;
    }

    void registerTorrent(const QByteArray& bytes, TorrentMetadata metadata) { torrents[bytes] = std::move(metadata); }

    // Builds the contents directly, without the parser or a log line. Bytes that are not
    // registered throw from at().
    TorrentContents contentsOf(const QByteArray& bytes) const
    {
        return TorrentContents(torrents.at(bytes), bytes, std::nullopt);
    }

    // The index picks the file the history key refers to. The last field is true for a torrent
    // with more than one file, so "nested" gives true and "single" false.
    RecentEntry recentFor(const QByteArray& bytes, std::int64_t index, bool available = true) const
    {
        const TorrentMetadata& metadata = torrents.at(bytes);
        return RecentEntry{historyKey(metadata, index), metadata.name, 0, std::nullopt,
                           QDateTime::currentDateTimeUtc(), false, available, metadata.files.size() > 1};
    }

    // Builds the model; call after adjusting the fakes.
    OpeningModel& make(bool withHistory = true)
    {
        OpeningModel::Dependencies d;
        d.player = player;
        d.cacheLimit = &cacheLimit;
        // Without history the model gets a null pointer, while the fixture still owns the fake and
        // deletes it.
        d.history = withHistory ? history : nullptr;
        d.status = status;
        d.recovery = recovery;
        d.subtitles = subtitles;
        d.resolver = resolver;
        d.starter = starter;
        d.defaults = defaults.get();
        d.metadataTimeout = std::chrono::seconds(60);
        d.sessionsRoot = folder.filePath(QStringLiteral("sessions"));
        d.clock = &clock;
        // Read once here, so realFiles must be set before make() is called.
        if (!realFiles) {
            // The lambdas are not coroutines themselves. They pass the fixture on as an argument,
            // so a suspended call depends on the fixture and not on the lambda object that started
            // it.
            d.reader = [this](QUrl url) { return read(this, std::move(url)); };
            d.parser = [this](QByteArray data, Async::Cancellation) { return parse(this, std::move(data)); };
        } else {
            // The application's reader on real files; registered bytes still
            // parse to their hand-made metadata, anything else is parsed for real.
            d.parser = [this](QByteArray data, Async::Cancellation cancellation) {
                // Only one branch runs, so data is moved once. Bytes parsed for real do not pass
                // through parse(), and neither holdParse nor the log sees them.
                return torrents.count(data) ? parse(this, std::move(data))
                                            : NativeTorrent::parseMetadata(std::move(data), NativeWorker::metadata(),
                                                                           std::move(cancellation));
            };
        }
        d.sweep = [this](QString root) { return sweep(this, std::move(root)); };
        // Overwrites the pointer without deleting. A test that builds a second model must first
        // call endWork() and delete the old one.
        model = new OpeningModel(std::move(d));
        return *model;
    }

    // The look-up uses the file name alone, so the folder in the URL does not matter, and it runs
    // after the wait. A name that is not in files gives the unreadable failure.
    static QCoro::Task<TorrentFileReader::Result> read(OpeningFixture* self, QUrl url)
    {
        self->log->push_back("read " + url.fileName().toStdString());
        if (self->holdRead) {
            Gate gate = *self->holdRead;
            co_await gate.open->wait();
        }
        auto found = self->files.find(url.fileName());
        if (found == self->files.end())
            co_return TorrentFileReader::Result(TorrentFileReader::Failure::unreadable);
        QByteArray copy = found->second;
        co_return TorrentFileReader::Result(copy);
    }

    // The bytes are logged as text, giving lines such as "parse pair". Bytes that are not
    // registered, such as "garbage", throw, and the exception reaches whoever awaits the task.
    static QCoro::Task<TorrentMetadata> parse(OpeningFixture* self, QByteArray data)
    {
        self->log->push_back("parse " + data.toStdString());
        if (self->holdParse) {
            Gate gate = *self->holdParse;
            co_await gate.open->wait();
        }
        auto found = self->torrents.find(data);
        if (found == self->torrents.end())
            throw KestrinError::invalidMetadata("not a torrent");
        TorrentMetadata copy = found->second; // co_return of a reference moves from it
        co_return copy;
    }

    // Deletes nothing and ignores the root. The counter and the log line show that a sweep was
    // asked for.
    static QCoro::Task<CacheCleanupReport> sweep(OpeningFixture* self, QString)
    {
        self->log->push_back("sweep");
        ++self->sweeps;
        co_return CacheCleanupReport{};
    }

    // Without this an opening parks at the disclosure sheet, so tests about later stages call it
    // first.
    void acknowledge() { defaults->set(Preferences::uploadDisclosureAcknowledged, true); }

    // Only forms the URL. No file is created, which is enough for the fake reader because it goes
    // by name.
    QUrl fileUrl(const QString& name) const { return QUrl::fromLocalFile(folder.filePath(name)); }

    // The condition is tested before any event is processed, so one that already holds returns
    // true at once. False means the bound ran out.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            // Objects given to deleteLater() may wait for a running event loop, which these tests
            // do not have, so their deletion is sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }
    // The condition is never true, so this pumps for the full 30 milliseconds and lets late
    // signals and deletions arrive.
    void settle() { pumpUntil([] { return false; }, std::chrono::milliseconds(30)); }
    // Returns false if work is still in flight at the bound, and settles only on success. Work
    // parked on a gate counts as in flight, so open the gate first.
    bool settleWork()
    {
        return pumpUntil([this] { return model->workInFlight() == 0; }) && (settle(), true);
    }
    // Empties the shared vector instead of replacing it, since the fakes hold the same pointer.
    void clearLog() { log->clear(); }
    // Compares whole lines: "history.record" alone does not match "history.record Pair/movie.mkv".
    bool logged(const std::string& line) const
    {
        return std::find(log->begin(), log->end(), line) != log->end();
    }
    std::vector<std::string> logged() const { return *log; }

    // Declared first and so destroyed last, after the preferences that live inside it.
    QTemporaryDir folder;
    CallLog log = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<UserDefaults> defaults;
    Async::ManualClock clock;
    CacheLimitModel cacheLimit;
    FakePlayer* player = nullptr;
    FakeHistory* history = nullptr;
    std::shared_ptr<FakeStatus> status;
    std::shared_ptr<FakeRecovery> recovery;
    std::shared_ptr<FakeSubtitles> subtitles;
    std::shared_ptr<FakeResolver> resolver;
    std::shared_ptr<FakeStarter> starter;
    std::map<QByteArray, TorrentMetadata> torrents;
    std::map<QString, QByteArray> files;
    std::optional<Gate> holdRead, holdParse;
    bool realFiles = false; // the application's reader, see make()
    int sweeps = 0;
    OpeningModel* model = nullptr;
};

} // namespace opening_test
