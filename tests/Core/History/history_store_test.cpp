// The history store's rules, synchronously over real files: the load
// outcomes, health, the size limit, and the queries.
#include "history_store_support.h"
#include "support/log_capture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace history_fixtures;

namespace {

// Drives the store through loading, saving, health reports, the size limit, queries and log
// messages. A test usually plants files with put or names a failing operation, then triggers the
// load, either by calling load or through the first commit, flush or query. It then compares the
// store's answers with the bytes left in the folder. A store loads once, so files must be planted
// before that first call, and a new start is played by reopen or a second fixture.
const TorrentIdentity T1 = torrent(v1Key('1'));
const TorrentIdentity T2 = torrent(v2Key('2'), {v1Key('3')});

// Encodes a document with one movie.mkv record per torrent, keyed a, b, c and so on; with two
// torrents the records carry 1000 and 0, then 2000 and 1. Equal arguments give equal bytes, which
// lets tests compare whole files against a second call.
QByteArray documentWith(int torrents, std::int64_t version = 2)
{
    HistoryDocument document;
    for (int i = 0; i < torrents; ++i) {
        HistoryDocument::TorrentEntry entry{torrent(v1Key(static_cast<char>('a' + i))), {}, std::nullopt, std::nullopt};
        entry.files.emplace(file("movie.mkv"), record(file("movie.mkv"), 1000 * (i + 1), i));
        document.torrents.push_back(entry);
    }
    QByteArray bytes = *HistoryCodec::encode(document, version);
    return bytes;
}

// Part of the outcome table: what the folder holds before the load.
struct LoadCase {
    const char* name;
    // Runs after the store is built but before it loads, so it can plant files as well as set
    // failures.
    std::function<void(StoreFixture&)> prepare;
    HistoryLoadOutcome outcome;
    int torrents;
    // True where the loaded content differs from what the document file holds: after a migration
    // or a restore from the backup.
    bool dirty;
    bool suspended;
    HistoryHealth health;
    bool quarantined;  // the document was moved aside with its bytes
};

// Each row prepares a folder, loads once and checks the outcome, the store's state and the files.
// The pattern: an unreadable document is moved aside and the backup tried, while one with an
// unsupported version stays in place and suspends writes.
TEST(HistoryStoreLoad, OutcomeTable)
{
    const QByteArray oversize(HistoryStorage::maxFileBytes + 1, ' ');
    const std::vector<LoadCase> setups = {
        {"missing", [](StoreFixture&) {}, HistoryLoadOutcome::empty(), 0, false, false, HistoryHealth::healthy(), false},
        {"version 2", [](StoreFixture& f) { f.put("playback-history.json", documentWith(2)); },
         HistoryLoadOutcome::loaded(2), 2, false, false, HistoryHealth::healthy(), false},
        {"version 2, nothing kept", [](StoreFixture& f) { f.put("playback-history.json", R"({"schemaVersion":2})"); },
         HistoryLoadOutcome::loaded(0), 0, false, false, HistoryHealth::healthy(), false},
        {"version 1", [](StoreFixture& f) { f.put("playback-history.json", documentWith(1, 1)); },
         HistoryLoadOutcome::loaded(1), 1, true, false, HistoryHealth::healthy(), false},
        {"corrupt, no backup", [](StoreFixture& f) { f.put("playback-history.json", "{oops"); },
         HistoryLoadOutcome::corrupt(), 0, false, false, HistoryHealth::unreadable(), true},
        {"corrupt, corrupt backup",
         [](StoreFixture& f) {
             f.put("playback-history.json", "{oops");
             f.put("playback-history.json.bak", "[]");
         },
         HistoryLoadOutcome::corrupt(), 0, false, false, HistoryHealth::unreadable(), true},
        {"corrupt, newer backup",
         [](StoreFixture& f) {
             // A backup with a newer schema counts as no backup at all: the outcome stays corrupt,
             // and writes are not suspended.
             f.put("playback-history.json", "{oops");
             f.put("playback-history.json.bak", R"({"schemaVersion":3})");
         },
         HistoryLoadOutcome::corrupt(), 0, false, false, HistoryHealth::unreadable(), true},
        {"corrupt, good backup",
         [](StoreFixture& f) {
             f.put("playback-history.json", "{oops");
             f.put("playback-history.json.bak", documentWith(3));
         },
         HistoryLoadOutcome::restoredFromBackup(), 3, true, false, HistoryHealth::healthy(), true},
        {"oversize, no backup", [&](StoreFixture& f) { f.put("playback-history.json", oversize); },
         HistoryLoadOutcome::readFailed(), 0, false, false, HistoryHealth::unreadable(), true},
        {"oversize, good backup",
         [&](StoreFixture& f) {
             f.put("playback-history.json", oversize);
             f.put("playback-history.json.bak", documentWith(1));
         },
         HistoryLoadOutcome::restoredFromBackup(), 1, true, false, HistoryHealth::healthy(), true},
        {"read error (EIO)",
         [](StoreFixture& f) {
             // The document itself is good; only reading it fails. It is still moved aside, so a
             // later save cannot replace its bytes.
             f.put("playback-history.json", documentWith(1));
             f.storage->failing.insert("read");
         },
         HistoryLoadOutcome::readFailed(), 0, false, false, HistoryHealth::unreadable(), true},
        {"schema 3", [](StoreFixture& f) { f.put("playback-history.json", R"({"schemaVersion":3,"torrents":[]})"); },
         HistoryLoadOutcome::unsupportedVersion(3), 0, false, true, HistoryHealth::unsupportedVersion(3), false},
        {"schema 0", [](StoreFixture& f) { f.put("playback-history.json", documentWith(1, 0)); },
         HistoryLoadOutcome::unsupportedVersion(0), 0, false, true, HistoryHealth::unsupportedVersion(0), false},
    };
    for (const LoadCase& setup : setups) {
        SCOPED_TRACE(setup.name);
        StoreFixture f;
        setup.prepare(f);
        // Taken after prepare and read straight from disk, not through the flaky storage, so the
        // EIO row also gets the real bytes to compare.
        const QByteArray before = f.bytes("playback-history.json");
        EXPECT_EQ(f.store->load(), setup.outcome);
        EXPECT_EQ(static_cast<int>(f.store->document().torrents.size()), setup.torrents);
        EXPECT_EQ(f.store->isDirty(), setup.dirty);
        EXPECT_EQ(f.store->writesSuspended(), setup.suspended);
        EXPECT_EQ(f.store->reportedHealth(), setup.health);
        // The observer installed before the load hears only a change.
        if (setup.health == HistoryHealth::healthy())
            EXPECT_TRUE(f.healthCalls.empty());
        else
            EXPECT_EQ(f.healthCalls, std::vector<HistoryHealth>{setup.health});
        if (setup.quarantined) {
            EXPECT_FALSE(QFile::exists(f.at("playback-history.json")));
            EXPECT_EQ(f.bytes("playback-history.json.corrupt"), before);
        } else {
            EXPECT_FALSE(QFile::exists(f.at("playback-history.json.corrupt")));
            EXPECT_EQ(f.bytes("playback-history.json"), before);
        }
        // Loading happens once.
        EXPECT_EQ(f.store->load(), setup.outcome);
        // Even a migrated or restored document is only marked dirty; writing it is left to a later
        // flush or commit.
        EXPECT_EQ(f.storage->writes, 0);
    }
}

// Two ways back to a good file. With a backup, the restored content is dirty and flush writes it
// out; without one, the first commit that is saved turns health back to healthy.
TEST(HistoryStoreLoad, BackupIsWrittenBackAndHealthRecovers)
{
    StoreFixture f;
    f.put("playback-history.json", "{oops");
    f.put("playback-history.json.bak", documentWith(2));
    EXPECT_EQ(f.store->load(), HistoryLoadOutcome::restoredFromBackup());
    EXPECT_TRUE(f.store->flush());
    EXPECT_EQ(f.bytes("playback-history.json"), documentWith(2));

    StoreFixture g;
    g.put("playback-history.json", "{oops");
    EXPECT_EQ(g.store->load(), HistoryLoadOutcome::corrupt());
    EXPECT_TRUE(g.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt).saved);
    EXPECT_EQ(g.healthCalls, (std::vector<HistoryHealth>{HistoryHealth::unreadable(), HistoryHealth::healthy()}));
}

TEST(HistoryStoreLoad, TwoBadLoadsKeepBothCopies)
{
    StoreFixture f;
    f.put("playback-history.json", "{first damage");
    EXPECT_EQ(f.store->load(), HistoryLoadOutcome::corrupt());
    // The session writes a fresh document, which is damaged again before the
    // next start.
    EXPECT_TRUE(f.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt).saved);
    f.put("playback-history.json", "{second damage");
    // A new store is needed because the old one has already loaded and would not look at the
    // damaged file.
    f.reopen();
    EXPECT_EQ(f.store->load(), HistoryLoadOutcome::corrupt());
    // The newest damage takes the plain name and the earlier copy moves on to .1, so neither
    // overwrites the other.
    EXPECT_EQ(f.bytes("playback-history.json.corrupt"), "{second damage");
    EXPECT_EQ(f.bytes("playback-history.json.corrupt.1"), "{first damage");
}

// A migration marks the document dirty, dropping bad entries does not. The entries that were
// dropped therefore stay in the file until a real change is saved.
TEST(HistoryStoreLoad, MigratedDocumentIsRewrittenDroppedEntriesAreNot)
{
    StoreFixture f;
    f.put("playback-history.json", documentWith(1, 1));
    EXPECT_TRUE(f.store->flush());
    EXPECT_EQ(f.bytes("playback-history.json"), documentWith(1, 2));

    StoreFixture g;
    QByteArray withJunk = documentWith(1);
    // Relies on the exact text the codec writes, space included. If that changed, nothing would be
    // replaced and the discarded count below would be 0 instead of 1.
    withJunk.replace("\"torrents\": [", "\"torrents\": [7, ");
    g.put("playback-history.json", withJunk);
    EXPECT_EQ(g.store->load(), HistoryLoadOutcome::loaded(1));
    EXPECT_EQ(g.store->document().discarded, 1);
    EXPECT_TRUE(g.store->flush());
    EXPECT_EQ(g.storage->writes, 0);
    EXPECT_EQ(g.bytes("playback-history.json"), withJunk);
}

// With an unsupported version the store works in memory only. The commit is applied but not saved,
// flush answers false, and the write counter shows that no write was attempted.
TEST(HistoryStoreLoad, NewerSchemaIsNeverWritten)
{
    StoreFixture f;
    const QByteArray newer = R"({"schemaVersion":3,"torrents":[{"anything":true}]})";
    f.put("playback-history.json", newer);
    EXPECT_EQ(f.store->record(key(T1, "a")), std::nullopt);
    EXPECT_EQ(f.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt),
              (HistoryStoreCore::CommitResult{true, false}));
    EXPECT_FALSE(f.store->flush());
    EXPECT_EQ(f.storage->writes, 0);
    EXPECT_EQ(f.bytes("playback-history.json"), newer);
    EXPECT_EQ(f.store->reportedHealth(), HistoryHealth::unsupportedVersion(3));
}

// The mended fault: an unreadable document is set aside before anything is
// written, and survives any number of later writes.
TEST(HistoryStoreLoad, OversizeDocumentSurvivesTwoCommits)
{
    StoreFixture f;
    // With the document in front and only spaces behind it, the bytes are still valid JSON. The
    // size alone makes the file unreadable.
    QByteArray oversize(HistoryStorage::maxFileBytes + 1, ' ');
    oversize.prepend(documentWith(1));
    f.put("playback-history.json", oversize);
    EXPECT_EQ(f.store->load(), HistoryLoadOutcome::readFailed());
    EXPECT_TRUE(f.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt).saved);
    // A second save also involves the backup, so the damaged bytes must sit under a name that
    // neither the document nor the backup uses.
    EXPECT_TRUE(f.store->commit(progress(key(T1, "a"), 6, 2), {1, 2}, std::nullopt).saved);
    EXPECT_EQ(f.bytes("playback-history.json.corrupt"), oversize);
    EXPECT_EQ(f.store->reportedHealth(), HistoryHealth::healthy());
}

TEST(HistoryStoreHealth, WriteFailuresAndLoadIssues)
{
    StoreFixture f;
    f.storage->failing.insert("write");
    // A failed write does not undo the commit: the change stays in memory, marked dirty, and the
    // flush below writes it once the failure is lifted.
    EXPECT_EQ(f.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt),
              (HistoryStoreCore::CommitResult{true, false}));
    EXPECT_EQ(f.store->reportedHealth(), HistoryHealth::unwritable());
    EXPECT_TRUE(f.store->isDirty());
    // A refused commit reports the unwritten change.
    EXPECT_EQ(f.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt),
              (HistoryStoreCore::CommitResult{false, false}));
    f.storage->failing.clear();
    EXPECT_TRUE(f.store->flush());
    // The same refused token as before now answers saved, since the flush left nothing waiting to
    // be written.
    EXPECT_EQ(f.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt),
              (HistoryStoreCore::CommitResult{false, true}));
    EXPECT_EQ(f.healthCalls, (std::vector<HistoryHealth>{HistoryHealth::unwritable(), HistoryHealth::healthy()}));
    // The change was kept in memory all along.
    EXPECT_EQ(f.store->record(key(T1, "a"))->positionMs, 5);

    // After a load issue, failing writes keep showing the load issue.
    StoreFixture g;
    g.put("playback-history.json", "{oops");
    g.storage->failing.insert("write");
    g.store->commit(progress(key(T1, "a"), 5, 1), {1, 1}, std::nullopt);
    // The commit loads first and finds the corrupt document; the failed write that follows does
    // not replace that report with unwritable.
    EXPECT_EQ(g.store->reportedHealth(), HistoryHealth::unreadable());
    EXPECT_EQ(g.healthCalls, std::vector<HistoryHealth>{HistoryHealth::unreadable()});
}

// Nothing to write counts as success, and no empty document is created for a history that has
// none.
TEST(HistoryStoreFlush, WithoutChangesWritesNothing)
{
    StoreFixture f;
    EXPECT_TRUE(f.store->flush());
    EXPECT_EQ(f.storage->writes, 0);
    EXPECT_FALSE(QFile::exists(f.at("playback-history.json")));
}

TEST(HistoryStoreLimit, DropsLeastRecentlyPlayedTorrents)
{
    // Three torrents; the limit fits two of them.
    HistoryDocument probe;
    for (int i = 0; i < 2; ++i) {
        HistoryDocument::TorrentEntry entry{torrent(v1Key(static_cast<char>('a' + i))), {}, std::nullopt, std::nullopt};
        entry.files.emplace(file("movie.mkv"), record(file("movie.mkv"), 1, 1));
        probe.torrents.push_back(entry);
    }
    // Measured from two entries shaped like those committed below. The ten spare bytes are too few
    // for a third, so the third commit must drop one.
    const std::int64_t fitsTwo = HistoryCodec::encode(probe)->size() + 10;

    StoreFixture f({2000, 2000, fitsTwo});
    // Torrent a and b share the oldest time; a is first in the list and goes.
    f.store->commit(progress(key(torrent(v1Key('a')), "movie.mkv"), 1, 1), {1, 1}, std::nullopt);
    f.store->commit(progress(key(torrent(v1Key('b')), "movie.mkv"), 1, 1), {1, 2}, std::nullopt);
    // Still saved: the trimmed document fits and is written, and the dropped torrent is gone from
    // memory as well as from the file.
    EXPECT_TRUE(f.store->commit(progress(key(torrent(v1Key('c')), "movie.mkv"), 1, 1), {1, 3}, std::nullopt).saved);
    ASSERT_EQ(f.store->document().torrents.size(), 2u);
    EXPECT_FALSE(f.store->record(key(torrent(v1Key('a')), "movie.mkv")));
    EXPECT_TRUE(f.store->record(key(torrent(v1Key('b')), "movie.mkv")));
    EXPECT_TRUE(f.store->record(key(torrent(v1Key('c')), "movie.mkv")));

    // A single torrent too large to write: kept in memory, EFBIG, unwritable.
    StoreFixture g({2000, 2000, 50});
    // The last torrent is not dropped to meet the limit, as that would lose the update just made.
    // Instead the write is given up.
    EXPECT_EQ(g.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, std::nullopt),
              (HistoryStoreCore::CommitResult{true, false}));
    EXPECT_TRUE(g.store->record(key(T1, "a")));
    EXPECT_EQ(g.store->reportedHealth(), HistoryHealth::unwritable());
    EXPECT_FALSE(QFile::exists(g.at("playback-history.json")));
}

TEST(HistoryStoreQueries, RecordRecordsAndCount)
{
    StoreFixture f;
    EXPECT_EQ(f.store->recordCount(), 0);
    f.store->commit(progress(key(T2, "b.mkv"), 1, 1), {1, 1}, std::nullopt);
    f.store->commit(progress(key(T2, "a.mkv"), 2, 2), {1, 2}, std::nullopt);
    f.store->commit(progress(key(T2, "a.mkv", 5), 3, 3), {1, 3}, std::nullopt);
    EXPECT_EQ(f.store->recordCount(), 3);
    // Found through the alias alone.
    EXPECT_EQ(f.store->record(key(torrent(v1Key('3')), "a.mkv"))->positionMs, 2);
    EXPECT_EQ(f.store->record(key(torrent(v1Key('3')), "a.mkv", 5))->positionMs, 3);
    EXPECT_FALSE(f.store->record(key(torrent(v1Key('3')), "c.mkv")));
    // Asked by the v2 key alone. The records come sorted by path, not in the order of the commits,
    // which began with b.mkv; a.mkv appears twice because its two lengths are two files.
    const auto all = f.store->records(torrent(v2Key('2')));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].file.path(), "a.mkv");
    EXPECT_EQ(all[1].file.path(), "a.mkv");
    EXPECT_EQ(all[2].file.path(), "b.mkv");
    EXPECT_TRUE(f.store->records(T1).empty());
    // The store reuses the text of unchanged entries; the file is still
    // exactly the codec's encoding of the document.
    EXPECT_EQ(f.bytes("playback-history.json"), *HistoryCodec::encode(f.store->document()));

    // The first matching entry answers even when a later one has the file.
    StoreFixture g;
    HistoryDocument document;
    HistoryDocument::TorrentEntry first{torrent(v1Key('a')), {}, std::nullopt, std::nullopt};
    first.files.emplace(file("x"), record(file("x"), 1, 1));
    HistoryDocument::TorrentEntry second{torrent(v2Key('b'), {v1Key('c')}), {}, std::nullopt, std::nullopt};
    second.files.emplace(file("y"), record(file("y"), 1, 1));
    document.torrents = {first, second};
    // Planted as a file so that both entries and their order are fixed by the test and not by how
    // commits merge.
    g.put("playback-history.json", *HistoryCodec::encode(document));
    // The v1 key a matches the first entry and the v2 key b the second. The first one answers, and
    // as it holds only x the result is empty. With b alone, below, the second is found.
    EXPECT_FALSE(g.store->record(key(torrent(v2Key('b'), {v1Key('a')}), "y")));
    EXPECT_TRUE(g.store->record(key(torrent(v2Key('b')), "y")));
}

// Each case runs its action in a fresh fixture and looks for one exact message. For storage
// failures the text after the second colon is the system's wording for EIO, and the word before it
// is the operation name FlakyStorage throws with.
TEST(HistoryStoreLog, MessagesAtErrorLevel)
{
    const QString category = QStringLiteral("com.tarrow.Kestrin.history");
    struct Case {
        const char* name;
        std::function<void(StoreFixture&)> act;
        QString message;
    };
    const std::vector<Case> cases = {
        {"read failure", [](StoreFixture& f) { f.storage->failing.insert("read"); f.store->load(); },
         "history read failed: read: Input/output error"},
        {"corrupt", [](StoreFixture& f) { f.put("playback-history.json", "{oops"); f.store->load(); },
         "history is corrupt: notJSON"},
        {"newer schema", [](StoreFixture& f) { f.put("playback-history.json", R"({"schemaVersion":3})"); f.store->load(); },
         "history schema 3 is newer than supported; leaving it untouched"},
        {"dropped entries",
         [](StoreFixture& f) { f.put("playback-history.json", R"({"schemaVersion":2,"torrents":[1,2]})"); f.store->load(); },
         "history dropped 2 invalid entries"},
        {"write failure",
         [](StoreFixture& f) {
             f.storage->failing.insert("write");
             f.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, std::nullopt);
         },
         "history write failed: write: Input/output error"},
        {"too large",
         [](StoreFixture& f) {
             // Reopened for a limit of 400 bytes, which the two torrents together exceed; T1,
             // played at 1, is older than T2, played at 2.
             f.reopen({2000, 2000, 400});
             f.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, std::nullopt);
             f.store->commit(progress(key(T2, "a"), 1, 2), {1, 2}, std::nullopt);
         },
         "history exceeded 400 bytes; dropped the least recently played torrents"},
        {"copy not saved",
         [](StoreFixture& f) {
             f.storage->failing.insert("writeCopy");
             f.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, RecentSource{"n", "d4:infoe", std::nullopt});
         },
         "torrent copy not saved: writeCopy: Input/output error"},
        {"copy not removed",
         [](StoreFixture& f) {
             // Commits before the failure is set, so that a copy exists. Clearing the recents at
             // 2, after the play at 1, then tries to remove it.
             f.store->commit(progress(key(T1, "a"), 1, 1), {1, 1}, RecentSource{"n", "d4:infoe", std::nullopt});
             f.storage->failing.insert("removeCopy");
             f.store->clearRecents(at(2));
         },
         "torrent copy not removed: removeCopy: Input/output error"},
        {"backup not removed",
         [](StoreFixture& f) {
             // No backup was ever written here, yet clear still calls removeBackup, so the failure
             // shows without further setup.
             f.storage->failing.insert("removeBackup");
             f.store->clear(std::nullopt);
         },
         "history backup not removed: removeBackup: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        kestrin::test::LogCapture capture;
        c.act(f);
        const auto records = capture.records(category, QtCriticalMsg);
        // One match is enough, as an action may log other messages too; the loop below then holds
        // all of them to the critical level.
        const bool found = std::any_of(records.begin(), records.end(),
                                       [&](const auto& record) { return record.message == c.message; });
        EXPECT_TRUE(found) << c.message.toStdString();
        for (const auto& record : records)
            EXPECT_EQ(record.type, QtCriticalMsg);
    }
}

} // namespace
