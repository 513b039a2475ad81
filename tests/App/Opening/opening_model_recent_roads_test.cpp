// The recent and relaunch roads (showAllFiles, resumeAfterRelaunch and its
// fall-backs), staleness at the disclosure, resolver and record, and the
// remembered expansion and the reveal of a file's folders in the chooser.

#include "opening_fixture.h"

using namespace opening_test;
using Phase = Opening::Phase;

namespace {

class OpeningRecentRoads : public OpeningFixture {
protected:
    // Runs the relaunch road to its end.
    void relaunch(OpeningModel& m, HistoryKey key, std::optional<StoredTorrent> torrent)
    {
        QCoro::Task<void> road = m.resumeAfterRelaunch(std::move(key), std::move(torrent));
        ASSERT_TRUE(pumpUntil([&] { return road.isReady(); }));
        ASSERT_TRUE(settleWork());
    }
};

} // namespace

TEST_F(OpeningRecentRoads, ShowAllFilesOpensTheChooserOnTheFileAndPlaysNothing)
{
    acknowledge();
    OpeningModel& m = make();
    const FileTreeID season2 = FileTreeID::folder(QStringLiteral("Season 2"));

    // A kept multi-file torrent: the chooser, focused on the entry's file, its folder open.
    history->kept = StoredTorrent{"nested", std::nullopt};
    m.showAllFiles(recentFor("nested", 2));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.selection(), std::optional<std::int64_t>(2));
    EXPECT_TRUE(m.isExpanded(season2));
    EXPECT_TRUE(starter->requests.empty());
    EXPECT_FALSE(m.failure());
    m.cancel();
    ASSERT_TRUE(settleWork());

    // Refused without a look-up: a one-file entry, an unavailable one, outside the start phase.
    clearLog();
    m.showAllFiles(recentFor("single", 0));
    m.showAllFiles(recentFor("nested", 2, false));
    settle();
    EXPECT_FALSE(logged("history.storedTorrent"));
    EXPECT_EQ(m.phase(), Phase::start());

    // A copy the store did not hand over: only the panel, the copy kept.
    history->kept.reset();
    m.showAllFiles(recentFor("nested", 2));
    ASSERT_TRUE(pumpUntil([&] { return m.isFileImporterPresented(); }));
    EXPECT_FALSE(logged("history.discardStoredTorrent"));
    m.setFileImporterPresented(false);

    // Bytes that fail the parse, or name another torrent: discarded, then the panel.
    for (const QByteArray& bytes : {QByteArray("garbage"), QByteArray("pair")}) {
        clearLog();
        history->kept = StoredTorrent{bytes, std::nullopt};
        m.showAllFiles(recentFor("nested", 2));
        ASSERT_TRUE(pumpUntil([&] { return m.isFileImporterPresented(); })) << bytes.constData();
        EXPECT_TRUE(logged("history.discardStoredTorrent")) << bytes.constData();
        EXPECT_EQ(m.phase(), Phase::start()) << bytes.constData();
        m.setFileImporterPresented(false);
    }
}

TEST_F(OpeningRecentRoads, RelaunchPlaysTheKeptTorrentElseFallsBackToTheRecentEntry)
{
    acknowledge();
    struct Case {
        const char* name;
        std::optional<StoredTorrent> handed; // the torrent the relaunch brings
        bool listed;                         // the recents list holds the key
        std::optional<StoredTorrent> kept;   // the store's copy for the recent road
        bool plays;
        bool looksUpRecents;
    };
    const std::vector<Case> cases = {
        {"handed torrent", StoredTorrent{"pair", std::nullopt}, true, std::nullopt, true, false},
        {"no torrent, recent kept", std::nullopt, true, StoredTorrent{"pair", std::nullopt}, true, true},
        {"another torrent handed", StoredTorrent{"nested", std::nullopt}, true, StoredTorrent{"pair", std::nullopt},
         true, true},
        {"garbage handed", StoredTorrent{"garbage", std::nullopt}, true, StoredTorrent{"pair", std::nullopt}, true,
         true},
        {"no torrent, not listed", std::nullopt, false, StoredTorrent{"pair", std::nullopt}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (model)
            endWork();
        delete model;
        model = nullptr;
        OpeningModel& m = make();
        clearLog();
        history->recentList = c.listed ? std::vector<RecentEntry>{recentFor("pair", 0)} : std::vector<RecentEntry>{};
        history->kept = c.kept;
        starter->requests.clear();
        relaunch(m, recentFor("pair", 0).key, c.handed);
        if (c.plays) {
            ASSERT_TRUE(pumpUntil([&] { return !starter->requests.empty(); }));
            EXPECT_EQ(starter->requests.front().entry.name, QStringLiteral("movie.mkv"));
            EXPECT_TRUE(m.phase().kind() == Phase::Kind::playing || m.playback());
        } else {
            EXPECT_TRUE(starter->requests.empty());
            EXPECT_EQ(m.phase(), Phase::start());
        }
        EXPECT_EQ(logged("history.refreshRecents"), c.looksUpRecents);
        EXPECT_FALSE(m.failure());
        m.cancel();
        ASSERT_TRUE(settleWork());
    }
}

TEST_F(OpeningRecentRoads, RelaunchOutsideTheStartOrRefusedDoesNothing)
{
    acknowledge();
    OpeningModel& m = make();
    m.admission = [] { return false; };
    relaunch(m, recentFor("pair", 0).key, StoredTorrent{"pair", std::nullopt});
    EXPECT_TRUE(starter->requests.empty());
    m.admission = [] { return true; };
    files[QStringLiteral("nested.torrent")] = "nested";
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    relaunch(m, recentFor("pair", 0).key, StoredTorrent{"pair", std::nullopt});
    EXPECT_TRUE(starter->requests.empty());
    EXPECT_EQ(m.phase(), Phase::choosingFile());
}

// A newer input or cancel() while parked at the disclosure, resolving a
// magnet, or looking up the resume record: nothing is published, and the
// stale result is counted once.
TEST_F(OpeningRecentRoads, StalenessAtDisclosureResolverAndRecord)
{
    OpeningModel& m = make();
    files[QStringLiteral("pair.torrent")] = "pair";
    const QUrl magnet(QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('b')));

    // Disclosure: parked, then cancelled.
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.sheet() == Opening::Sheet::disclosure; }));
    int stale = m.staleResultsRejected();
    m.cancel();
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.staleResultsRejected(), stale + 1);
    EXPECT_EQ(m.phase(), Phase::start());
    EXPECT_FALSE(m.sheet());
    EXPECT_FALSE(m.contents());
    EXPECT_TRUE(starter->requests.empty());
    acknowledge();

    // Resolver: the magnet's wait is replaced by a newer .torrent input.
    m.open(magnet);
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    stale = m.staleResultsRejected();
    files[QStringLiteral("single.torrent")] = "single";
    m.open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return !starter->requests.empty(); }));
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(resolver->cancellations, 1);
    EXPECT_EQ(m.staleResultsRejected(), stale + 1);
    EXPECT_EQ(m.contents()->metadata.name, QStringLiteral("Single"));
    EXPECT_FALSE(m.failure());
    m.cancel();
    ASSERT_TRUE(settleWork());

    // Record: the resume look-up of a chosen file, then cancel().
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    history->holdRecord = Gate();
    starter->requests.clear();
    clearLog();
    m.play(std::optional<std::int64_t>(0));
    ASSERT_TRUE(pumpUntil([&] { return logged("history.record Pair/movie.mkv"); }));
    stale = m.staleResultsRejected();
    m.cancel();
    history->holdRecord->release();
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.staleResultsRejected(), stale + 1);
    EXPECT_TRUE(starter->requests.empty());
    EXPECT_EQ(m.phase(), Phase::start());
    EXPECT_FALSE(m.playback());
}

// The folders open in the chooser are remembered per torrent for the
// process's life; reveal() opens the folders above a file.
TEST_F(OpeningRecentRoads, ExpansionMemoryAndReveal)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("nested.torrent")] = "nested";
    files[QStringLiteral("pair.torrent")] = "pair";
    const FileTreeID season1 = FileTreeID::folder(QStringLiteral("Season 1"));
    const FileTreeID season2 = FileTreeID::folder(QStringLiteral("Season 2"));

    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    m.setExpanded(season1, false);
    EXPECT_TRUE(m.expandedFolders().isEmpty());

    // reveal: the file's folders open (and are remembered).
    m.reveal(2);
    EXPECT_TRUE(m.isExpanded(season2));
    ASSERT_EQ(m.expansionMemory().size(), 1);
    EXPECT_EQ(m.expansionMemory().begin().value(), QSet<FileTreeID>{season2});

    // Another torrent in between keeps the first one's memory.
    m.cancel();
    ASSERT_TRUE(settleWork());
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    m.cancel();
    ASSERT_TRUE(settleWork());
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.expandedFolders(), QSet<FileTreeID>{season2});

    // A file not in the tree reveals nothing.
    const QSet<FileTreeID> before = m.expandedFolders();
    m.reveal(99);
    EXPECT_EQ(m.expandedFolders(), before);
}
