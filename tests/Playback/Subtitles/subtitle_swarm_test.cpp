// Subtitles of a real torrent on a loopback swarm played by real libVLC: a
// torrent with a clip, two companions, a .vtt in a subfolder, a companion
// without a cue arrow and a file over the limit, served by kestrin-seed. A
// real TorrentPlayback and a headless PlayerAdapter; the controller is told
// the player is ready by the adapter's first rendered frame.
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Subtitles/SubtitleController.h"
#include "Playback/TorrentPlayback.h"

#include "Playback/Player/player_test_support.h"
#include "Playback/Session/playback_swarm.h"

#include <QDir>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <map>

namespace {

using namespace sessiontest;
using State = SubtitleItem::State;
using Picker = SubtitleController::PickerState;

constexpr std::int64_t kLimit = SubtitleController::applicationLimit;

// The torrent and its source files on disk. make() has to succeed before entry() is called,
// because contents stays empty until the last step of make().
struct Media {
    std::unique_ptr<kestrin::test::ScratchDir> dir;
    fs::path data;
    fs::path torrent;
    std::optional<TorrentContents> contents;
    std::string failure;

    // Matches by the end of the path and returns the first hit, so a test can leave out the
    // leading folders. The reference points into contents and is valid only as long as contents is
    // not replaced. A path without a match throws, which ends the test instead of handing back a
    // wrong entry.
    const TorrentEntry& entry(const QString& path) const
    {
        for (const TorrentEntry& e : contents->entries)
            if (e.path.endsWith(path))
                return e;
        throw std::runtime_error("no entry");
    }

    // Writes the files, packs them with kestrin-mktorrent and parses the result. On false, failure
    // names the step that went wrong and contents is still empty.
    bool make()
    {
        dir = std::make_unique<kestrin::test::ScratchDir>("kestrin-subtitle-swarm");
        data = dir->path() / "data";
        const fs::path show = data / "show";
        fs::create_directories(show / "extra");
        // Thirty seconds at 10 frames a second with a key frame at least every 10 frames, so one
        // per second. The faststart flag puts the MP4 index at the front, so a player can begin
        // without first reading the end of the file.
        if (runProgram("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=duration=30:size=160x120:rate=10", "-c:v", "mpeg4", "-b:v", "200k", "-g",
                                  "10", "-movflags", "+faststart",
                                  QString::fromStdString((show / "Movie.mp4").string())}) != 0) {
            failure = "ffmpeg could not make the clip";
            return false;
        }
        // The cues in the usable files last until 20 s of the 30 s clip. Each stream here is a
        // temporary, so the file is flushed and closed at the end of its statement.
        std::ofstream(show / "Movie.en.srt", std::ios::binary)
            << "1\n00:00:00,500 --> 00:00:20,000\nHello\n";
        std::ofstream(show / "Movie.de.ass", std::ios::binary)
            << "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
               "Dialogue: 0,0:00:00.50,0:00:20.00,Default,Hallo\n";
        // The arrow between the two times is left out. The name still begins like the clip's, so
        // the file is picked up as a companion and fails only when its content is checked.
        std::ofstream(show / "Movie.es.srt", std::ios::binary) << "1\n00:00:01,000 00:00:02,000\nHola\n";
        std::ofstream(show / "extra" / "Commentary.vtt", std::ios::binary)
            << "WEBVTT\n\n00:00:00.500 --> 00:00:20.000\nCommentary\n";
        {
            // The cue header is 32 bytes (2 for the number line, 30 for the times) and kLimit
            // bytes follow, so the file is 32 bytes over the limit. The inner scope closes the
            // stream before the torrent is made from the folder.
            std::ofstream big(show / "Huge.srt", std::ios::binary);
            big << "1\n00:00:01,000 --> 00:00:02,000\n";
            big << std::string(static_cast<std::size_t>(kLimit), 'x');
        }
        torrent = dir->path() / "show.torrent";
        if (runProgram(QString::fromStdString(toolsDir() + "/kestrin-mktorrent"),
                       {"--piece-size", "65536", QString::fromStdString(show.string()),
                        QString::fromStdString(torrent.string())}) != 0) {
            failure = "kestrin-mktorrent failed";
            return false;
        }
        const std::string text = slurp(torrent);
        // The length is passed along because a torrent file is binary and may contain zero bytes,
        // at which a plain C string would end.
        const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        auto parsed = await(NativeTorrent::parseMetadata(bytes, NativeWorker::metadata()));
        if (!parsed->value) {
            failure = "the torrent did not parse";
            return false;
        }
        contents.emplace(std::move(*parsed->value), bytes, std::nullopt);
        return true;
    }
};

// The playback's fetches, with the file each one stored.
class RecordingFetcher final : public SubtitleFetching {
public:
    explicit RecordingFetcher(std::shared_ptr<TorrentPlayback> playback) : playback(std::move(playback)) {}
    // Passes the request on to the real playback and notes it twice: in asked as soon as it
    // arrives, in stored once the file is there. A file in asked but not in stored was requested
    // without a result so far.
    QCoro::Task<QUrl> fetchSubtitle(SubtitleFile file, std::int64_t maxBytes, Async::Cancellation cancellation) override
    {
        asked.push_back(file.entry.id);
        // Copied first, because file is moved into the call below.
        const std::int64_t index = file.entry.id;
        // A QCoro task starts running when it is called, so the real fetch is already under way
        // while the loop below holds back its result.
        auto fetching = playback->fetchSubtitle(std::move(file), maxBytes, cancellation);
        // Cancellation ends the wait even if held is still set; otherwise a cancelled fetch would
        // poll every 5 ms without end.
        while (held && !cancellation.isCancelled())
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        QUrl url = co_await std::move(fetching);
        // An exception from the fetch leaves the coroutine at the line above, so a failed fetch
        // gets no entry here.
        stored[index] = url.toLocalFile();
        co_return url;
    }

    std::shared_ptr<TorrentPlayback> playback;
    bool held = false; // the result waits until cleared or cancelled
    std::vector<std::int64_t> asked;
    std::map<std::int64_t, QString> stored;
};

// An empty result means the controller has no item for this file, which differs from an item that
// is unavailable.
std::optional<State> stateOf(const SubtitleController& controller, std::int64_t index)
{
    for (const SubtitleItem& item : controller.items())
        if (item.id() == index)
            return item.state;
    return std::nullopt;
}

TEST(SubtitleSwarm, CompanionsAttachAfterTheFirstFrameAndChoicesLoadOnDemand)
{
    player_test::useTestInstance();
    Media media;
    ASSERT_TRUE(media.make()) << media.failure;
    Seeder seeder(media.torrent, media.data);
    ASSERT_GT(seeder.port(), 0);
    kestrin::test::ScratchDir scratch("kestrin-subtitle-sessions");
    const QString root = QString::fromStdString((scratch.path() / "sessions").string());
    QDir().mkpath(root);

    const TorrentEntry& video = media.entry("show/Movie.mp4");
    auto started = await(TorrentPlayback::start(*media.contents, video, loopbackSwarm(seeder.port()),
                                                SessionCacheBudget{256 * 1048576}, UploadRateLimit::unlimited, root,
                                                {}, {}));
    ASSERT_TRUE(started->value) << (started->kestrinError() ? started->kestrinError()->what() : "?");
    std::shared_ptr<TorrentPlayback> playback = *started->value;
    const QString sessionDirectory = QString::fromStdString(playback->sessionDirectory());

    PlayerAdapter adapter;
    adapter.setKeepsSilent(true);
    SubtitleController controller(kLimit);
    // Connected before load(), so the change that reports the first frame cannot be missed. The
    // controller is the context object, so the connection ends with it. Later session changes call
    // playerReady() again.
    QObject::connect(&adapter, &PlayerAdapter::sessionChanged, &controller, [&] {
        if (adapter.session().hasRenderedFirstFrame)
            controller.playerReady();
    });

    auto fetcher = std::make_shared<RecordingFetcher>(playback);
    // All five subtitle files are listed, but only the three named after the clip become items at
    // once. Commentary.vtt and Huge.srt have to be chosen.
    controller.begin(*media.contents, video, fetcher, &adapter);
    ASSERT_EQ(controller.torrentFiles().size(), 5u);
    ASSERT_EQ(controller.items().size(), 3u);
    StartupBufferPolicy policy = StartupBufferPolicy::opening();
    policy.stallTimeout = std::chrono::seconds(20);
    adapter.load(playback->url(), playback, 0, policy);

    const std::int64_t en = media.entry("Movie.en.srt").id;
    const std::int64_t de = media.entry("Movie.de.ass").id;
    const std::int64_t es = media.entry("Movie.es.srt").id;
    const std::int64_t vtt = media.entry("extra/Commentary.vtt").id;
    const std::int64_t huge = media.entry("Huge.srt").id;
    // Also true for an empty list, so it proves something only because three items were asserted
    // above.
    const auto settled = [&] {
        for (const SubtitleItem& item : controller.items())
            if (item.state.kind == State::Kind::waiting || item.state.kind == State::Kind::loading)
                return false;
        return true;
    };
    ASSERT_TRUE(pumpUntil([&] { return adapter.session().hasRenderedFirstFrame; }, 90s))
        << "no first frame; failure: " << (adapter.session().failure ? 1 : 0);
    // The first frame ends the start-up phase, and the adapter must have let go of the range it
    // held for it.
    EXPECT_FALSE(adapter.holdsStartupRange());
    ASSERT_TRUE(pumpUntil(settled, 60s));

    // Companions: fetched into the session directory, checked, attached
    // unselected under the catalog's titles; the one without a cue arrow fails.
    ASSERT_EQ(stateOf(controller, en)->kind, State::Kind::ready);
    ASSERT_EQ(stateOf(controller, de)->kind, State::Kind::ready);
    EXPECT_EQ(stateOf(controller, es), State::unavailable(SubtitleFailure::notSubtitle));
    // The Spanish file is in the list too: its content is checked after the fetch, so it was
    // stored complete although its item failed.
    for (const auto& [index, name] : std::vector<std::pair<std::int64_t, const char*>>{
             {en, "Movie.en.srt"}, {de, "Movie.de.ass"}, {es, "Movie.es.srt"}}) {
        ASSERT_TRUE(fetcher->stored.count(index)) << name;
        const QString path = fetcher->stored[index];
        EXPECT_TRUE(path.startsWith(sessionDirectory + "/")) << path.toStdString();
        EXPECT_EQ(slurp(path.toStdString()), slurp(media.data / "show" / name)) << name;
    }
    // Only the two attached files count against the limit; the bytes of the rejected one are not
    // kept in the sum.
    const std::int64_t companionBytes = media.entry("Movie.en.srt").size + media.entry("Movie.de.ass").size;
    EXPECT_EQ(controller.committedBytes(), companionBytes);
    // The player reports added tracks some time after the items are ready, so this waits for them.
    // The -1 below means that no subtitle track is selected.
    ASSERT_TRUE(pumpUntil([&] { return adapter.tracks().externalSubtitleIDs.size() == 2; }, 10s));
    EXPECT_EQ(adapter.tracks().currentSubtitle, -1);
    QStringList titles;
    // The language codes in the file names, en and de, must show up as the titles English and
    // German.
    for (const MediaTrack& track : adapter.tracks().subtitles)
        titles << track.title;
    EXPECT_TRUE(titles.contains("English")) << titles.join(", ").toStdString();
    EXPECT_TRUE(titles.contains("German")) << titles.join(", ").toStdString();

    // The .vtt in its folder, chosen: loaded, attached and selected.
    controller.setPickerPresented(true);
    controller.choose(vtt);
    EXPECT_EQ(controller.picker(), Picker::loading(vtt));
    // Loading is visible as soon as choose() returns; the outcome needs the event loop. Success
    // puts the picker back to browsing and closes it.
    ASSERT_TRUE(pumpUntil([&] { return controller.picker() != Picker::loading(vtt); }, 60s));
    EXPECT_EQ(controller.picker(), Picker::browsing());
    EXPECT_FALSE(controller.isPickerPresented());
    const std::optional<State> chosen = stateOf(controller, vtt);
    ASSERT_TRUE(chosen && chosen->kind == State::Kind::ready);
    // Compares with the track stored in the item, which shows that the new file was selected and
    // not one of the companions.
    ASSERT_TRUE(pumpUntil([&] { return adapter.tracks().currentSubtitle == chosen->track; }, 10s));

    // Over the limit: refused before a byte of it is fetched.
    const std::int64_t committed = controller.committedBytes();
    // No event loop runs between the choice and the checks, so the refusal must come from the size
    // in the torrent's file list, within choose() itself.
    controller.choose(huge);
    EXPECT_EQ(controller.picker(), Picker::failed(huge, SubtitleFailure::tooLarge));
    EXPECT_EQ(controller.committedBytes(), committed);
    EXPECT_EQ(std::count(fetcher->asked.begin(), fetcher->asked.end(), huge), 0);

    // end() while a fetch runs: no item and nothing reserved, and stays so.
    controller.cancelPicker();
    // Set before the choice, so the result cannot arrive before end() is called. Choosing the file
    // that failed earlier starts a new load.
    fetcher->held = true;
    controller.choose(es);
    EXPECT_EQ(stateOf(controller, es), State::loading())
        << "picker " << int(controller.picker().kind);
    controller.end();
    EXPECT_TRUE(controller.items().empty());
    EXPECT_EQ(controller.committedBytes(), 0);
    // Time for the held fetch to notice its cancellation and finish. A late result must not bring
    // back an item or its bytes.
    player_test::pumpFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(controller.items().empty());
    EXPECT_EQ(controller.committedBytes(), 0);

    // The player is stopped first, so it no longer reads from the playback when that is shut down
    // and cleans up its session.
    auto stopped = adapter.stop();
    ASSERT_TRUE(pumpUntil([&] { return stopped->isDone(); }, 30s));
    auto report = await(playback->stop(), 60s);
    ASSERT_TRUE(report->value);
    EXPECT_EQ(report->value->cleanupError, 0);
}

} // namespace
