// Commits: value bounds, write tokens, the clear floor, the record and
// torrent limits, merging identities, hidden records, and clearing.
#include "history_store_support.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace history_fixtures;

namespace {

// Checks which updates the history store accepts, what they leave behind, and what clearing
// removes. Each store test builds its own StoreFixture, commits updates with a write token, then
// reads the result back through record, recordCount or document. The store remembers tokens per
// file, so commits to one file need rising tokens unless a refusal is what is being tested. T1 and
// K are constants, so no state passes from one test to the next.
const TorrentIdentity T1 = torrent(v1Key('1'));
const HistoryKey K = key(T1, "movie.mkv");

TEST(HistoryWriteTokenOrder, Table)
{
    // The first number decides before the second, so 5 against 1 does not matter. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_LT((HistoryWriteToken{1, 5}), (HistoryWriteToken{2, 1}));
    EXPECT_LT((HistoryWriteToken{2, 1}), (HistoryWriteToken{2, 2}));
    EXPECT_GE((HistoryWriteToken{2, 2}), (HistoryWriteToken{2, 2}));
    // The top bit is set here: a comparison that took the number as signed would see a negative
    // value and put this token below 1.
    EXPECT_GT((HistoryWriteToken{std::uint64_t(1) << 63, 0}), (HistoryWriteToken{1, 0}));
    EXPECT_LT((HistoryWriteToken{0, 0}), (HistoryWriteToken{0, 1}));
    EXPECT_NE(HistoryUpdate::Kind::progress(0), HistoryUpdate::Kind::completed());
    EXPECT_EQ(HistoryUpdate::Kind::progress(3), HistoryUpdate::Kind::progress(3));
    EXPECT_NE(HistoryUpdate::Kind::progress(3), HistoryUpdate::Kind::progress(4));
    EXPECT_NE(HistoryHealth::unsupportedVersion(3), HistoryHealth::unsupportedVersion(4));
}

// Runs each row in a fresh store, so token {1, 1} is above anything seen before and a refusal can
// only come from the values.
TEST(HistoryStoreCommit, ValueBounds)
{
    struct Case {
        const char* name;
        HistoryUpdate update;
        bool applied;
        std::int64_t storedPosition;
    };
    const std::int64_t max = HistoryLimits::maxMediaMs;
    // After the key, progress takes position, time and an optional duration. Positions are good
    // from 0 to max, durations from 1 to max. A position past the duration is not refused but cut
    // to it: 5000 with a duration of 4000 is stored as 4000.
    const std::vector<Case> cases = {
        {"duration 1", progress(K, 0, 1, 1), true, 0},
        {"duration max", progress(K, 10, 1, max), true, 10},
        {"duration 0", progress(K, 0, 1, 0), false, 0},
        {"duration max + 1", progress(K, 0, 1, max + 1), false, 0},
        {"duration negative", progress(K, 0, 1, -5), false, 0},
        {"position 0", progress(K, 0, 1), true, 0},
        {"position max", progress(K, max, 1), true, max},
        {"position -1", progress(K, -1, 1), false, 0},
        {"position max + 1", progress(K, max + 1, 1), false, 0},
        {"position above the duration", progress(K, 5000, 1, 4000), true, 4000},
        {"completed", completed(K, 1), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        const auto result = f.store->commit(c.update, {1, 1}, std::nullopt);
        EXPECT_EQ(result.applied, c.applied);
        // A refused update still answers saved, because saved says that no change is waiting to be
        // written, not that this one was written.
        EXPECT_EQ(result.saved, true);
        const auto stored = f.store->record(K);
        ASSERT_EQ(stored.has_value(), c.applied);
        if (stored)
            EXPECT_EQ(stored->positionMs, c.storedPosition);
    }
}

TEST(HistoryStoreCommit, RecordFields)
{
    StoreFixture f;
    f.store->commit(progress(K, 5000, 1, 90000), {1, 1}, std::nullopt);
    PlaybackRecord r = *f.store->record(K);
    EXPECT_TRUE(r.hasPlayed);
    EXPECT_FALSE(r.isCompleted);
    EXPECT_EQ(r.durationMs, 90000);
    EXPECT_EQ(r.lastPlayedAt, at(1));
    // An absent duration keeps the stored one.
    f.store->commit(progress(K, 6000, 2), {1, 2}, std::nullopt);
    EXPECT_EQ(f.store->record(K)->durationMs, 90000);
    f.store->commit(completed(K, 3), {1, 3}, std::nullopt);
    r = *f.store->record(K);
    EXPECT_TRUE(r.isCompleted);
    EXPECT_EQ(r.positionMs, 0);
    f.store->commit(progress(K, 7000, 4), {1, 4}, std::nullopt);
    r = *f.store->record(K);
    EXPECT_FALSE(r.isCompleted);
    EXPECT_TRUE(r.hasPlayed);
    EXPECT_EQ(r.positionMs, 7000);
    // Without a known duration a position is stored unchanged.
    f.store->commit(progress(key(T1, "other.mkv"), 123456, 5), {1, 5}, std::nullopt);
    EXPECT_EQ(f.store->record(key(T1, "other.mkv"))->positionMs, 123456);
}

// Runs the steps in order against one store, so each answer depends on the rows before it. The
// last accepted token for K goes (1, 5), (2, 1), (2, 2), and an update must be strictly above it.
// Other files have their own, which is why {1, 1} still passes for them after K has reached (2,
// 1).
TEST(HistoryStoreCommit, TokenTable)
{
    const TorrentIdentity other = torrent(v1Key('9'));
    struct Step {
        HistoryKey key;
        HistoryWriteToken token;
        bool applied;
    };
    const std::vector<Step> steps = {
        {K, {1, 5}, true},
        {K, {1, 4}, false},
        {K, {1, 5}, false},                   // the same token twice
        {K, {2, 1}, true},
        {key(other, "movie.mkv"), {1, 1}, true},  // another torrent, same file: its own record
        {key(other, "movie.mkv"), {1, 1}, false},
        {key(T1, "movie.mkv", 5), {1, 1}, true},  // another length is another file
        {K, {2, 1}, false},
        {K, {2, 2}, true},
    };
    StoreFixture f;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.store->commit(progress(steps[i].key, static_cast<std::int64_t>(i), static_cast<qint64>(i)),
                                  steps[i].token, std::nullopt)
                      .applied,
                  steps[i].applied);
    }
}

// Entries that share a key become one. The first commit knows only the v1 key; the second brings a
// v2 key with that v1 key beside it, and the store widens the existing entry's identity instead of
// adding a second torrent.
TEST(HistoryStoreCommit, VersionOneThenBothKeysMerge)
{
    StoreFixture f;
    const TorrentIdentity v1Only = torrent(v1Key('a'));
    const TorrentIdentity both = torrent(v2Key('b'), {v1Key('a')});
    EXPECT_TRUE(f.store->commit(progress(key(v1Only, "x"), 10, 1), {1, 1}, std::nullopt).applied);
    EXPECT_TRUE(f.store->commit(progress(key(both, "x"), 20, 2), {1, 2}, std::nullopt).applied);
    EXPECT_TRUE(f.store->commit(progress(key(both, "y"), 20, 2), {1, 3}, std::nullopt).applied);
    ASSERT_EQ(f.store->document().torrents.size(), 1u);
    EXPECT_EQ(f.store->document().torrents[0].identity, both);
    EXPECT_EQ(f.store->document().torrents[0].files.size(), 2u);
    // The file's token record now spans both keys: a token not above (1, 2)
    // is refused under the v2 key alone.
    EXPECT_FALSE(f.store->commit(progress(key(torrent(v2Key('b')), "x"), 5, 3), {1, 2}, std::nullopt).applied);
    EXPECT_TRUE(f.store->commit(progress(key(torrent(v2Key('b')), "x"), 5, 3), {1, 4}, std::nullopt).applied);
    // Under the v1 key alone as well.
    EXPECT_FALSE(f.store->commit(progress(key(v1Only, "x"), 5, 3), {1, 4}, std::nullopt).applied);
}

// A clear with a token sets a floor, and later commits must be above it. The floor stays (2, 7) to
// the end, since the later clears pass either none or a lower one.
TEST(HistoryStoreCommit, ClearFloor)
{
    StoreFixture f;
    f.store->commit(progress(K, 1, 1), {3, 1}, std::nullopt);
    EXPECT_TRUE(f.store->clear(HistoryWriteToken{2, 7}));
    EXPECT_EQ(f.store->recordCount(), 0);
    EXPECT_FALSE(f.store->commit(progress(K, 1, 2), {2, 7}, std::nullopt).applied);
    EXPECT_FALSE(f.store->commit(progress(K, 1, 2), {1, 9}, std::nullopt).applied);
    // lastTokens were emptied: (2, 8) is accepted although (3, 1) came before.
    EXPECT_TRUE(f.store->commit(progress(K, 1, 2), {2, 8}, std::nullopt).applied);
    // An absent floor keeps the old one; a lower one does not lower it.
    EXPECT_TRUE(f.store->clear(std::nullopt));
    // Token (2, 7) equals the floor, so it would be accepted here if this clear had dropped the
    // floor along with the tokens.
    EXPECT_FALSE(f.store->commit(progress(K, 1, 3), {2, 7}, std::nullopt).applied);
    EXPECT_TRUE(f.store->clear(HistoryWriteToken{1, 1}));
    EXPECT_FALSE(f.store->commit(progress(K, 1, 3), {2, 7}, std::nullopt).applied);
    EXPECT_TRUE(f.store->commit(progress(K, 1, 3), {2, 9}, std::nullopt).applied);
}

// A record hidden from the recents keeps its lastPlayedAt when progress comes in, though its
// position moves on. The time advances again once progress is given true as its last argument.
TEST(HistoryStoreCommit, HiddenRecordsKeepTheirTime)
{
    StoreFixture f;
    f.store->commit(progress(K, 1, 10), {1, 1}, std::nullopt);
    EXPECT_TRUE(f.store->removeFromRecents(K, at(5)));  // earlier than lastPlayedAt: still hidden
    // The mark takes the later of the two times, 10 rather than 5, so it does not fall before the
    // last play.
    EXPECT_EQ(f.store->record(K)->removedFromRecentsAt, at(10));
    f.store->commit(progress(K, 2, 20), {1, 2}, std::nullopt);
    EXPECT_EQ(f.store->record(K)->lastPlayedAt, at(10));
    EXPECT_EQ(f.store->record(K)->positionMs, 2);
    f.store->commit(progress(K, 3, 30, std::nullopt, true), {1, 3}, std::nullopt);
    EXPECT_EQ(f.store->record(K)->lastPlayedAt, at(30));

    // The same through the cleared list.
    const HistoryKey K2 = key(T1, "two.mkv");
    f.store->commit(progress(K2, 1, 40), {1, 4}, std::nullopt);
    EXPECT_TRUE(f.store->clearRecents(at(35)));
    EXPECT_EQ(f.store->document().recentsClearedAt, at(40));
    f.store->commit(progress(K2, 2, 50), {1, 5}, std::nullopt);
    EXPECT_EQ(f.store->record(K2)->lastPlayedAt, at(40));
    f.store->commit(progress(K2, 2, 60, std::nullopt, true), {1, 6}, std::nullopt);
    EXPECT_EQ(f.store->record(K2)->lastPlayedAt, at(60));
}

// Limits of three torrents and two records per torrent make trimming visible after a few commits.
// What goes is chosen by last played time, not by order of arrival.
TEST(HistoryStoreCommit, SmallLimits)
{
    StoreFixture f({3, 2, HistoryStorage::maxFileBytes});
    // Files: the third record of a torrent removes its least recently played.
    f.store->commit(progress(key(T1, "a"), 1, 20), {1, 1}, std::nullopt);
    f.store->commit(progress(key(T1, "b"), 1, 10), {1, 2}, std::nullopt);
    f.store->commit(progress(key(T1, "c"), 1, 30), {1, 3}, std::nullopt);
    EXPECT_FALSE(f.store->record(key(T1, "b")));
    EXPECT_TRUE(f.store->record(key(T1, "a")));
    // The updated record is not protected: an old time goes itself.
    f.store->commit(progress(key(T1, "d"), 1, 5), {1, 4}, std::nullopt);
    EXPECT_FALSE(f.store->record(key(T1, "d")));
    EXPECT_EQ(f.store->recordCount(), 2);

    // Torrents: the fourth removes the least recently played, the first of equals.
    const auto t = [](char c) { return torrent(v1Key(c)); };
    f.store->commit(progress(key(t('b'), "x"), 1, 20), {1, 5}, std::nullopt);
    f.store->commit(progress(key(t('c'), "x"), 1, 20), {1, 6}, std::nullopt);
    // Four torrents now: T1 last played at 30, b and c at 20, d at 25. b and c tie for the oldest,
    // and b comes first in the list.
    f.store->commit(progress(key(t('d'), "x"), 1, 25), {1, 7}, std::nullopt);
    EXPECT_EQ(f.store->document().torrents.size(), 3u);
    EXPECT_FALSE(f.store->record(key(t('b'), "x")));
    EXPECT_TRUE(f.store->record(key(t('c'), "x")));
}

TEST(HistoryStoreCommit, TwoThousandOnceInMemory)
{
    // The real limits, in memory only: a newer schema suspends every write.
    StoreFixture f;
    f.put("playback-history.json", R"({"schemaVersion":3})");
    // Times fall as i rises, from 10000 down to 8000, so the 2001st record is the oldest and
    // removes itself.
    for (int i = 0; i < 2001; ++i)
        f.store->commit(progress(key(T1, QString::number(i)), 1, 10000 - i), {1, std::uint64_t(i) + 1}, std::nullopt);
    EXPECT_EQ(f.store->recordCount(), 2000);
    EXPECT_FALSE(f.store->record(key(T1, "2000")));  // the earliest time
    EXPECT_TRUE(f.store->record(key(T1, "0")));
    for (int i = 0; i < 2000; ++i) {
        const QString hex = QString::number(i + 1, 16).rightJustified(40, '0');
        // Times start at 20000, above T1's newest of 10000. T1 and the first 1999 of these fill
        // the limit, and the last one pushes T1 out.
        f.store->commit(progress(key(torrent("v1:" + hex), "x"), 1, 20000 + i), {2, std::uint64_t(i) + 1}, std::nullopt);
    }
    EXPECT_EQ(f.store->document().torrents.size(), 2000u);
    EXPECT_FALSE(f.store->record(key(T1, "0")));  // T1's newest record is older than all others
}

// Clearing goes ahead even where a newer schema has suspended writes: the document is replaced by
// an empty one that the codec can read, and health recovers.
TEST(HistoryStoreClear, NewerSchemaIsReplacedAndBackupGoes)
{
    StoreFixture f;
    f.put("playback-history.json", R"({"schemaVersion":3})");
    f.put("playback-history.json.bak", "old");
    EXPECT_EQ(f.store->load(), HistoryLoadOutcome::unsupportedVersion(3));
    EXPECT_TRUE(f.store->clear(std::nullopt));
    EXPECT_EQ(f.store->reportedHealth(), HistoryHealth::healthy());
    EXPECT_EQ(f.healthCalls,
              (std::vector<HistoryHealth>{HistoryHealth::unsupportedVersion(3), HistoryHealth::healthy()}));
    const auto decodedBack = HistoryCodec::decode(f.bytes("playback-history.json"));
    EXPECT_EQ(std::get<HistoryDocument>(decodedBack), HistoryDocument{});
    // A backup left behind could bring cleared history back, since a load restores from it when
    // the document is corrupt.
    EXPECT_FALSE(QFile::exists(f.at("playback-history.json.bak")));
}

TEST(HistoryStoreClear, FailuresAnswerFalse)
{
    const std::vector<const char*> failing = {"write", "removeCopy", "removeBackup"};
    for (const char* operation : failing) {
        SCOPED_TRACE(operation);
        StoreFixture f;
        // The source makes the store save a torrent copy, so that clear has one to remove and the
        // removeCopy failure is reached.
        f.store->commit(progress(K, 1, 1), {1, 1}, RecentSource{"Movie", "d4:infoe", std::nullopt});
        f.store->commit(progress(K, 2, 2), {1, 2}, std::nullopt);  // a backup exists now
        f.storage->failing.insert(operation);
        EXPECT_FALSE(f.store->clear(std::nullopt));
        EXPECT_EQ(f.store->recordCount(), 0);
    }
}

} // namespace
