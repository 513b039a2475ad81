// Roads through OpeningModel: inputs and fake events to phase, sheet,
// failure, contents and counters.

#include "opening_fixture.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using namespace opening_test;
using Phase = Opening::Phase;

namespace {

// Drives an OpeningModel with URLs, pasted text, torrent files and recent entries and checks the
// state it publishes after each input. The fixture's fakes answer for the resolver, the session
// starter, the player, the history and the clock, so a test decides when an answer arrives. Work
// runs asynchronously: a test gives an input, pumps the event loop until a condition holds, then
// asserts. A check made right after an input, with no pump between, covers what the model does
// inside the call. A test whose work must pass the upload disclosure unasked calls acknowledge()
// before its first input.
const QString magnetText = QStringLiteral("magnet:?xt=urn:btih:%1&dn=Pair").arg(hexOf('b'));
// Has another hash and no dn parameter, which separates the fallback to the info-hash from the
// display name that magnetText brings along.
const QString bareMagnetText = QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('e'));

// Lets a plain test body start the shutdown and go on at once. The task runs by itself after the
// call, so the model and the flag must both live until done turns true.
QCoro::Task<void> awaitShutdown(OpeningModel* model, bool* done)
{
    co_await model->shutdown();
    *done = true;
}

} // namespace

// The refusal is installed before the first input, then the ways into the model are tried one
// after another. Serial and attempt still at zero and an empty log show that the refusal comes
// before any counting, file read or history call.
TEST_F(OpeningFixture, AdmissionRefusalLeavesEverythingUnchanged)
{
    OpeningModel& m = make();
    m.admission = [] { return false; };
    files[QStringLiteral("pair.torrent")] = "pair";
    m.open(QUrl(magnetText));
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    // Good and bad text both return false here, so the result alone does not tell a refusal from a
    // link that fails to parse. The failure does: a refused input raises none.
    EXPECT_FALSE(m.openMagnet(magnetText));
    EXPECT_FALSE(m.openMagnet(QStringLiteral("nonsense")));
    m.open(QUrl(QStringLiteral("https://example.org/x")));
    m.presentMagnetSheet();
    m.openRecent(recentFor("pair", 0), false);
    // Gives queued work a chance to run, so the checks below also catch something that was started
    // late.
    settle();
    EXPECT_EQ(m.phase(), Phase::start());
    EXPECT_FALSE(m.failure());
    EXPECT_FALSE(m.sheet());
    EXPECT_EQ(m.inputSerial(), 0u);
    EXPECT_EQ(m.attempt(), 0u);
    EXPECT_TRUE(logged().empty());
}

// Three inputs come in through different doors and must end in the same failure kind. None of them
// starts an attempt that changes the phase, yet each counts as an input and gets a failure with an
// id of its own.
TEST_F(OpeningFixture, InvalidInputsRaiseInvalidMagnetWithNewIds)
{
    OpeningModel& m = make();
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"http URL", [&] { m.open(QUrl(QStringLiteral("https://example.org/x.torrent"))); }},
        {"bad magnet URL", [&] { m.open(QUrl(QStringLiteral("magnet:?xt=urn:btih:zz"))); }},
        {"bad magnet text", [&] { EXPECT_FALSE(m.openMagnet(QStringLiteral("magnet:?dn=x"))); }},
    };
    // Empty at first, so the first comparison holds for whatever id the model made. From the
    // second case on, neighbouring ids are compared.
    std::optional<QUuid> previous;
    std::uint64_t serial = 0;
    for (const Case& c : cases) {
        c.act();
        ASSERT_TRUE(m.failure()) << c.what;
        EXPECT_EQ(m.failure()->kind, Opening::Failure::Kind::invalidMagnet()) << c.what;
        EXPECT_EQ(m.failure()->title(), QStringLiteral("Can’t open the magnet link"));
        EXPECT_NE(m.failure()->id, previous) << c.what;
        // Refused inputs are counted too: the serial goes 1, 2, 3 through the cases.
        EXPECT_EQ(m.inputSerial(), ++serial) << c.what;
        EXPECT_EQ(m.phase(), Phase::start()) << c.what;
        previous = m.failure()->id;
    }
}

TEST_F(OpeningFixture, MagnetSheetStaysUpForBadTextAndClosesForGoodText)
{
    acknowledge();
    OpeningModel& m = make();
    m.presentMagnetSheet();
    EXPECT_EQ(m.sheet(), Opening::Sheet::magnet);
    EXPECT_FALSE(m.openMagnet(QStringLiteral("not a link")));
    EXPECT_EQ(m.sheet(), Opening::Sheet::magnet);
    // Copied links often come with blanks and a line feed around them, and these must not make the
    // parse fail. The sheet and the phase are checked without a pump, so both change inside
    // openMagnet().
    EXPECT_TRUE(m.openMagnet(QStringLiteral("  ") + magnetText + QStringLiteral("\n")));
    EXPECT_FALSE(m.sheet());
    EXPECT_EQ(m.phase(), Phase::fetchingMetadata(QStringLiteral("Pair"), 0));
}

// Follows one link from the first input to the player. The disclosure holds the resolver back, the
// resolver's peer counts go into the phase, its bytes become the contents, and play() starts a
// session from them.
TEST_F(OpeningFixture, MagnetRoadThroughDisclosurePeersAndChooser)
{
    OpeningModel& m = make();
    m.open(QUrl(bareMagnetText));
    // Without a display name the link waits under its info-hash.
    EXPECT_EQ(m.phase(), Phase::fetchingMetadata(hexOf('e'), 0));
    // The phase has changed inside open(), while the sheet comes up from the work started by it,
    // hence the pump.
    ASSERT_TRUE(pumpUntil([&] { return m.sheet() == Opening::Sheet::disclosure; }));
    EXPECT_EQ(m.disclosurePresentations(), 1);
    settle();
    EXPECT_EQ(resolver->calls, 0) << "nothing resolves before the disclosure is acknowledged";
    // The magnet sheet cannot replace the disclosure.
    m.presentMagnetSheet();
    EXPECT_EQ(m.sheet(), Opening::Sheet::disclosure);

    m.acknowledgeDisclosure();
    EXPECT_FALSE(m.sheet());
    EXPECT_TRUE(defaults->value(Preferences::uploadDisclosureAcknowledged));
    // The peers callback reaches the fake with the model's call, so it can be used once the call
    // is counted.
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    resolver->peers(3);
    ASSERT_TRUE(pumpUntil([&] { return m.phase().peers() == 3; }));
    resolver->peers(5);
    ASSERT_TRUE(pumpUntil([&] { return m.phase().peers() == 5; }));
    EXPECT_EQ(m.phase().name(), hexOf('e'));

    resolver->answer->succeed("pair");
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(m.contents());
    EXPECT_EQ(m.contents()->magnet->infoHash, hexOf('e'));
    EXPECT_EQ(m.fileStatuses().size(), 2);
    // One video among two entries: the chooser comes up although there is a single file to play.
    // The statuses above cover both entries.
    EXPECT_EQ(m.trees().all.videoCount, 1);
    ASSERT_TRUE(settleWork());

    m.play(std::optional<std::int64_t>(0));
    // The player gets its URL late in the start, so from here on the request, the budget and the
    // playback can be checked together.
    ASSERT_TRUE(pumpUntil([&] { return player->url.isValid() && !player->url.isEmpty(); }));
    EXPECT_EQ(m.phase().kind(), Phase::Kind::playing);
    EXPECT_EQ(m.phase().entry()->name, QStringLiteral("movie.mkv"));
    ASSERT_EQ(starter->requests.size(), 1u);
    // 1073741824 is 1024 * 1024 * 1024 bytes. The budget handed to the starter and the one the
    // model publishes have to agree.
    EXPECT_EQ(starter->requests[0].budget.bytes, 1073741824);
    EXPECT_EQ(m.activeCacheBudget()->bytes, 1073741824);
    EXPECT_TRUE(m.playback());
    EXPECT_EQ(player->lastStart, 0);
    EXPECT_EQ(player->lastPolicy, StartupBufferPolicy::opening());
    ASSERT_TRUE(history->lastSource);
    // The history keeps the link as it was opened, while the relaunch source below keeps the
    // torrent bytes that the resolver returned.
    EXPECT_EQ(history->lastSource->magnetURI, std::optional<QString>(bareMagnetText));
    ASSERT_TRUE(m.relaunchSource());
    EXPECT_EQ(m.relaunchSource()->torrent.data, QByteArray("pair"));
}

// Each case opens the same link, ends the fetch in its own way and compares phase and alert. An
// invalid argument leads back to start with an alert. The time-out, another error and bytes that
// do not parse lead to the time-out phase without one.
TEST_F(OpeningFixture, MagnetOutcomesTable)
{
    acknowledge();
    struct Case {
        const char* what;
        std::function<void()> finish;
        Phase phase;
        bool alert;
    };
    OpeningModel& m = make();
    // Moving the clock by 60 seconds lets the timer win against the resolver. The other cases
    // finish the resolver while the timer is still asleep.
    const std::vector<Case> cases = {
        {"time-out", [&] { clock.advance(std::chrono::seconds(60)); }, Phase::metadataTimeout(QStringLiteral("Pair")), false},
        {"invalid argument",
         [&] { resolver->answer->fail(std::make_exception_ptr(KestrinError::invalidArgument("refused"))); },
         Phase::start(), true},
        {"other error", [&] { resolver->answer->fail(std::make_exception_ptr(KestrinError::busy())); },
         Phase::metadataTimeout(QStringLiteral("Pair")), false},
        {"bad bytes", [&] { resolver->answer->succeed("garbage"); }, Phase::metadataTimeout(QStringLiteral("Pair")),
         false},
    };
    for (const Case& c : cases) {
        // The resolver's counters run on across the cases, so each round compares with a snapshot
        // of its own.
        const int cancelled = resolver->cancellations;
        // A failure left by the round before would satisfy the alert check for the wrong reason. A
        // null id is passed when there is none.
        m.dismissFailure(m.failure() ? m.failure()->id : QUuid());
        const int calls = resolver->calls;
        m.open(QUrl(magnetText));
        // Waits for both sides of the race: the resolver has been asked and the time-out sleeps on
        // the fake clock, so finish() has something to act on.
        ASSERT_TRUE(pumpUntil([&] { return resolver->calls == calls + 1 && clock.sleepers() > 0; }))
            << c.what;
        c.finish();
        ASSERT_TRUE(pumpUntil([&] { return m.workInFlight() == 0; })) << c.what;
        EXPECT_EQ(m.phase(), c.phase) << c.what;
        EXPECT_EQ(m.failure().has_value(), c.alert) << c.what;
        EXPECT_EQ(clock.sleepers(), 0u) << c.what << ": the losing timer is cancelled";
        if (std::string(c.what) == "time-out") {
            EXPECT_EQ(resolver->cancellations, cancelled + 1) << "the resolver is cancelled when the time-out wins";
        }
    }
    // Retry reopens the last link as a new input.
    const std::uint64_t serial = m.inputSerial();
    // The last case ended in the time-out phase, which is where a retry starts from.
    m.retryMetadata();
    EXPECT_EQ(m.inputSerial(), serial + 1);
    EXPECT_EQ(m.phase(), Phase::fetchingMetadata(QStringLiteral("Pair"), 0));
}

// The contents decide the road: no video ends on a page of its own, several files lead to the
// chooser, a single video plays at once. One model takes all three, so each open must also replace
// what the one before it published.
TEST_F(OpeningFixture, TorrentFileRoadsByContents)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("single.torrent")] = "single";
    files[QStringLiteral("novideo.torrent")] = "novideo";
    files[QStringLiteral("nested.torrent")] = "nested";

    m.open(fileUrl(QStringLiteral("novideo.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase().kind() == Phase::Kind::noVideo; }));
    EXPECT_EQ(m.phase(), Phase::noVideo(QStringLiteral("Docs"), 2));
    EXPECT_TRUE(m.fileStatuses().isEmpty());

    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    EXPECT_EQ(m.contents()->metadata.name, QStringLiteral("Show"));
    EXPECT_FALSE(m.lastMagnet());

    // The nested torrent's status load writes history.records as well. It has to end and be
    // cleared from the log before a missing entry can prove anything.
    ASSERT_TRUE(settleWork());
    clearLog();
    m.open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.playback() != nullptr; }));
    EXPECT_EQ(m.phase().entry()->name, QStringLiteral("movie.mkv"));
    EXPECT_TRUE(m.fileStatuses().isEmpty());
    EXPECT_EQ(m.trees(), FileTrees::empty());
    EXPECT_FALSE(logged("history.records")) << "no statuses are loaded for a single video";
}

// A new file is read and parsed before the model gives up the current attempt. So a missing file
// and a truncated one leave the attempt, the phase and the session as they were.
TEST_F(OpeningFixture, InvalidTorrentFileLeavesThePlayingSessionAlone)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("single.torrent")] = "single";
    // A dictionary that breaks off after its first key, with no value behind it.
    files[QStringLiteral("cut.torrent")] = "d8:announce";
    m.open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.playback() != nullptr; }));
    const std::uint64_t attempt = m.attempt();
    for (const QString& name : {QStringLiteral("missing.torrent"), QStringLiteral("cut.torrent")}) {
        m.open(fileUrl(name));
        ASSERT_TRUE(pumpUntil([&] { return m.failure().has_value(); }));
        EXPECT_EQ(m.failure()->kind, Opening::Failure::Kind::invalidTorrent(name));
        EXPECT_EQ(m.failure()->title(), QStringLiteral("Can’t open “%1”").arg(name));
        EXPECT_EQ(m.attempt(), attempt);
        EXPECT_EQ(m.phase().kind(), Phase::Kind::playing);
        EXPECT_FALSE(starter->sessions[0]->stopped);
        // Dismissed by id, so that the next round waits for its own failure and not for this one.
        m.dismissFailure(m.failure()->id);
    }
}

// The same rule with reads from disk. The files are bad in different ways: absent, a FIFO, a
// directory, too large, cut short, or no torrent at all.
TEST_F(OpeningFixture, BadTorrentFilesOnDiskAreRefusedByName)
{
    acknowledge();
    realFiles = true;
    OpeningModel& m = make();
    // The lambda returns void because ASSERT_TRUE leaves the enclosing function with a plain
    // return. The QFile closes at the end of the lambda, which flushes the bytes before the model
    // reads them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("single.torrent"), "single");
    write(QStringLiteral("cut.torrent"), "d8:announce21:http://127.0.0.1/a4:infod4:name");
    // A PNG signature and header chunk: a picture dropped by mistake.
    write(QStringLiteral("picture.png"), QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"));
    // 16 * 1024 * 1024 + 1 is 16,777,217 bytes, one byte over 16 MiB.
    write(QStringLiteral("large.torrent"), QByteArray(16 * 1024 * 1024 + 1, 'd'));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.torrent")));
    // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. The
    // model has to refuse it without waiting for one.
    ASSERT_EQ(::mkfifo(folder.filePath(QStringLiteral("fifo.torrent")).toLocal8Bit().constData(), 0600), 0);

    m.open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.playback() != nullptr; }));
    const std::uint64_t attempt = m.attempt();
    for (const QString& name : {QStringLiteral("missing.torrent"), QStringLiteral("fifo.torrent"),
                                QStringLiteral("folder.torrent"), QStringLiteral("large.torrent"),
                                QStringLiteral("cut.torrent"), QStringLiteral("picture.png")}) {
        m.open(fileUrl(name));
        ASSERT_TRUE(pumpUntil([&] { return m.failure().has_value(); })) << name.toStdString();
        EXPECT_EQ(m.failure()->kind, Opening::Failure::Kind::invalidTorrent(name)) << name.toStdString();
        EXPECT_EQ(m.attempt(), attempt) << name.toStdString();
        EXPECT_EQ(m.phase().kind(), Phase::Kind::playing) << name.toStdString();
        EXPECT_FALSE(starter->sessions[0]->stopped) << name.toStdString();
        m.dismissFailure(m.failure()->id);
    }
}

// Two inputs reach the disclosure one after the other. The second makes the first stale, so the
// first fetch must end without ever asking the resolver, and the sheet that is already up serves
// the second.
TEST_F(OpeningFixture, DisclosureParksWaitersAndReleasesOnlyTheCurrentOne)
{
    OpeningModel& m = make();
    files[QStringLiteral("pair.torrent")] = "pair";
    m.open(QUrl(magnetText));
    ASSERT_TRUE(pumpUntil([&] { return m.disclosureWaiterCount() == 1; }));
    const int stale = m.staleResultsRejected();
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    // The waiter count is already 1 from the first input, so it proves nothing alone. One work
    // item in flight shows that the first has ended.
    ASSERT_TRUE(pumpUntil([&] { return m.disclosureWaiterCount() == 1 && m.workInFlight() == 1; }));
    EXPECT_EQ(m.staleResultsRejected(), stale + 1) << "the first waiter returned false";
    EXPECT_EQ(m.sheet(), Opening::Sheet::disclosure);
    EXPECT_EQ(m.disclosurePresentations(), 1);
    m.acknowledgeDisclosure();
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    EXPECT_EQ(resolver->calls, 0);
}

TEST_F(OpeningFixture, ShutdownWhileParkedClosesTheSheetAndReturnsAfterTeardown)
{
    OpeningModel& m = make();
    m.open(QUrl(magnetText));
    ASSERT_TRUE(pumpUntil([&] { return m.disclosureWaiterCount() == 1; }));
    bool done = false;
    // The coroutine runs to its first suspension inside this call, so the sheet and the quitting
    // flag can be checked before the event loop turns.
    awaitShutdown(&m, &done);
    EXPECT_FALSE(m.sheet());
    EXPECT_TRUE(m.isQuitting());
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(m.workInFlight(), 0);
    EXPECT_EQ(resolver->calls, 0);
    EXPECT_EQ(m.phase(), Phase::fetchingMetadata(QStringLiteral("Pair"), 0)) << "shutdown keeps the phase";
    m.open(QUrl(magnetText));
    // The first open() took attempt 1 and the shutdown took 2, so the open() above has added
    // nothing.
    EXPECT_EQ(m.attempt(), 2u) << "nothing new is admitted while quitting";
}
