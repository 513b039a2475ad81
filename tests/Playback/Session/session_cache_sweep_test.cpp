// The start-up sweep against the engine's real reclaim: directories left by
// children killed with SIGKILL are removed, one held by a live child is in
// use, a symlinked root is refused, and a refused lane removes nothing.

#include "Core/Platform/Logging.h"
#include "Playback/SessionCacheRecovery.h"
#include "session_test_support.h"
#include "Storage/session_directory.h"
#include "support/log_capture.h"
#include "support/loopback_swarm.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace sessiontest;
namespace fs = std::filesystem;

// A child that opens and locks a session directory, says so, and waits to
// be killed.
class SessionHolder {
public:
    explicit SessionHolder(const fs::path& directory)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            kestrin::OpenResult result{};
            auto session = kestrin::SessionDirectory::open(directory, result);
            const char answer = session ? 'y' : 'n';
            (void)::write(fds[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        pollfd entry{fds[0], POLLIN, 0};
        char answer = 0;
        if (::poll(&entry, 1, 10000) == 1 && ::read(fds[0], &answer, 1) == 1)
            opened = answer == 'y';
        ::close(fds[0]);
    }
    ~SessionHolder() { kill(); }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool opened = false;

private:
    pid_t m_pid = -1;
};

TEST(SessionCacheSweep, AgainstTheRealReclaim)
{
    kestrin::test::ScratchDir scratch("kestrin-sweep");
    const fs::path root = scratch / "sessions";
    fs::create_directories(root);
    // Children first, before this process has threads of its own.
    {
        SessionHolder first(root / "A1B2C3D4-0000-4000-8000-000000000001");
        SessionHolder second(root / "A1B2C3D4-0000-4000-8000-000000000002");
        ASSERT_TRUE(first.opened && second.opened);
    }
    SessionHolder live(root / "LIVE-0000");
    ASSERT_TRUE(live.opened);
    fs::create_directories(root / "not.a.session");

    kestrin::test::LogCapture logs;
    auto swept = await(SessionCacheRecovery::sweep(QString::fromStdString(root.string())));
    ASSERT_TRUE(swept->value);
    CacheCleanupReport report = *swept->value;
    std::sort(report.removed.begin(), report.removed.end());
    EXPECT_EQ(report.removed, (QStringList{"A1B2C3D4-0000-4000-8000-000000000001", "A1B2C3D4-0000-4000-8000-000000000002"}));
    EXPECT_EQ(report.inUse, QStringList{"LIVE-0000"});
    EXPECT_TRUE(report.unrecognized.isEmpty());
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.rootError, 0);
    EXPECT_TRUE(fs::exists(root / "LIVE-0000"));
    EXPECT_TRUE(fs::exists(root / "not.a.session"));
    EXPECT_FALSE(fs::exists(root / "A1B2C3D4-0000-4000-8000-000000000001"));
    report.log(lcSession());
    EXPECT_TRUE(logs.contains("com.tarrow.Kestrin.session", "removed 2 abandoned session directories"));
    live.kill();

    // A symbolic link as the root: refused, nothing removed.
    const fs::path link = scratch / "link";
    fs::create_directory_symlink(root, link);
    auto refused = await(SessionCacheRecovery::sweep(QString::fromStdString(link.string())));
    ASSERT_TRUE(refused->value);
    EXPECT_EQ(refused->value->rootError, ELOOP);
    EXPECT_TRUE(refused->value->removed.isEmpty());
    EXPECT_TRUE(fs::exists(root / "LIVE-0000"));
    logs.clear();
    refused->value->log(lcSession());
    EXPECT_TRUE(logs.contains("com.tarrow.Kestrin.session", QStringLiteral("session cache root refused (errno %1); nothing removed").arg(ELOOP)));

    // A missing root: nothing to do.
    auto missing = await(SessionCacheRecovery::sweep(QString::fromStdString((scratch / "none").string())));
    ASSERT_TRUE(missing->value);
    EXPECT_EQ(*missing->value, CacheCleanupReport{});

    // A lane that refuses the job.
    auto lane = NativeWorker::create("cache-cleanup-test", 1);
    lane->stop();
    auto stopped = await(SessionCacheRecovery::sweep(QString::fromStdString(root.string()), lane));
    ASSERT_TRUE(stopped->value);
    EXPECT_EQ(stopped->value->rootError, ECANCELED);
    EXPECT_TRUE(fs::exists(root / "LIVE-0000"));
    EXPECT_EQ(SessionCacheRecovery::cleanupLane()->label(), "cache-cleanup");
}

} // namespace
