// The recently played list and kept `.torrent` copies: which records are
// listed and how, hiding and clearing, and the copies' life through the
// threaded store with the real validator on real torrents made by
// kestrin-mktorrent.
#include "Core/History/PlaybackHistoryStore.h"
#include "Core/Models/task_harness.h"
#include "Core/TorrentModels.h"
#include "history_store_support.h"
#include "support/tool_process.h"

#include <libtorrent/torrent_info.hpp>

#include <QDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace history_fixtures;

namespace {

// The torrent most of these tests record under. Tests that need another one use a different digit.
const TorrentIdentity T1 = torrent(v1Key('1'));

// Stands in for the validator, whose result is the number of files in a kept copy, or none when no
// usable copy exists. Returning none makes the listed entries unavailable, which suits tests about
// order and visibility.
std::optional<int> noCopyCheck(const QByteArray&, const TorrentIdentity&) { return std::nullopt; }

TEST(HistoryRecents, ListOrderAndVisibility)
{
    StoreFixture f;
    // Records f0 to f5 at times 100 to 105. With same-a, also at 105, there are seven candidates
    // for a list of five, so it reads same-a, f5, f4, f3, f2.
    for (int i = 0; i < 6; ++i)
        f.store->commit(progress(key(T1, QString("f%1").arg(i)), 1, 100 + i), {1, std::uint64_t(i) + 1}, std::nullopt);
    f.store->commit(progress(key(T1, "same-a"), 1, 105), {1, 7}, std::nullopt);
    auto list = f.store->recents(noCopyCheck);
    ASSERT_EQ(list.size(), 5u);
    // Equal times: the greater path first.
    EXPECT_EQ(list[0].key.file.path(), "same-a");
    EXPECT_EQ(list[1].key.file.path(), "f5");
    EXPECT_EQ(list[4].key.file.path(), "f2");
    EXPECT_FALSE(list[0].isAvailable);

    // Hiding one brings the next one in; unknown keys need no write.
    const int writes = f.storage->writes;
    // One call names an unknown file in a known torrent, the other a known path in an unknown
    // torrent. Both count as success because the entry is already absent, and the write counter
    // must not move.
    EXPECT_TRUE(f.store->removeFromRecents(key(T1, "nothing"), at(0)));
    EXPECT_TRUE(f.store->removeFromRecents(key(torrent(v1Key('9')), "f1"), at(0)));
    EXPECT_EQ(f.storage->writes, writes);
    // The list becomes same-a, f4, f3, f2, f1: f4 moves up into the second place and f1 enters at
    // the end.
    EXPECT_TRUE(f.store->removeFromRecents(key(T1, "f5"), at(0)));
    list = f.store->recents(noCopyCheck);
    EXPECT_EQ(list[1].key.file.path(), "f4");
    EXPECT_EQ(list[4].key.file.path(), "f1");

    // Clearing with an early date still hides everything.
    EXPECT_TRUE(f.store->clearRecents(at(0)));
    EXPECT_TRUE(f.store->recents(noCopyCheck).empty());
    // The last argument, startsViewing, marks a new viewing, and that brings a hidden record back
    // to the list. The other records stay hidden.
    f.store->commit(progress(key(T1, "f0"), 1, 200, std::nullopt, true), {1, 8}, std::nullopt);
    list = f.store->recents(noCopyCheck);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key.file.path(), "f0");
}

// Builds the stored document by hand, to test states a reader may find on disk without going
// through commits.
TEST(HistoryRecents, StoredVisibilityRules)
{
    StoreFixture f;
    HistoryDocument document;
    HistoryDocument::TorrentEntry entry{T1, {}, "Name", std::nullopt};
    PlaybackRecord notPlayed = record(file("not played"), 0, 5);
    notPlayed.hasPlayed = false;
    PlaybackRecord removedAtSameTime = record(file("removed"), 0, 5);
    // The removal time equals the record's own time of 5. The tie counts as removed, so the record
    // must not be listed.
    removedAtSameTime.removedFromRecentsAt = at(5);
    PlaybackRecord visible = record(file("visible"), 0, 5);
    for (const PlaybackRecord& r : {notPlayed, removedAtSameTime, visible})
        entry.files.emplace(r.file, r);
    document.torrents.push_back(entry);
    // The file is put in place before the first call on the store, so that the list comes from it.
    f.put("playback-history.json", *HistoryCodec::encode(document));
    const auto list = f.store->recents(noCopyCheck);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key.file.path(), "visible");
    EXPECT_EQ(list[0].torrentName, QStringLiteral("Name"));
}

// With a known duration, either of two rules completes a record: at most 3000 ms left, or at least
// 90 % played. 17000 of 20000 is just 85 % but has 3000 ms left; 90000 of 100000 has 10000 ms left
// but is 90 %.
TEST(HistoryRecents, CompletionTable)
{
    struct Case {
        std::int64_t position;
        std::optional<std::int64_t> duration;
        bool hasPlayed;
        bool isCompleted;
        bool expected;
    };
    // A duration of 0 behaves like an unknown one, otherwise position 5000 would lie past the end
    // and count as completed. In the short-file row, 2500 minus 3000 is negative, so a played
    // record of that length is within the last 3 s at position 2000, although that is 80 %.
    // Without a duration, the stored isCompleted flag alone decides.
    const std::vector<Case> cases = {
        {17000, 20000, true, false, true},    // duration minus 3000
        {16999, 20000, true, false, false},
        {90000, 100000, true, false, true},   // 90 %
        {89999, 100000, true, false, false},
        {0, std::nullopt, true, false, false},
        {5000, 0, true, false, false},
        {0, std::nullopt, true, true, true},
        {99999, 100000, false, false, false},  // never completed without hasPlayed
        {2000, 2500, true, false, true},       // short file: within the last 3 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        PlaybackRecord r{file("x"), c.position, c.duration, at(1), c.hasPlayed, c.isCompleted, std::nullopt};
        // The second argument is the number of files found in the kept copy: 1 means available
        // with a single file, 2 sets hasMultipleFiles, and none means not available.
        const RecentEntry entry = HistoryStoreCore::recentEntry({T1, r, std::nullopt}, 1);
        EXPECT_EQ(entry.isCompleted, c.expected);
        EXPECT_TRUE(entry.isAvailable);
        EXPECT_FALSE(entry.hasMultipleFiles);
    }
    EXPECT_TRUE(HistoryStoreCore::recentEntry({T1, record(file("x"), 0, 1), std::nullopt}, 2).hasMultipleFiles);
    EXPECT_FALSE(HistoryStoreCore::recentEntry({T1, record(file("x"), 0, 1), std::nullopt}, std::nullopt).isAvailable);
}

TEST(HistoryRecents, SourceNameMagnetAndCopyLimits)
{
    StoreFixture f;
    const HistoryKey K = key(T1, "a");
    // The prefix "magnet:?xt=" has 11 characters, so the whole link is exactly 4096 long, the
    // longest that is kept.
    const QString magnet4096 = "magnet:?xt=" + QString(4096 - 11, 'x');
    // Empty data means there is no copy to write, but the name and the magnet link are stored all
    // the same.
    f.store->commit(progress(K, 1, 1), {1, 1}, RecentSource{"Film", QByteArray(), magnet4096});
    EXPECT_EQ(f.storage->copyWrites, 0);
    EXPECT_EQ(f.store->document().torrents[0].name, QStringLiteral("Film"));
    EXPECT_EQ(f.store->document().torrents[0].magnetURI, magnet4096);
    // Both the data and the link are one over their limit. The oversized link is not cut; it also
    // clears the one stored before, while the new name is still taken.
    f.store->commit(progress(K, 1, 2), {1, 2},
                    RecentSource{"Film 2", QByteArray(HistoryStorage::maxFileBytes + 1, 'd'), magnet4096 + "y"});
    EXPECT_EQ(f.storage->copyWrites, 0);
    EXPECT_EQ(f.store->document().torrents[0].name, QStringLiteral("Film 2"));
    EXPECT_EQ(f.store->document().torrents[0].magnetURI, std::nullopt);
    // The data is no complete torrent, yet it is written: a commit does not parse it, the check
    // comes when the list is made. A name, unlike a link, is cut to its limit, here from 1100 to
    // 1024 characters.
    f.store->commit(progress(K, 1, 3), {1, 3}, RecentSource{QString(1100, 'n'), "d4:infoe", std::nullopt});
    EXPECT_EQ(f.storage->copyWrites, 1);
    EXPECT_EQ(f.store->document().torrents[0].name, QString(1024, 'n'));
    EXPECT_TRUE(QFile::exists(f.copyPath(T1.canonical())));
}

// A torrent with no record left on the list loses what was kept to reopen it, but its entry and
// playback record stay in the document.
TEST(HistoryRecents, FallingOffTheListRemovesCopyNameAndMagnet)
{
    StoreFixture f;
    f.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, RecentSource{"Film", "d4:infoe", "magnet:?xt=1"});
    ASSERT_TRUE(QFile::exists(f.copyPath(T1.canonical())));
    // Five other torrents at times 10 to 14, later than the record at time 1, fill the five places
    // and push T1 out with the last commit.
    for (int i = 0; i < 5; ++i) {
        const TorrentIdentity other = torrent(v1Key(static_cast<char>('a' + i)));
        f.store->commit(progress(key(other, "b"), 1, 10 + i), {2, std::uint64_t(i) + 1}, std::nullopt);
    }
    EXPECT_FALSE(QFile::exists(f.copyPath(T1.canonical())));
    // Decodes the file itself instead of asking the store, which proves that the removal was
    // written and not just made in memory.
    const auto written = std::get<HistoryDocument>(HistoryCodec::decode(f.bytes("playback-history.json")));
    const auto entry = std::find_if(written.torrents.begin(), written.torrents.end(),
                                    [](const auto& e) { return e.identity == T1; });
    ASSERT_NE(entry, written.torrents.end());
    EXPECT_EQ(entry->name, std::nullopt);
    EXPECT_EQ(entry->magnetURI, std::nullopt);
}

// Clearing returns false when a copy could not be deleted. The next call must try that copy again,
// even though the earlier call already dealt with the list.
TEST(HistoryRecents, ClearRecentsReportsCopiesLeft)
{
    StoreFixture f;
    f.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, RecentSource{"Film", "d4:infoe", std::nullopt});
    f.storage->failing.insert("removeCopy");
    EXPECT_FALSE(f.store->clearRecents(at(2)));
    EXPECT_TRUE(QFile::exists(f.copyPath(T1.canonical())));
    f.storage->failing.clear();
    EXPECT_TRUE(f.store->clearRecents(at(3)));
    EXPECT_FALSE(QFile::exists(f.copyPath(T1.canonical())));
}

// ---- through the threaded store, on real torrents

struct MadeTorrent {
    // The bytes of the .torrent file. The identity beside it is computed from these same bytes, so
    // the real validator accepts the two together.
    QByteArray data;
    TorrentIdentity identity;
};

// Writes content files of 40000 bytes, runs kestrin-mktorrent on them and reads the result back.
// The keys used in the tests must repeat that length, or the files will not be found in the
// torrent.
MadeTorrent makeTorrent(const QString& folder, const char* mode, const std::vector<QString>& files)
{
    QDir().mkpath(folder + "/content");
    for (const QString& name : files) {
        QFile file(folder + "/content/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(40000, 'v'));
    }
    // A single file is passed directly, so its path in the torrent is just its name. Several files
    // are passed as their folder, and their paths then start with "content/".
    const QString input = files.size() == 1 ? folder + "/content/" + files[0] : folder + "/content";
    const QString output = folder + "/made.torrent";
    const auto run = kestrin::test::runTool("kestrin-mktorrent",
                                            {"--mode", mode, input.toStdString(), output.toStdString()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    QFile file(output);
    file.open(QIODevice::ReadOnly);
    const QByteArray data = file.readAll();
    lt::error_code ec;
    const lt::torrent_info info(data.constData(), static_cast<int>(data.size()), ec);
    EXPECT_FALSE(ec) << ec.message();
    InfoHashes hashes;
    std::ostringstream hex;
    // libtorrent prints a hash as hex digits. A hybrid torrent has both hashes, which makes the v2
    // key canonical and the v1 key its alias.
    if (info.info_hashes().has_v1()) {
        hex << info.info_hashes().v1;
        hashes.v1 = QString::fromStdString(hex.str());
    }
    if (info.info_hashes().has_v2()) {
        std::ostringstream v2;
        v2 << info.info_hashes().v2;
        hashes.v2 = QString::fromStdString(v2.str());
    }
    return MadeTorrent{data, TorrentIdentity::fromInfoHashes(hashes)};
}

// Runs a task to its end from ordinary test code. An exception becomes a test failure and the
// result is then T{}, so T must be default constructible, and the test goes on with that empty
// value.
template <class T>
T await(QCoro::Task<T> task)
{
    auto captured = task_harness::start(std::move(task));
    EXPECT_TRUE(task_harness::finish(captured));
    if (captured->error)
        ADD_FAILURE() << captured->error->what();
    return captured->value ? std::move(*captured->value) : T{};
}

// Turns a task without a result into one that gives true, because the template above needs a value
// to return.
QCoro::Task<bool> done(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

void await(QCoro::Task<void> task) { await(done(std::move(task))); }

// The counter is atomic, the list is not, so `seen` may be touched on the GUI thread alone.
struct Validations {
    std::atomic<int> calls{0};
    std::vector<QByteArray> seen;  // GUI thread only
};

// The parameters are taken by value because a coroutine keeps its own copies across suspension,
// while references could dangle. The data is logged before it is moved into the real check.
QCoro::Task<std::optional<int>> countingValidator(std::shared_ptr<Validations> log, QByteArray data, TorrentIdentity torrent)
{
    ++log->calls;
    log->seen.push_back(data);
    co_return co_await PlaybackHistoryStore::parsesAsTorrent(std::move(data), std::move(torrent));
}

// Follows kept copies through their life on real torrents: written by a commit, parsed once and
// remembered, tried v1 key first, discarded, damaged and replaced. The steps build on each other
// and on the running parse count, so their order matters.
TEST(HistoryStoreThreaded, CopiesValidatedOncePerSignatureV1First)
{
    const auto scratchDir = scratch();
    const MadeTorrent hybrid = makeTorrent(scratchDir->path() + "/hybrid", "hybrid", {"one.mkv", "two.mkv"});
    const MadeTorrent single = makeTorrent(scratchDir->path() + "/single", "v1", {"film.mkv"});
    ASSERT_EQ(hybrid.identity.aliases().size(), 1u);

    const QString dir = scratchDir->path() + "/History";
    auto log = std::make_shared<Validations>();
    // The lambda is not a coroutine itself. It passes `log` on as an argument, so the coroutine
    // owns a reference to it and does not depend on the lambda's captures.
    auto validator = [log](QByteArray data, TorrentIdentity torrent) {
        return countingValidator(log, std::move(data), std::move(torrent));
    };
    auto files = std::make_unique<FlakyStorage>(dir);
    PlaybackHistoryStore store(std::move(files), HistoryMigrations::standard(), 2000, 2000,
                               HistoryStorage::maxFileBytes, validator);
    // The test's own thread is not a named worker; the store's work runs on the one thread named
    // below.
    EXPECT_EQ(NativeWorker::currentThreadName(), std::nullopt);
    EXPECT_EQ(store.queue()->threadNames(), std::vector<std::string>{"com.tarrow.Kestrin.history"});

    std::vector<HistoryHealth> health;
    std::atomic<bool> observerOnQueue{true};
    // Notes every health report and whether it came on the history thread. The end of the test
    // expects no report at all.
    await(store.setHealthObserver([&](HistoryHealth h) {
        health.push_back(h);
        if (NativeWorker::currentThreadName() != std::optional<std::string>("com.tarrow.Kestrin.history"))
            observerOnQueue = false;
    }));

    // The hybrid torrent was made from a folder, hence "content/" in the path; the single one has
    // the bare file name.
    const HistoryKey hybridKey{hybrid.identity, file("content/one.mkv", 40000)};
    const HistoryKey singleKey{single.identity, file("film.mkv", 40000)};
    const auto saved = await(store.commit(progress(hybridKey, 1000, 10, 60000), {1, 1},
                                          RecentSource{"Hybrid", hybrid.data, "magnet:?xt=urn:btih:x"}));
    EXPECT_TRUE(saved.applied && saved.saved);
    // Committed later but with the earlier time, 5 against 10, so it must come second in the list:
    // the order follows the time of the record, not that of the commit.
    await(store.commit(progress(singleKey, 2000, 5), {1, 2}, RecentSource{"Single", single.data, std::nullopt}));
    const QString canonicalCopy = dir + "/Torrents/" + HistoryStoreCore::copyName(hybrid.identity.canonical());
    EXPECT_TRUE(QFile::exists(canonicalCopy));

    auto list = await(store.recents());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, hybridKey);
    EXPECT_TRUE(list[0].isAvailable);
    EXPECT_TRUE(list[0].hasMultipleFiles);
    EXPECT_EQ(list[0].torrentName, QStringLiteral("Hybrid"));
    EXPECT_TRUE(list[1].isAvailable);
    EXPECT_FALSE(list[1].hasMultipleFiles);
    // One parse for each of the two copies.
    EXPECT_EQ(log->calls, 2);
    await(store.recents());
    EXPECT_EQ(log->calls, 2);  // unchanged copies are not parsed again

    // A copy under the v1 key holding another torrent is tried first,
    // found wrong (cached as damaged), then the v2 copy answers.
    const QString v1Copy = dir + "/Torrents/" + HistoryStoreCore::copyName(hybrid.identity.aliases()[0]);
    // QFile::copy does not overwrite, which is fine here: commits write under the canonical key,
    // so no file has the v1 name yet.
    QFile::copy(dir + "/Torrents/" + HistoryStoreCore::copyName(single.identity.canonical()), v1Copy);
    log->seen.clear();
    list = await(store.recents());
    EXPECT_TRUE(list[0].isAvailable);
    // One parse although two copies were consulted: the new v1 copy is parsed and refused, and the
    // v2 copy is unchanged, so its earlier result is used again.
    ASSERT_EQ(log->seen.size(), 1u);
    EXPECT_EQ(log->seen[0], single.data);
    const auto stored = await(store.metadataCopy(hybrid.identity));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, single.data);  // the v1 copy first, unvalidated
    EXPECT_EQ(stored->magnetURI, QStringLiteral("magnet:?xt=urn:btih:x"));
    // Discarding removes the copies under every key of the identity, the alias as well as the
    // canonical one.
    await(store.discardMetadataCopy(hybrid.identity));
    EXPECT_FALSE(QFile::exists(v1Copy));
    EXPECT_FALSE(QFile::exists(canonicalCopy));

    // A damaged copy: not available, not parsed again, replaced by the next
    // commit with a source and then validated again.
    await(store.commit(progress(hybridKey, 1500, 11), {1, 3}, RecentSource{"Hybrid", hybrid.data, std::nullopt}));
    QFile damaged(canonicalCopy);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a torrent");
    damaged.close();
    // Taken after the damage, so the next two listings may add just one parse: the refusal is
    // remembered in the same way as a success.
    const int before = log->calls;
    list = await(store.recents());
    EXPECT_FALSE(list[0].isAvailable);
    EXPECT_FALSE(list[0].hasMultipleFiles);
    await(store.recents());
    EXPECT_EQ(log->calls, before + 1);
    await(store.commit(progress(hybridKey, 1600, 12), {1, 4}, RecentSource{"Hybrid", hybrid.data, std::nullopt}));
    list = await(store.recents());
    EXPECT_TRUE(list[0].isAvailable);
    // The rewritten copy is parsed once more, the second parse since `before`. A remembered
    // refusal must not outlive the file it was made for.
    EXPECT_EQ(log->calls, before + 2);

    // The position is that of the last commit, 1600. The hybrid torrent has one record however
    // often it was committed, and the single one brings the total to 2.
    EXPECT_EQ(await(store.record(hybridKey))->positionMs, 1600);
    EXPECT_EQ(await(store.records(hybrid.identity)).size(), 1u);
    EXPECT_EQ(await(store.recordCount()), 2);
    EXPECT_TRUE(await(store.flush()));
    EXPECT_TRUE(await(store.removeFromRecents(singleKey, at(100))));
    EXPECT_TRUE(await(store.clearRecents(at(100))));
    // Clears the whole history with the token of the last commit, {1, 4}.
    EXPECT_TRUE(await(store.clear(HistoryWriteToken{1, 4})));
    // Passes when the folder is gone or when it exists but is empty; a copy left behind fails it.
    EXPECT_FALSE(QDir(dir + "/Torrents").exists() && !QDir(dir + "/Torrents").isEmpty());
    EXPECT_TRUE(health.empty());
    EXPECT_TRUE(observerOnQueue);
}

// A commit runs while a copy is being validated, and the validation result
// is stored under the signature taken before.
QCoro::Task<std::optional<int>> slowValidator(std::shared_ptr<std::atomic<int>> stage, QByteArray data,
                                              TorrentIdentity torrent)
{
    *stage = 1;
    // Wait (bounded) until the test has committed in between.
    for (int i = 0; i < 2000 && *stage != 2; ++i) {
        // Awaiting a timer suspends the coroutine and lets the event loop run, so the test can
        // make its commit meanwhile. A blocking wait would stop the very thread that has to set
        // the stage to 2. The 2000 rounds of 1 ms keep a failing test from hanging.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
    }
    co_return co_await PlaybackHistoryStore::parsesAsTorrent(std::move(data), std::move(torrent));
}

// Stage 1 means that the validator has started, stage 2 that the test has committed. This forces
// the overlap instead of leaving it to timing.
TEST(HistoryStoreThreaded, CommitsRunWhileACopyIsParsed)
{
    const auto scratchDir = scratch();
    const MadeTorrent single = makeTorrent(scratchDir->path() + "/single", "v1", {"film.mkv"});
    // Shared between the test and the validator's coroutine, and atomic so that either side may
    // read it at any moment.
    auto stage = std::make_shared<std::atomic<int>>(0);
    PlaybackHistoryStore store(std::make_unique<FileHistoryStorage>(scratchDir->path() + "/History"),
                               HistoryMigrations::standard(), 2000, 2000, HistoryStorage::maxFileBytes,
                               [stage](QByteArray data, TorrentIdentity torrent) {
                                   return slowValidator(stage, std::move(data), std::move(torrent));
                               });
    const HistoryKey K{single.identity, file("film.mkv", 40000)};
    await(store.commit(progress(K, 1000, 10), {1, 1}, RecentSource{"Single", single.data, std::nullopt}));
    // Started but not awaited, as awaiting it here would leave nobody to commit while the copy is
    // being checked.
    auto listing = task_harness::start(store.recents());
    ASSERT_TRUE(task_harness::pumpUntil([&] { return stage->load() == 1; }));
    // Has to finish while the listing is still held in the validator, which shows that parsing
    // does not occupy the history queue.
    const auto during = await(store.commit(progress(K, 2000, 20), {1, 2}, std::nullopt));
    EXPECT_TRUE(during.saved);
    *stage = 2;
    // Setting the stage to 2 released the validator, so the listing can now run to its end.
    ASSERT_TRUE(task_harness::finish(listing));
    ASSERT_TRUE(listing->value);
    ASSERT_EQ(listing->value->size(), 1u);
    // The commit in between moved the stored position to 2000, but the entries were collected
    // before the validation began, so the list still shows 1000.
    EXPECT_EQ((*listing->value)[0].positionMs, 1000);  // the list as it was when it started
    EXPECT_TRUE((*listing->value)[0].isAvailable);
}

} // namespace
