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
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace player_test;

// A file's bytes; reads that reach `from` fail with `failure`, or, without
// one, wait `delay` first (as a torrent's missing piece does).
class TroubledSource final : public RangeByteSource, public std::enable_shared_from_this<TroubledSource> {
public:
    TroubledSource(std::shared_ptr<RangeByteSource> inner, std::int64_t from, std::optional<KestrinError> failure,
                   std::chrono::milliseconds delay)
        : m_inner(std::move(inner)), m_from(from), m_failure(std::move(failure)), m_delay(delay)
    {
    }
    ~TroubledSource() override
    {
        {
            std::lock_guard guard(m_mutex);
            m_ending = true;
        }
        m_wake.notify_all();
        for (std::thread& waiter : m_waiters)
            waiter.join();
    }

    std::int64_t length() const override { return m_inner->length(); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override
    {
        if (offset + length <= m_from)
            return m_inner->read(offset, length, std::move(completion));
        std::lock_guard guard(m_mutex);
        ++m_troubledReads;
        if (m_failure) {
            // Completed off the caller's queue, as a real source's failure is.
            m_waiters.emplace_back([failure = *m_failure, completion = std::move(completion)] {
                completion(RangeReadFailure{failure});
            });
            return nullptr;
        }
        m_waiters.emplace_back([this, offset, length, completion = std::move(completion)]() mutable {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, m_delay, [this] { return m_ending; }))
                return;
            lock.unlock();
            m_inner->read(offset, length, std::move(completion));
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
    std::condition_variable m_wake;
    bool m_ending = false;
    int m_troubledReads = 0;
    std::vector<std::thread> m_waiters;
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

    // Serves `file`, through a troubled source when `from` >= 0, and reports
    // the server's body failures to the adapter as the program does.
    QUrl serve(const std::string& file, std::int64_t from = -1, std::optional<KestrinError> failure = std::nullopt,
               std::chrono::milliseconds delay = 0ms)
    {
        std::error_code error;
        std::shared_ptr<RangeByteSource> source = FileRangeSource::open((scratch->path() / file).string(), error);
        EXPECT_TRUE(source) << error.message();
        if (from >= 0) {
            troubled = std::make_shared<TroubledSource>(source, from, std::move(failure), delay);
            source = troubled;
        }
        server = RangeServer::create(source, RangeServer::Configuration{});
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

} // namespace
