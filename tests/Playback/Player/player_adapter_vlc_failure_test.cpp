// Files libVLC cannot play, and bodies the range server cuts short, on real
// libVLC through the project's range server: each shows as the playback's
// failure, never as the end of the film. libVLC 3 ends a file it cannot
// demux a moment after "playing", with no error, and follows an error with
// "stopped" at once.
#include "player_test_support.h"

#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/VLCVideoView.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace player_test;

// Threads that complete reads later, each ended early (without completing)
// when the source goes away.
class LateCompletions {
public:
    ~LateCompletions()
    {
        {
            std::lock_guard guard(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        for (std::thread& waiter : m_waiters)
            waiter.join();
    }
    // Runs `then` on a thread of its own after `delay`, unless the owner
    // goes away first.
    void after(std::chrono::milliseconds delay, std::function<void()> then)
    {
        std::lock_guard guard(m_mutex);
        m_waiters.emplace_back([this, delay, then = std::move(then)] {
            {
                std::unique_lock lock(m_mutex);
                if (m_wake.wait_for(lock, delay, [this] { return m_ending; }))
                    return;
            }
            then();
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ending = false;
    std::vector<std::thread> m_waiters;
};

// A file's bytes; reads that reach `from` fail with `failure`, or, without
// one, wait `delay` first (as a torrent's missing piece does).
class TroubledSource final : public RangeByteSource, public std::enable_shared_from_this<TroubledSource> {
public:
    TroubledSource(std::shared_ptr<RangeByteSource> inner, std::int64_t from, std::optional<KestrinError> failure,
                   std::chrono::milliseconds delay)
        : m_inner(std::move(inner)), m_from(from), m_failure(std::move(failure)), m_delay(delay)
    {
    }

    std::int64_t length() const override { return m_inner->length(); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override
    {
        if (offset + length <= m_from)
            return m_inner->read(offset, length, std::move(completion));
        {
            std::lock_guard guard(m_mutex);
            ++m_troubledReads;
        }
        // Completed off the caller's queue, as a real source's failure is.
        if (m_failure) {
            m_late.after(0ms, [failure = *m_failure, completion = std::move(completion)] {
                completion(RangeReadFailure{failure});
            });
            return nullptr;
        }
        m_late.after(m_delay, [inner = m_inner, offset, length, completion = std::move(completion)]() mutable {
            inner->read(offset, length, std::move(completion));
        });
        return nullptr;
    }
    std::shared_ptr<RangeByteReader> openReader() override { return std::make_shared<SourceReader>(shared_from_this()); }

    int troubledReads() const
    {
        std::lock_guard guard(m_mutex);
        return m_troubledReads;
    }

private:
    const std::shared_ptr<RangeByteSource> m_inner;
    const std::int64_t m_from;
    const std::optional<KestrinError> m_failure;
    const std::chrono::milliseconds m_delay;
    mutable std::mutex m_mutex;
    int m_troubledReads = 0;
    LateCompletions m_late; // last: its threads end before the rest goes
};

// A file's bytes with a hole that never fills, as a torrent whose only
// seeder went away: a read that touches [from, to) waits `timeout` (the
// engine's read timeout) and fails with readTimeout; the rest is served.
// Counts what libVLC was served beyond the hole once it had met it.
class HoleSource final : public RangeByteSource, public std::enable_shared_from_this<HoleSource> {
public:
    HoleSource(std::shared_ptr<RangeByteSource> inner, std::int64_t from, std::int64_t to,
               std::chrono::milliseconds timeout)
        : m_inner(std::move(inner)), m_from(from), m_to(to), m_timeout(timeout)
    {
    }

    std::int64_t length() const override { return m_inner->length(); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override
    {
        {
            std::lock_guard guard(m_mutex);
            if (offset < m_to && offset + length > m_from) {
                if (!m_firstHoleRead)
                    m_firstHoleRead = std::chrono::steady_clock::now();
                ++m_holeReads;
            } else if (m_firstHoleRead && offset >= m_to) {
                m_servedPastHole += length;
            }
        }
        if (offset < m_to && offset + length > m_from) {
            m_late.after(m_timeout, [completion = std::move(completion)] {
                completion(RangeReadFailure{KestrinError::readTimeout(7)});
            });
            return nullptr;
        }
        return m_inner->read(offset, length, std::move(completion));
    }
    std::shared_ptr<RangeByteReader> openReader() override { return std::make_shared<SourceReader>(shared_from_this()); }

    int holeReads() const
    {
        std::lock_guard guard(m_mutex);
        return m_holeReads;
    }
    std::optional<std::chrono::steady_clock::time_point> firstHoleRead() const
    {
        std::lock_guard guard(m_mutex);
        return m_firstHoleRead;
    }
    std::int64_t servedPastHole() const
    {
        std::lock_guard guard(m_mutex);
        return m_servedPastHole;
    }

private:
    const std::shared_ptr<RangeByteSource> m_inner;
    const std::int64_t m_from;
    const std::int64_t m_to;
    const std::chrono::milliseconds m_timeout;
    mutable std::mutex m_mutex;
    int m_holeReads = 0;
    std::optional<std::chrono::steady_clock::time_point> m_firstHoleRead;
    std::int64_t m_servedPastHole = 0;
    LateCompletions m_late; // last: its threads end before the rest goes
};

// Where the MP4's index box ("moov") begins.
std::int64_t indexOffset(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.rfind("moov");
    return at == std::string::npos || at < 4 ? -1 : std::int64_t(at - 4);
}

class PlayerAdapterFailureVLC : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useTestInstance();
        scratch = new ScratchDirectory();
        const auto dir = scratch->path();
        // Video and sound, the index at the end (no faststart).
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=480x270:rate=25 -f lavfi -i sine=frequency=440 -t 10 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                           (dir / "film.mp4").string() + "'"));
        moov = indexOffset(dir / "film.mp4");
        ASSERT_GT(moov, 0);
        // The same film cut just before its index, as a download stopped short.
        std::filesystem::copy_file(dir / "film.mp4", dir / "truncated.mp4");
        std::filesystem::resize_file(dir / "truncated.mp4", std::uintmax_t(moov));
        // A steady 2 Mbit/s film with its index first, as streamed files are.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=480x270:rate=25 -f lavfi -i sine=frequency=440 -t 12 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -b:v 2M -minrate 2M -maxrate 2M "
                           "-bufsize 1M -c:a aac -shortest -movflags +faststart '" +
                           (dir / "steady.mp4").string() + "'"));
        // Films shorter than two of libVLC's time reports.
        for (const char* length : {"0.3", "0.6"})
            ASSERT_TRUE(ffmpeg(std::string("-f lavfi -i testsrc2=size=480x270:rate=25 -t ") + length +
                               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                               (dir / ("short-" + std::string(length) + ".mp4")).string() + "'"));
        // 3 MB of random bytes with a video's name, as fakes in public swarms are.
        std::ofstream noise(dir / "noise.mp4", std::ios::binary);
        std::mt19937 random(71);
        for (int i = 0; i < 3 * 1024 * 1024 / 4; ++i) {
            const std::uint32_t word = random();
            noise.write(reinterpret_cast<const char*>(&word), sizeof word);
        }
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    void SetUp() override
    {
        adapter = std::make_unique<PlayerAdapter>(PlayerAdapter::applicationDependencies());
        adapter->setKeepsSilent(true);
        view = std::make_unique<VLCVideoView>(adapter.get());
        view->resize(480, 270);
        view->show();
        // Every published state, to see that none was the end.
        QObject::connect(adapter.get(), &PlayerAdapter::sessionChanged,
                         [this] { published.push_back(adapter->session().state); });
    }
    void TearDown() override
    {
        auto done = adapter->stop();
        pumpUntil([&] { return done->isDone(); });
        view.reset();
        adapter.reset();
        onLane(PlayerLane::shared(), [] {});
        if (server)
            server->stop();
    }

    std::shared_ptr<RangeByteSource> fileSource(const std::string& file)
    {
        std::error_code error;
        std::shared_ptr<RangeByteSource> source = FileRangeSource::open((scratch->path() / file).string(), error);
        EXPECT_TRUE(source) << error.message();
        return source;
    }

    // Serves `file`, through a troubled source when `from` >= 0, and reports
    // the server's body failures to the adapter as the program does.
    QUrl serve(const std::string& file, std::int64_t from = -1, std::optional<KestrinError> failure = std::nullopt,
               std::chrono::milliseconds delay = 0ms)
    {
        std::shared_ptr<RangeByteSource> source = fileSource(file);
        if (from >= 0) {
            troubled = std::make_shared<TroubledSource>(source, from, std::move(failure), delay);
            source = troubled;
        }
        return serveSource(source);
    }

    QUrl serveSource(std::shared_ptr<RangeByteSource> source)
    {
        server = RangeServer::create(std::move(source), RangeServer::Configuration{});
        server->start();
        const QUrl url(QString::fromStdString(server->url()));
        QPointer<PlayerAdapter> target = adapter.get();
        server->setOnResponseFailure([target, url](const RangeResponseFailure& failure) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, url, error = failure.error] {
                    if (target)
                        target->reportSourceFailure(error, url);
                },
                Qt::QueuedConnection);
        });
        server->setOnResponseRecovered([target, url](std::int64_t, std::int64_t) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, url] {
                    if (target)
                        target->reportSourceRecovered(url);
                },
                Qt::QueuedConnection);
        });
        return url;
    }

    std::string trace() const
    {
        return "states " + adapter->stateHistory().join(' ').toStdString() + ", session state " +
               std::string(rawValue(adapter->session().state)) + ", source failure " +
               (adapter->lastSourceFailure() ? adapter->lastSourceFailure()->what() : "none");
    }

    static ScratchDirectory* scratch;
    static std::int64_t moov;
    std::unique_ptr<PlayerAdapter> adapter;
    std::unique_ptr<VLCVideoView> view;
    std::shared_ptr<RangeServer> server;
    std::shared_ptr<TroubledSource> troubled;
    std::vector<SessionState> published;
    std::shared_ptr<HoleSource> hole;
};

ScratchDirectory* PlayerAdapterFailureVLC::scratch = nullptr;
std::int64_t PlayerAdapterFailureVLC::moov = 0;

TEST_F(PlayerAdapterFailureVLC, WhatLibVLCCannotPlayFailsAndNeverEnds)
{
    struct Row {
        const char* name;
        std::string file;
        std::optional<KestrinError> failureAtIndex; // the source fails at the index's offset
        PlaybackFailure expected;
    };
    const Row rows[] = {
        {"random bytes", "noise.mp4", std::nullopt, PlaybackFailure::unsupported()},
        {"index missing at the end", "truncated.mp4", std::nullopt, PlaybackFailure::unsupported()},
        {"source fails at the index", "film.mp4", KestrinError::readTimeout(std::nullopt),
         PlaybackFailure::dataUnavailable()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        published.clear();
        const QUrl url = row.failureAtIndex ? serve(row.file, moov, row.failureAtIndex) : serve(row.file);
        adapter->load(url);
        ASSERT_TRUE(pumpUntil([&] { return adapter->session().failure.has_value(); }, 20s)) << trace();
        EXPECT_EQ(adapter->session().failure, row.expected) << trace();
        EXPECT_EQ(adapter->session().state, SessionState::failed);
        EXPECT_FALSE(adapter->session().hasRenderedFirstFrame);
        EXPECT_EQ(std::count(published.begin(), published.end(), SessionState::ended), 0) << trace();
        if (row.failureAtIndex) {
            EXPECT_GT(troubled->troubledReads(), 0) << "libVLC never asked for the index";
        }
        // The failure stays until the user acts on it.
        pumpFor(500ms);
        EXPECT_EQ(adapter->session().failure, row.expected) << trace();
        auto done = adapter->stop();
        ASSERT_TRUE(pumpUntil([&] { return done->isDone(); }));
        server->stop();
        server.reset();
        troubled.reset();
    }
}

TEST_F(PlayerAdapterFailureVLC, IndexBytesThatOnlyComeLateStillShowAFirstFrame)
{
    adapter->load(serve("film.mp4", moov, std::nullopt, 8s));
    ASSERT_TRUE(pumpUntil([&] { return adapter->session().hasRenderedFirstFrame || adapter->session().failure; }, 40s))
        << trace();
    EXPECT_TRUE(adapter->session().hasRenderedFirstFrame) << trace();
    EXPECT_EQ(adapter->session().failure, std::nullopt) << trace();
    EXPECT_GT(troubled->troubledReads(), 0) << "libVLC never asked for the index";
}

TEST_F(PlayerAdapterFailureVLC, FilmsTooShortForTwoTimeReportsEndAsFilms)
{
    for (const char* length : {"0.3", "0.6"}) {
        SCOPED_TRACE(length);
        published.clear();
        adapter->load(serve("short-" + std::string(length) + ".mp4"));
        ASSERT_TRUE(pumpUntil(
            [&] { return adapter->session().failure || adapter->session().state == SessionState::ended; }, 20s))
            << trace();
        EXPECT_EQ(adapter->session().failure, std::nullopt) << trace();
        EXPECT_EQ(adapter->session().state, SessionState::ended) << trace();
        auto done = adapter->stop();
        ASSERT_TRUE(pumpUntil([&] { return done->isDone(); }));
        server->stop();
        server.reset();
    }
}

// A hole that never fills under the playing film: the picture stops before
// the hole and stays, the playback shows a stall from there on, fails with
// dataUnavailable at the first read timeout, and libVLC is never served a
// byte beyond the hole (it would decode past what it did not get).
TEST_F(PlayerAdapterFailureVLC, APermanentHoleStallsThenFailsWithoutPlayingPastIt)
{
    const std::filesystem::path film = scratch->path() / "steady.mp4";
    const std::int64_t size = std::int64_t(std::filesystem::file_size(film));
    const std::int64_t from = size / 2;
    const std::int64_t to = from + 1024 * 1024;
    const auto timeout = kestrin::test::scaled(6s);
    hole = std::make_shared<HoleSource>(fileSource("steady.mp4"), from, to, timeout);

    struct Seen {
        std::chrono::steady_clock::time_point at;
        PlaybackSnapshot session;
    };
    std::vector<Seen> seen;
    QObject watching; // ends the connection with the test
    QObject::connect(adapter.get(), &PlayerAdapter::sessionChanged, &watching,
                     [&] { seen.push_back({std::chrono::steady_clock::now(), adapter->session()}); });
    adapter->load(serveSource(hole));
    ASSERT_TRUE(pumpUntil([&] { return adapter->session().failure.has_value(); }, 90s)) << trace();
    const auto failedAt = std::chrono::steady_clock::now();
    const int holeReadsAtFailure = hole->holeReads();
    EXPECT_EQ(adapter->session().failure, PlaybackFailure::dataUnavailable()) << trace();
    ASSERT_TRUE(hole->firstHoleRead()) << "libVLC never reached the hole";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(failedAt - *hole->firstHoleRead());
    std::cout << "failed " << waited.count() << " ms after the first read of the hole (read timeout "
              << std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()
              << " ms); reads of the hole by then: " << holeReadsAtFailure << std::endl;
    // The first read timeout fails the playback: libVLC's reconnect does
    // not start a second wait.
    EXPECT_LT(waited, timeout + kestrin::test::scaled(3s));
    // The film stops before the hole: its bytes are about the same share
    // of the file as of the film.
    const std::int64_t duration = adapter->session().duration > 0 ? adapter->session().duration : 12000;
    const std::int64_t holeTime = duration * from / size;
    std::int64_t furthest = 0;
    std::int64_t lastMove = 0;
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        furthest = std::max(furthest, seen[i].session.position);
        if (i > 0 && seen[i].session.position != seen[i - 1].session.position && !seen[i].session.failure) {
            lastMove = seen[i].session.position;
            stoppedAt = seen[i].at;
        }
    }
    std::cout << "furthest position " << furthest << " ms, last move to " << lastMove << " ms, hole at about "
              << holeTime << " ms of " << duration << std::endl;
    EXPECT_LE(furthest, holeTime + 1000) << "the film played past the hole";
    // From the moment the picture stood still the playback never shows as
    // playing, and what it shows when the failure comes is a stall.
    ASSERT_TRUE(stoppedAt);
    std::optional<PlaybackSnapshot> beforeFailure;
    for (const Seen& s : seen) {
        if (s.session.failure)
            break;
        beforeFailure = s.session;
        if (s.at > *stoppedAt + 2s)
            EXPECT_NE(s.session.state, SessionState::playing) << "shown as playing while nothing moved";
    }
    ASSERT_TRUE(beforeFailure);
    EXPECT_TRUE(beforeFailure->state == SessionState::buffering || beforeFailure->isRebuffering)
        << "no stall was shown before the failure: " << rawValue(beforeFailure->state);
    EXPECT_EQ(hole->servedPastHole(), 0) << "libVLC was served bytes beyond the hole";
    // The failure stays, and the picture with it.
    const std::int64_t positionAtFailure = adapter->session().position;
    pumpFor(timeout + 1s);
    EXPECT_EQ(adapter->session().failure, PlaybackFailure::dataUnavailable()) << trace();
    EXPECT_EQ(adapter->session().position, positionAtFailure);
    EXPECT_EQ(hole->servedPastHole(), 0) << "libVLC was served bytes beyond the hole after the failure";
}

} // namespace
