// The single-instance channel between real processes (instance_probe), and
// hostile clients against a listener in this process.

#include "Core/Platform/InstanceChannel.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/qt_event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using kestrin::test::pumpFor;
using kestrin::test::pumpUntil;

QCoreApplication& app()
{
    return kestrin::test::application();
}

// One launch of instance_probe, with its output lines.
class Launch {
public:
    // The channel folder goes first on the command line, before the arguments under test. Launches
    // that share a folder compete for the same channel. The working directory matters because the
    // probe resolves relative file names against it.
    Launch(const QString& folder, const QStringList& arguments, const QString& workingDirectory = QDir::currentPath())
    {
        m_process.setWorkingDirectory(workingDirectory);
        // Keeps error output apart from standard output, so that it cannot add to the lines that
        // read() counts.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(INSTANCE_PROBE), QStringList{folder} + arguments);
    }
    // A test that stops at a failed assertion would otherwise leave a probe running and holding
    // its channel.
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits (bounded) until `count` lines arrived.
    bool waitForLines(int count)
    {
        const auto until = std::chrono::steady_clock::now() + 20s;
        // Waits in slices of 50 ms so that both the deadline and an early exit of the probe are
        // noticed. If the probe has ended with nothing left to read, waiting longer cannot help,
        // and the last read() decides.
        while (read().size() < count) {
            if (std::chrono::steady_clock::now() > until || (m_process.state() == QProcess::NotRunning && !m_process.bytesAvailable()))
                return read().size() >= count;
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    // Takes complete lines only, so a line still being written stays in the buffer for a later
    // call. The list accumulates over the whole launch: indices stay valid, and counts passed to
    // waitForLines are totals, not new lines.
    const QStringList& read()
    {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
        return m_lines;
    }
    bool finished(int* code = nullptr)
    {
        if (!m_process.waitForFinished(20000))
            return false;
        // Collects what the probe wrote just before it ended, so read() is complete afterwards.
        read();
        // A crash or a kill by signal is reported as -1, which keeps it apart from an exit code
        // the probe chose itself.
        if (code)
            *code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        return true;
    }
    // SIGKILL cannot be caught, so the probe gets no chance to remove its socket file or say
    // goodbye.
    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    // Reading empties the buffer: a second call returns only what arrived since.
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_lines;
};

// Each test gets its own temporary root, so instances of different tests cannot meet. The channel
// folder below it is only named here, not created; most tests leave that to the first instance.
class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0700), 0);
    }
    QString folder() const { return m_root.filePath(QStringLiteral("channel")); }
    QTemporaryDir m_root;
};

TEST_F(InstanceChannelTest, ALaterLaunchForwardsItsInputsInOrderAndExits)
{
    // Two different working directories show who resolves a relative name: the forwarded path must
    // lie below `second`, the folder of the launch that received it, and not below the primary's.
    const QString first = m_root.filePath(QStringLiteral("first"));
    const QString second = m_root.filePath(QStringLiteral("second"));
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));

    Launch primary(folder(), {QStringLiteral("own.mkv")}, first);
    ASSERT_TRUE(primary.waitForLines(2)) << primary.errors().toStdString();
    EXPECT_EQ(primary.read()[0], QStringLiteral("primary"));
    EXPECT_EQ(primary.read()[1], QStringLiteral("open\t") + first + QStringLiteral("/own.mkv"));

    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a%20b");
    // Of these arguments three are inputs. The option with its value "5" and the bare flag are
    // dropped, "rel/../dir/b.mkv" becomes <second>/dir/b.mkv, and the magnet link arrives with its
    // "%20" untouched.
    Launch later(folder(),
                 {QStringLiteral("--cleanup-delay"), QStringLiteral("5"), QStringLiteral("rel/../dir/b.mkv"), magnet,
                  QStringLiteral("--silent"), QStringLiteral("x-kestrin-relaunch:resume")},
                 second);
    int code = -1;
    ASSERT_TRUE(later.finished(&code));
    EXPECT_EQ(code, 0) << later.errors().toStdString();
    EXPECT_EQ(later.read(), QStringList{QStringLiteral("forwarded")});
    ASSERT_TRUE(primary.waitForLines(3));
    // The probe prints one open event per line with tabs between the inputs, so a single line
    // shows that they arrived together and in order.
    EXPECT_EQ(primary.read()[2], QStringList({QStringLiteral("open"), second + QStringLiteral("/dir/b.mkv"), magnet,
                                              QStringLiteral("x-kestrin-relaunch:resume")})
                                         .join(QLatin1Char('\t')));

    // A launch without inputs is still one (empty) open event.
    Launch bare(folder(), {});
    ASSERT_TRUE(bare.finished(&code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(primary.waitForLines(4));
    EXPECT_EQ(primary.read()[3], QStringLiteral("open"));

    // The folder is private.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Quit message; then the lock is free.
    InstanceChannel::Options options;
    options.folder = folder();
    // The order matters: the primary must have exited before the lock can be expected to be free.
    // After that both calls return false, as nobody is left to answer.
    EXPECT_TRUE(InstanceChannel::isInstanceRunning(options));
    EXPECT_TRUE(InstanceChannel::requestQuit(options));
    ASSERT_TRUE(primary.finished(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(primary.read().last(), QStringLiteral("quit"));
    EXPECT_FALSE(InstanceChannel::isInstanceRunning(options));
    EXPECT_FALSE(InstanceChannel::requestQuit(options));
}

TEST_F(InstanceChannelTest, AKilledPrimaryIsReplacedByTheNextLaunch)
{
    {
        Launch primary(folder(), {});
        ASSERT_TRUE(primary.waitForLines(1));
        EXPECT_EQ(primary.read()[0], QStringLiteral("primary"));
        // A kill instead of a quit request leaves the channel as a crash would.
        primary.kill();
    }
    // Its socket file stays behind; the next launch takes over.
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/com.tarrow.Kestrin.") + QString::number(::getuid())));
    // Becoming primary here shows that a leftover socket file does not count as a running
    // instance. The launch after this one then shows that the new primary can really be reached at
    // that path.
    Launch next(folder(), {QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567")});
    ASSERT_TRUE(next.waitForLines(2)) << next.errors().toStdString();
    EXPECT_EQ(next.read()[0], QStringLiteral("primary"));
    Launch later(folder(), {QStringLiteral("/abs/file.mkv")});
    int code = -1;
    ASSERT_TRUE(later.finished(&code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(next.waitForLines(3));
    EXPECT_EQ(next.read()[2], QStringLiteral("open\t/abs/file.mkv"));
    InstanceChannel::Options options;
    options.folder = folder();
    EXPECT_TRUE(InstanceChannel::requestQuit(options));
    ASSERT_TRUE(next.finished());
}

// All probes are started before any is waited for, so they race for the role. Which one wins is
// open; the test demands one primary and nine that forward.
TEST_F(InstanceChannelTest, TenLaunchesAtOnceGiveOnePrimary)
{
    // Held by pointer because a Launch contains a QProcess, which can be neither copied nor moved.
    std::vector<std::unique_ptr<Launch>> launches;
    for (int i = 0; i < 10; ++i)
        launches.push_back(std::make_unique<Launch>(folder(), QStringList{QStringLiteral("/f/%1.mkv").arg(i)}));

    Launch* primary = nullptr;
    int forwarded = 0;
    for (auto& launch : launches) {
        ASSERT_TRUE(launch->waitForLines(1)) << launch->errors().toStdString();
        if (launch->read()[0] == QStringLiteral("primary")) {
            EXPECT_EQ(primary, nullptr);
            primary = launch.get();
        } else {
            EXPECT_EQ(launch->read()[0], QStringLiteral("forwarded"));
            // Only forwarding launches are waited for here, since the primary keeps running until
            // it is asked to quit.
            int code = -1;
            ASSERT_TRUE(launch->finished(&code));
            EXPECT_EQ(code, 0);
            ++forwarded;
        }
    }
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(forwarded, 9);
    // One line for the role and ten open events: the primary's own input plus the nine forwarded.
    ASSERT_TRUE(primary->waitForLines(11));
    // Arrival order depends on the race, so the role line is cut off and the rest sorted. The
    // expected list is already in sorted order because the numbers have one digit.
    QStringList opened = primary->read().mid(1);
    opened.sort();
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected.append(QStringLiteral("open\t/f/%1.mkv").arg(i));
    EXPECT_EQ(opened, expected);
    InstanceChannel::Options options;
    options.folder = folder();
    EXPECT_TRUE(InstanceChannel::requestQuit(options));
    ASSERT_TRUE(primary->finished());
}

TEST_F(InstanceChannelTest, ALaunchDuringQuitWaitsForTheLockAndTakesOver)
{
    InstanceChannel::Options options;
    options.folder = folder();
    // Held by pointer so that the test chooses the moment when the instance goes away.
    auto quitting = std::make_unique<InstanceChannel>(options);
    ASSERT_EQ(quitting->start({}), InstanceChannel::Role::primary);
    // The instance no longer accepts messages but still holds the lock, so isInstanceRunning()
    // remains true. This is the state between a quit and the end of the process.
    quitting->stopListening();
    EXPECT_TRUE(InstanceChannel::isInstanceRunning(options));

    Launch next(folder(), {QStringLiteral("/late.mkv")});
    pumpFor(300ms);
    EXPECT_TRUE(next.read().isEmpty()); // still waiting, nothing forwarded
    // Destroying the channel releases the lock. The waiting launch then becomes primary and opens
    // its input itself, so nothing is lost in the handover.
    quitting.reset();
    ASSERT_TRUE(next.waitForLines(2)) << next.errors().toStdString();
    EXPECT_EQ(next.read(), (QStringList{QStringLiteral("primary"), QStringLiteral("open\t/late.mkv")}));
    EXPECT_TRUE(InstanceChannel::requestQuit(options));
    ASSERT_TRUE(next.finished());
}

TEST_F(InstanceChannelTest, AnotherUsersClientIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    InstanceChannel::Options options;
    options.folder = folder();
    InstanceChannel channel(options);
    // The channel has to start before the modes are loosened, because start() refuses a folder
    // that is not private.
    ASSERT_EQ(channel.start({}), InstanceChannel::Role::primary);
    int quits = 0;
    QObject::connect(&channel, &InstanceChannel::quitRequested, [&] { ++quits; });
    // Open the way the folder's mode normally closes, so the peer check is what refuses.
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(options.socketPath()).constData(), 0777), 0);

    kestrin::test::LogCapture log;
    QProcess other;
    other.start(QStringLiteral(INSTANCE_PROBE), {folder(), QStringLiteral("--quit-as-uid"), QStringLiteral("65534")});
    // The listener lives in this thread and answers from its event loop, so the wait must keep
    // that loop running; a plain blocking wait would leave the client without an answer.
    ASSERT_TRUE(pumpUntil([&] { return other.state() == QProcess::NotRunning; }));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), QStringLiteral("refused"));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("com.tarrow.Kestrin.platform"), QStringLiteral("another user")));

    // The owner's own request still goes through.
    bool acknowledged = false;
    // The request waits for an acknowledgement that this thread has to produce, so it runs in a
    // second thread. `acknowledged` is read only after join(), which makes the plain bool
    // sufficient.
    std::thread owner([&] { acknowledged = InstanceChannel::requestQuit(options); });
    ASSERT_TRUE(pumpUntil([&] { return quits == 1; }));
    owner.join();
    EXPECT_TRUE(acknowledged);
}

TEST_F(InstanceChannelTest, AFolderThatIsNotPrivateIsRefused)
{
    // The folder exists beforehand with mode 0755, so start() has to judge it instead of creating
    // it, and must fail rather than become primary or forward.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    InstanceChannel::Options options;
    options.folder = folder();
    InstanceChannel channel(options);
    EXPECT_EQ(channel.start({}), InstanceChannel::Role::failed);
    EXPECT_TRUE(channel.errorString().contains(QStringLiteral("private"))) << channel.errorString().toStdString();
}

// A raw client in a thread, so the listener here keeps running its loop.
struct RawClient {
    // Must be joined before the struct is destroyed, since destroying a joinable std::thread ends
    // the program.
    std::thread thread;
    bool closedByServer = false;  // read after join()
    std::atomic<bool> done{false}; // polled while the thread runs
};

// Sends `bytes` as they are and then waits up to `hold` for the server to hang up. The thread uses
// a raw pointer to the result, which stays valid when the unique_ptr is returned because the
// object itself does not move.
std::unique_ptr<RawClient> runRawClient(const QString& socketPath, QByteArray bytes, std::chrono::milliseconds hold)
{
    auto client = std::make_unique<RawClient>();
    RawClient* raw = client.get();
    client->thread = std::thread([raw, path = QFile::encodeName(socketPath), bytes, hold] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so the copied path stays terminated as long as it is shorter
        // than sun_path.
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
            // Splits the wait into seconds and microseconds: 1500 ms gives 1 and 500000.
            // MSG_NOSIGNAL on the send keeps a connection the server has already closed from
            // ending the test process with SIGPIPE.
            timeval timeout{std::int64_t(hold.count() / 1000), long(hold.count() % 1000) * 1000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buffer[64];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) { }
            // A reset counts as closing too, because that is what a peer sees when the server
            // closes with bytes still unread. If the wait runs out, recv fails with a different
            // error and the flag stays false: the server kept the connection open.
            raw->closedByServer = n == 0 || (n < 0 && errno == ECONNRESET);
        }
        ::close(fd);
        raw->done = true;
    });
    return client;
}

// Puts a four-byte length, highest byte first, before the body: 4097 gives 00 00 10 01. The length
// is a separate parameter so that a header can promise something other than what follows.
QByteArray framed(const QByteArray& body, quint32 length)
{
    QByteArray bytes;
    bytes.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return bytes + body;
}

TEST_F(InstanceChannelTest, HostileClientsAreClosedAndTheListenerKeepsServing)
{
    InstanceChannel::Options options;
    options.folder = folder();
    // Far shorter than the 5 s the clients hold on, so a client that sends nothing must be dropped
    // by the server and cannot merely give up first.
    options.clientTimeout = 300ms;
    options.maximumMessageSize = 4096;
    InstanceChannel channel(options);
    ASSERT_EQ(channel.start({}), InstanceChannel::Role::primary);
    QList<QStringList> opened;
    QObject::connect(&channel, &InstanceChannel::openRequested, [&](const QStringList& inputs) { opened.append(inputs); });

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The first four rows and the last break the framing: missing bytes, a length above the limit
    // of 4096, or 1 byte sent of 100 promised. The others carry a correct length, such as 13 for
    // {"open": "x"}, so that only their content can be the reason for refusal. The half header
    // gives its size explicitly because a C string would end at the first zero byte.
    const Case cases[] = {
        {"nothing at all (stalled)", QByteArray()},
        {"half a header", QByteArray("\0\0", 2)},
        {"oversized length", framed("{}", 0xffffffffu)},
        {"just over the limit", framed(QByteArray(4097, ' '), 4097)},
        {"garbage body", framed("garbage!", 8)},
        {"not an object", framed("[1]", 3)},
        {"open is not a list", framed(R"({"open": "x"})", 13)},
        {"a non-string input", framed(R"({"open": [1]})", 13)},
        {"open and quit at once", framed(R"({"open": [], "quit": true})", 26)},
        {"stalled body", framed("{", 100)},
    };
    kestrin::test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = runRawClient(options.socketPath(), c.bytes, 5s);
        // Polls before joining: join() would block the loop on which the listener runs, and the
        // server could then not close the connection.
        ASSERT_TRUE(pumpUntil([&] { return client->done.load(); }));
        client->thread.join();
        EXPECT_TRUE(client->closedByServer);
    }
    EXPECT_TRUE(opened.isEmpty());
    // At least one warning for each bad client; more are allowed, since a single client may cause
    // several.
    EXPECT_GE(log.records(QStringLiteral("com.tarrow.Kestrin.platform"), QtWarningMsg).size(), std::size_t(std::size(cases)));

    // Still serving: a well-formed message.
    const QByteArray body = R"({"open": ["/x.mkv"]})";
    auto client = runRawClient(options.socketPath(), framed(body, quint32(body.size())), 5s);
    // The client's end and the open event may come in either order, so both are awaited.
    ASSERT_TRUE(pumpUntil([&] { return client->done.load() && opened.size() == 1; }));
    client->thread.join();
    EXPECT_EQ(opened[0], QStringList{QStringLiteral("/x.mkv")});
}

// Tests the argument rules directly, without a process or a channel; "/w" stands in for the
// working directory.
TEST(InstanceInputs, ArgumentTable)
{
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList expected;
    };
    // The first argument is the program and is skipped. An option written with "=" carries its own
    // value, so the argument after "--cleanup-delay=3" is not swallowed, whereas "--resume-last"
    // takes "abc" with it. In "dir/a:b.mkv" a slash comes before the colon, so "dir/a" cannot be a
    // URL scheme and the name is resolved to /w/dir/a:b.mkv. After "--" even "--silent" is a file
    // name.
    const Case cases[] = {
        {"program only", {"kestrin"}, {}},
        {"relative and absolute files", {"kestrin", "a.mkv", "/b/c.mkv", "./d/../e.mkv"}, {"/w/a.mkv", "/b/c.mkv", "/w/e.mkv"}},
        {"urls unchanged", {"kestrin", "magnet:?xt=urn:btih:00&dn=a b", "x-kestrin-relaunch:resume", "file:///f.mkv"},
         {"magnet:?xt=urn:btih:00&dn=a b", "x-kestrin-relaunch:resume", "file:///f.mkv"}},
        {"options and their values skipped",
         {"kestrin", "--resume-last", "abc", "--silent", "--cleanup-delay=3", "--swarm-loopback-peers", "1.2.3.4:5", "x.mkv"},
         {"/w/x.mkv"}},
        {"after -- everything is an input", {"kestrin", "--", "--silent", "-x.mkv"}, {"/w/--silent", "/w/-x.mkv"}},
        {"a name with a colon after a slash is a file", {"kestrin", "dir/a:b.mkv"}, {"/w/dir/a:b.mkv"}},
        {"empty arguments skipped", {"kestrin", "", "a"}, {"/w/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstanceChannel::inputsFromArguments(c.arguments, QStringLiteral("/w")), c.expected);
    }
}

} // namespace
