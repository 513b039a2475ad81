// The subtitle controller over a scripted fetcher and attacher: the byte
// reservation, nothing fetched before the first frame, failures per file,
// choose/cancelPicker/end edge cases, late results after end(), and every
// road into a choice left waiting on a cancelled load.
#include "Playback/Subtitles/SubtitleController.h"

#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

namespace {

using namespace std::chrono_literals;
using Kind = SubtitleItem::State::Kind;
using State = SubtitleItem::State;
using Picker = SubtitleController::PickerState;

// QCoreApplication keeps references to argc and argv, so they are static and live as long as it
// does. The object is not deleted, which leaves it usable until the process ends.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "subtitle_controller_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    return *application;
}

// The condition is tested before the clock, so one that already holds returns true without running
// any event. On a timeout the result is false, and the callers assert it.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s)
{
    app();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Gives things that must not happen a fair chance to happen. The outer bound is one second longer
// than the span, so the span is what ends the loop.
void pumpFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, span + 1s);
}

// These are 38 bytes, while most tests list their files as 100. The reservations checked below
// therefore follow the size in the torrent, not the bytes written.
const QByteArray kSRT = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";

// What the fetcher does with one file index.
struct FetchScript {
    std::optional<KestrinError> error; // fail with it
    QByteArray bytes = kSRT;           // else write these
    bool gated = false;                // wait until opened (or cancelled)
};

// Notes each call before it can suspend, so a test sees a fetch in `fetched` as soon as it has
// begun, even a gated one. Files without a script succeed with kSRT.
class ScriptedFetcher final : public SubtitleFetching {
public:
    QCoro::Task<QUrl> fetchSubtitle(SubtitleFile file, std::int64_t maxBytes, Async::Cancellation cancellation) override
    {
        const std::int64_t index = file.entry.id;
        fetched.push_back(index);
        maxBytesSeen[index] = maxBytes;
        // A copy: a test may replace the script for the next fetch without changing one that is
        // already running.
        const FetchScript script = scripts[index];
        // The gate is polled every 2 ms and also gives way to a cancellation, so a cancelled fetch
        // ends even if its file is never opened.
        while (script.gated && !open.count(index) && !cancellation.isCancelled())
            co_await QCoro::sleepFor(2ms);
        // Checked before the scripted error, so a cancelled fetch ends as cancelled whatever its
        // script says.
        cancellation.throwIfCancelled();
        if (script.error)
            throw *script.error;
        // The counter runs over all fetches, so a file fetched again gets a new path: "1.1" at
        // first and, say, "1.2" for its retry.
        const QString path = directory.filePath(QString::number(index) + "." + QString::number(++written));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(script.bytes);
        co_return QUrl::fromLocalFile(path);
    }

    QTemporaryDir directory;
    std::map<std::int64_t, FetchScript> scripts;
    std::set<std::int64_t> open;
    std::vector<std::int64_t> fetched;
    std::map<std::int64_t, std::int64_t> maxBytesSeen;
    int written = 0;
};

// Hands out track numbers from 10 upwards, one for each accepted file. attachSubtitleFile takes no
// cancellation, so an attach once begun runs to its end, which the tests with a cancelled choice
// rely on.
class ScriptedAttacher final : public QObject, public SubtitleAttaching {
public:
    QCoro::Task<std::optional<std::int32_t>> attachSubtitleFile(QUrl url, QString title, QString) override
    {
        attached.push_back(title);
        // Counts the calls that are inside the attach. Waiting for 1 tells a test that the fetch
        // is over and the attach is held at its gate.
        ++attaching;
        while (gated && !opened)
            co_await QCoro::sleepFor(2ms);
        --attaching;
        (void)url;
        // A refusal uses up no track number, so the next accepted file still gets the next one in
        // line.
        if (refuses)
            co_return std::nullopt;
        co_return nextTrack++;
    }
    void selectSubtitle(std::int32_t track) override { selected.push_back(track); }

    std::vector<QString> attached;
    std::vector<std::int32_t> selected;
    std::int32_t nextTrack = 10;
    bool refuses = false;
    bool gated = false;
    bool opened = false;
    int attaching = 0;
};

// Numbers the files from 0 in the order given; these numbers are what the tests pass to choose()
// and use as keys in the scripts.
TorrentContents contentsOf(const std::vector<std::pair<const char*, std::int64_t>>& files)
{
    TorrentMetadata metadata;
    metadata.name = "t";
    std::int64_t index = 0;
    for (const auto& [path, size] : files)
        metadata.files.push_back(TorrentFile{index++, QString::fromUtf8(path), size, 0, false});
    return TorrentContents(std::move(metadata), {}, std::nullopt);
}

class SubtitleControllerTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // Entry 0 is the video "Movie.mkv"; the rest are `files`.
    void begin(std::vector<std::pair<const char*, std::int64_t>> files, std::int64_t limit = 1000)
    {
        // The video goes in front, so the first file a test lists has index 1.
        files.insert(files.begin(), {"Movie.mkv", 5000});
        // Wipes the scripts too, so a test has to set them after begin(). That is early enough,
        // because nothing is fetched until playerReady().
        fetcher->scripts.clear();
        fetcher->open.clear();
        fetcher->fetched.clear();
        fetcher->maxBytesSeen.clear();
        // With an unchanged limit the controller is kept, so a second begin() in one test replaces
        // a running session. The attacher is kept as well and goes on counting its tracks.
        if (!controller || controller->limit() != limit)
            controller = std::make_unique<SubtitleController>(limit);
        contents.emplace(contentsOf(files));
        controller->begin(*contents, contents->entries[0], fetcher, attacher.get());
    }
    std::vector<State> states() const
    {
        std::vector<State> out;
        for (const SubtitleItem& item : controller->items())
            out.push_back(item.state);
        return out;
    }
    std::optional<State> stateOf(std::int64_t index) const
    {
        for (const SubtitleItem& item : controller->items())
            if (item.id() == index)
                return item.state;
        return std::nullopt;
    }
    // An empty list counts as settled. After choose() this wait therefore works only because the
    // chosen file shows as loading at once.
    bool settled() const
    {
        for (const SubtitleItem& item : controller->items())
            if (item.state.kind == Kind::loading || item.state.kind == Kind::waiting)
                return false;
        return true;
    }

    // The fetcher is shared with the controller, so a late fetch can outlive a session. The
    // attacher is passed as a plain pointer; the controller is declared last and so is destroyed
    // before it.
    std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
    std::unique_ptr<ScriptedAttacher> attacher = std::make_unique<ScriptedAttacher>();
    std::optional<TorrentContents> contents;
    std::unique_ptr<SubtitleController> controller;
};

TEST_F(SubtitleControllerTest, ReservationsAgainstTheLimit)
{
    struct Row {
        const char* what;
        std::int64_t limit;
        std::vector<std::int64_t> sizes; // companions Movie.<i>.srt in order
        std::vector<State> states;
        std::int64_t committed;
    };
    // In the last row 60 of 100 bytes are taken first, 50 no longer fit into the remaining 40, and
    // 40 fit exactly. The refused file does not end the run and is not attached, so the tracks are
    // 10 and 11.
    const Row rows[] = {
        {"exact limit", 100, {100}, {State::ready(10)}, 100},
        {"one byte more", 100, {101}, {State::unavailable(SubtitleFailure::tooLarge)}, 0},
        {"zero bytes", 100, {0}, {State::unavailable(SubtitleFailure::tooLarge)}, 0},
        {"a later smaller companion", 100, {60, 50, 40},
         {State::ready(10), State::unavailable(SubtitleFailure::tooLarge), State::ready(11)}, 100},
    };
    const char* names[] = {"Movie.a.srt", "Movie.b.srt", "Movie.c.srt"};
    for (const Row& row : rows) {
        // New ones for each row, so the track numbers start at 10 again. The controller stays the
        // same, as the limit is 100 in each row, so its committed bytes must start anew with the
        // session.
        fetcher = std::make_shared<ScriptedFetcher>();
        attacher = std::make_unique<ScriptedAttacher>();
        std::vector<std::pair<const char*, std::int64_t>> files;
        for (std::size_t i = 0; i < row.sizes.size(); ++i)
            files.push_back({names[i], row.sizes[i]});
        begin(files, row.limit);
        controller->playerReady();
        ASSERT_TRUE(pumpUntil([&] { return settled(); })) << row.what;
        EXPECT_EQ(states(), row.states) << row.what;
        EXPECT_EQ(controller->committedBytes(), row.committed) << row.what;
        // The fetcher is given the file's own size as its maximum, not what is left of the limit.
        // Index 0 is the video, hence the - 1.
        for (const auto& [index, maxBytes] : fetcher->maxBytesSeen)
            EXPECT_EQ(maxBytes, row.sizes[std::size_t(index - 1)]) << row.what;
    }
}

TEST_F(SubtitleControllerTest, NothingIsFetchedBeforeTheFirstFrame)
{
    SubtitleController idle;
    idle.playerReady(); // outside a session: nothing
    EXPECT_FALSE(idle.isPlayerReady());

    // The first file shares the video's name and becomes a companion item by itself. The other is
    // just listed among the torrent's files until it is chosen.
    begin({{"Movie.en.srt", 100}, {"Other.srt", 100}});
    EXPECT_TRUE(controller->isActive());
    ASSERT_EQ(controller->torrentFiles().size(), 2u);
    ASSERT_EQ(controller->items().size(), 1u);
    EXPECT_TRUE(controller->items()[0].isCompanion);
    controller->choose(2);
    // Time in which a fetch started too early would show up.
    pumpFor(50ms);
    EXPECT_TRUE(fetcher->fetched.empty());
    EXPECT_EQ(states(), (std::vector<State>{State::waiting(), State::loading()}));

    controller->playerReady();
    // The second call must change nothing; a repeated start would put extra entries into
    // `fetched`.
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return settled() && controller->picker() == Picker::browsing(); }));
    // Companions first, one at a time; the attach carries the catalog's title.
    EXPECT_EQ(fetcher->fetched, (std::vector<std::int64_t>{1, 2}));
    EXPECT_NE(std::find(attacher->attached.begin(), attacher->attached.end(), QStringLiteral("English")),
              attacher->attached.end());
    // Makes sure that the item exists and is ready before its track is read below.
    ASSERT_EQ(stateOf(2).value_or(State::waiting()).kind, Kind::ready);
    EXPECT_EQ(attacher->selected, (std::vector<std::int32_t>{stateOf(2)->track})); // only the chosen file
    EXPECT_EQ(controller->committedBytes(), 200);

    controller->end();
    controller->playerReady(); // after end: nothing
    EXPECT_FALSE(controller->isPlayerReady());
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(controller->items().empty());
    EXPECT_EQ(controller->committedBytes(), 0);
}

TEST_F(SubtitleControllerTest, EachFailureMarksOnlyItsFileGivesItsBytesBackAndIsLogged)
{
    // Created before the session so that it catches each message the controller writes.
    kestrin::test::LogCapture log;
    // Seven files of 100 bytes stay within the limit of 1000, so none is refused for room. The
    // tooLarge of the first comes from the fetcher's invalidArgument error.
    begin({{"Movie.a.srt", 100}, {"Movie.b.srt", 100}, {"Movie.c.srt", 100}, {"Movie.d.srt", 100},
           {"Movie.e.srt", 100}, {"Movie.f.srt", 100}, {"Movie.g.srt", 100}});
    fetcher->scripts[1].error = KestrinError::invalidArgument("larger than asked");
    fetcher->scripts[2].error = KestrinError::integrity(1, "hash");
    fetcher->scripts[3].error = KestrinError::diskFull("full");
    fetcher->scripts[4].error = KestrinError::sessionClosed();
    fetcher->scripts[5].bytes = "no arrows here";
    fetcher->scripts[6].bytes = "";
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    // One kind of failure after another, and the run still goes on to the last file. That one gets
    // track 10 because no file before it reached the attacher.
    EXPECT_EQ(states(), (std::vector<State>{State::unavailable(SubtitleFailure::tooLarge),
                                            State::unavailable(SubtitleFailure::verification),
                                            State::unavailable(SubtitleFailure::noRoom),
                                            State::unavailable(SubtitleFailure::dataUnavailable),
                                            State::unavailable(SubtitleFailure::notSubtitle),
                                            State::unavailable(SubtitleFailure::notSubtitle), State::ready(10)}));
    // Of the 700 bytes reserved, the six failed files have given back 600.
    EXPECT_EQ(controller->committedBytes(), 100);
    EXPECT_TRUE(log.contains("com.tarrow.Kestrin.subtitles", "subtitle file 3 unavailable: noRoom"));
    EXPECT_EQ(log.records("com.tarrow.Kestrin.subtitles", QtInfoMsg).size(), 6u);

    // A refusing player, then a chosen file that fails: the picker says so.
    attacher->refuses = true;
    // The file now has valid content, so the attacher's refusal is what makes this attempt fail.
    fetcher->scripts[5].bytes = kSRT;
    controller->choose(5);
    ASSERT_TRUE(pumpUntil([&] { return controller->picker().kind == Picker::Kind::failed; }));
    EXPECT_EQ(controller->picker(), Picker::failed(5, SubtitleFailure::engineRejected));
    EXPECT_EQ(stateOf(5), State::unavailable(SubtitleFailure::engineRejected));
    EXPECT_EQ(controller->committedBytes(), 100);
}

TEST_F(SubtitleControllerTest, ADestroyedPlayerGivesDataUnavailable)
{
    begin({{"Movie.a.srt", 100}});
    // Goes away after the controller was given its pointer and before the first load, so the loss
    // has to be noticed at the time of use.
    attacher.reset();
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_EQ(states(), (std::vector<State>{State::unavailable(SubtitleFailure::dataUnavailable)}));
    EXPECT_EQ(controller->committedBytes(), 0);
}

TEST_F(SubtitleControllerTest, ChoicesOfReadyWaitingUnknownAndEmptyFiles)
{
    // One file for each road: 1 fits, 2 is above the limit of 1000, 3 is empty and 4 is no
    // subtitle.
    begin({{"Movie.en.srt", 100}, {"Movie.fr.srt", 2000}, {"Extra.srt", 0}, {"Notes.txt", 10}});
    // A companion still waiting: the choice waits for it.
    controller->setPickerPresented(true);
    controller->choose(1);
    EXPECT_EQ(controller->picker(), Picker::loading(1));
    controller->choose(3); // while loading: ignored
    EXPECT_EQ(controller->picker(), Picker::loading(1));
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return controller->picker() == Picker::browsing(); }));
    EXPECT_EQ(attacher->selected, (std::vector<std::int32_t>{10}));
    // A choice that succeeds also closes the picker.
    EXPECT_FALSE(controller->isPickerPresented());
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));

    // Ready: selected again without a fetch.
    const auto fetches = fetcher->fetched.size();
    controller->choose(1);
    // Checked with no events run in between: a ready track is selected within the call itself.
    EXPECT_EQ(attacher->selected, (std::vector<std::int32_t>{10, 10}));
    EXPECT_EQ(fetcher->fetched.size(), fetches);

    // The refused companion, a 0-byte file, an unknown index, a non-subtitle.
    EXPECT_EQ(stateOf(2), State::unavailable(SubtitleFailure::tooLarge));
    controller->choose(2);
    EXPECT_EQ(controller->picker(), Picker::failed(2, SubtitleFailure::tooLarge));
    controller->choose(3);
    EXPECT_EQ(controller->picker(), Picker::failed(3, SubtitleFailure::tooLarge));
    // Neither an index the torrent lacks nor a file that is no subtitle changes the picker, so the
    // failure shown for file 3 stays.
    controller->choose(99);
    controller->choose(4);
    EXPECT_EQ(controller->picker(), Picker::failed(3, SubtitleFailure::tooLarge));
    // Refusing the empty file added no item; the two companions are still the whole list.
    EXPECT_EQ(controller->items().size(), 2u);
    controller->cancelPicker();
    EXPECT_EQ(controller->picker(), Picker::browsing());
}

TEST_F(SubtitleControllerTest, APendingCompanionIsResolvedAlsoWhenRefused)
{
    // 600 and 600 exceed the limit of 1000, so the second is refused without a fetch. The choice
    // waiting for it must then turn into a failure and not stay at loading.
    begin({{"Movie.a.srt", 600}, {"Movie.b.srt", 600}});
    controller->choose(2);
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_EQ(controller->picker(), Picker::failed(2, SubtitleFailure::tooLarge));

    // cancelPicker on a chosen companion keeps its load: an unselected track.
    begin({{"Movie.a.srt", 100}});
    fetcher->scripts[1].gated = true;
    controller->choose(1);
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return !fetcher->fetched.empty(); }));
    controller->cancelPicker();
    fetcher->open.insert(1);
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    // Track 10 went to the first session's companion, as the attacher was kept.
    EXPECT_EQ(stateOf(1), State::ready(11));
    EXPECT_TRUE(attacher->selected.empty());
}

TEST_F(SubtitleControllerTest, CancelPickerRevertsAnOnDemandLoad)
{
    begin({{"Movie.a.srt", 100}, {"Other.srt", 100}});
    fetcher->scripts[1].error = KestrinError::sessionClosed();
    fetcher->scripts[2].gated = true;
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));

    // An added file is removed again.
    controller->choose(2);
    // Two fetches so far: the failed companion and this one, now held at its gate.
    ASSERT_TRUE(pumpUntil([&] { return fetcher->fetched.size() == 2; }));
    controller->cancelPicker();
    ASSERT_TRUE(pumpUntil([&] { return controller->items().size() == 1; }));
    EXPECT_EQ(controller->committedBytes(), 0);

    // A failed companion tried again returns to unavailable(dataUnavailable).
    fetcher->scripts[1] = FetchScript{std::nullopt, kSRT, true};
    controller->choose(1);
    // Seen straight after the call, before the retry has run any further.
    EXPECT_EQ(stateOf(1), State::loading());
    ASSERT_TRUE(pumpUntil([&] { return fetcher->fetched.size() == 3; }));
    controller->cancelPicker();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    // The item goes back to the reason it had before the retry, not to a reason made up for the
    // cancellation.
    EXPECT_EQ(stateOf(1), State::unavailable(SubtitleFailure::dataUnavailable));
    EXPECT_EQ(controller->committedBytes(), 0);
    EXPECT_EQ(controller->picker(), Picker::browsing());

    // Cancelled while waiting for the first frame: reverted once it shows.
    begin({{"Other.srt", 100}});
    controller->choose(1);
    controller->cancelPicker();
    pumpFor(30ms);
    // A load still waiting for the first frame does not react to the cancellation yet, so its item
    // stays until playerReady().
    EXPECT_EQ(stateOf(1), State::loading());
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return controller->items().empty(); }));
    EXPECT_EQ(controller->committedBytes(), 0);

    // An attach that succeeds after the cancel still makes the file ready.
    begin({{"Other.srt", 100}});
    attacher->gated = true;
    controller->playerReady();
    controller->choose(1);
    ASSERT_TRUE(pumpUntil([&] { return attacher->attaching == 1; }));
    controller->cancelPicker();
    // The attach was already running when the picker was cancelled. Its track now exists in the
    // player, so the file keeps its bytes and becomes ready, but it is not selected.
    attacher->opened = true;
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    EXPECT_EQ(stateOf(1), State::ready(10));
    EXPECT_EQ(controller->committedBytes(), 100);
    EXPECT_TRUE(attacher->selected.empty());
}

TEST_F(SubtitleControllerTest, EndDuringAFetchDropsTheLateResult)
{
    kestrin::test::LogCapture log;
    begin({{"Movie.a.srt", 100}, {"Other.srt", 100}});
    fetcher->scripts[1].gated = true;
    fetcher->scripts[2].gated = true;
    controller->playerReady();
    controller->choose(2);
    // The companion and the chosen file are fetched side by side; one gated load does not hold up
    // the other. Both have reserved their 100 bytes by now.
    ASSERT_TRUE(pumpUntil([&] { return fetcher->fetched.size() == 2; }));
    EXPECT_EQ(controller->committedBytes(), 200);
    controller->end();
    // The bytes and the items are gone as soon as end() returns, while the fetches are still
    // winding down.
    EXPECT_EQ(controller->committedBytes(), 0);
    EXPECT_TRUE(controller->items().empty());
    fetcher->open = {1, 2};
    pumpFor(100ms);
    EXPECT_TRUE(controller->items().empty());
    EXPECT_EQ(controller->picker(), Picker::browsing());
    EXPECT_TRUE(attacher->attached.empty());
    // A dropped late result is no failure of a file, so it leaves no message of any level.
    EXPECT_TRUE(log.records("com.tarrow.Kestrin.subtitles").empty());

    // A new session straight away: the old tasks change nothing of it.
    begin({{"Movie.a.srt", 100}});
    pumpFor(30ms);
    // The first frame of the old session does not count for the new one, so its companion waits
    // again.
    EXPECT_EQ(states(), (std::vector<State>{State::waiting()}));
}

// The file is chosen again while its cancelled load winds down: the choice
// must not be left showing "loading" with no load running.
TEST_F(SubtitleControllerTest, AChoiceMadeWhileACancelledLoadWaitsForTheFirstFrameIsResolved)
{
    // The cancelled load was still waiting for the first frame.
    begin({{"Other.srt", 100}});
    controller->choose(1);
    controller->cancelPicker();
    controller->choose(1);
    EXPECT_EQ(controller->picker(), Picker::loading(1));
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return controller->picker() == Picker::browsing(); }));
    EXPECT_EQ(stateOf(1), State::ready(10));
    EXPECT_EQ(attacher->selected, (std::vector<std::int32_t>{10}));
    // The file was chosen twice but reserved once: 100 and not 200.
    EXPECT_EQ(controller->committedBytes(), 100);

}

TEST_F(SubtitleControllerTest, AChoiceOfARetriedCompanionWhileItsCancelledFetchWindsDownIsResolved)
{
    begin({{"Movie.a.srt", 100}});
    fetcher->scripts[1].error = KestrinError::sessionClosed();
    controller->playerReady();
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    fetcher->scripts[1] = FetchScript{std::nullopt, kSRT, true};
    controller->choose(1);
    ASSERT_TRUE(pumpUntil([&] { return fetcher->fetched.size() == 2; }));
    controller->cancelPicker();
    controller->choose(1);
    EXPECT_EQ(controller->picker(), Picker::loading(1));
    // The first fetch failed, the second was cancelled, and the third is a new one for the
    // repeated choice. It is still gated, so the second can have ended only through its
    // cancellation.
    ASSERT_TRUE(pumpUntil([&] { return fetcher->fetched.size() == 3; }));
    fetcher->open.insert(1);
    ASSERT_TRUE(pumpUntil([&] { return controller->picker() == Picker::browsing(); }));
    // Track 10, because neither of the earlier fetches got as far as the attacher.
    EXPECT_EQ(stateOf(1), State::ready(10));
    EXPECT_EQ(attacher->selected.back(), 10);
    EXPECT_EQ(controller->committedBytes(), 100);
}

TEST_F(SubtitleControllerTest, AChoiceMadeWhileACancelledAttachRunsIsResolved)
{
    begin({{"Other.srt", 100}});
    attacher->gated = true;
    attacher->opened = false;
    controller->playerReady();
    controller->choose(1);
    ASSERT_TRUE(pumpUntil([&] { return attacher->attaching == 1; }));
    controller->cancelPicker();
    // The cancelled attach cannot be called back, so this choice is settled by its result: the
    // file gets track 10, which is then selected.
    controller->choose(1);
    EXPECT_EQ(controller->picker(), Picker::loading(1));
    attacher->opened = true;
    ASSERT_TRUE(pumpUntil([&] { return controller->picker() == Picker::browsing(); }));
    EXPECT_EQ(stateOf(1), State::ready(10));
    EXPECT_EQ(attacher->selected.back(), 10);
    EXPECT_FALSE(controller->isPickerPresented());
}

} // namespace
