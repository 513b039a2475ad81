// The end of a gate run: the playback entries, the HTTP read-back against
// the fixture, the checks, the shutdown, the report and the exit status.

#include "Harness/GateHarness.h"

#include "Core/Async/LaneJob.h"
#include "Core/NativeWorker.h"
#include "Harness/GateChecks.h"
#include "Harness/GateSlowConsumer.h"
#include "Harness/HarnessOutput.h"
#include "Harness/VLCLogCapture.h"
#include "Playback/Containers/InspectionURL.h"
#include "Playback/Containers/LoopbackRangeClient.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::int64_t twoMiB = 2097152;
constexpr std::int64_t threeMiB = 3145728;
constexpr const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One transfer's outcome: what a client kept of it.
struct Transfer {
    int status = 0;
    std::int64_t received = 0;
    std::vector<std::uint8_t> captured; // with capture
    std::string sha256;                 // without capture
    std::optional<std::string> error;
};

std::string hex(const unsigned char* bytes, unsigned size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// A transfer that waits this long for a byte has met a read the engine
// will fail (its read time-out is 120 s): the run reports it rather than
// waiting on.
constexpr std::chrono::seconds idleLimit{100};

// Lane thread: one GET on a connection of its own, with the idle time-out
// and a total one (what is left of the run's time); the body kept or hashed.
Transfer fetch(const std::string& url, const std::string& range, bool capture, std::chrono::milliseconds total)
{
    Transfer transfer;
    const auto parsed = InspectionURL::parse(url);
    if (!parsed) {
        transfer.error = "bad URL";
        return transfer;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hasher(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!capture && (!hasher || EVP_DigestInit_ex(hasher.get(), EVP_sha256(), nullptr) != 1)) {
        transfer.error = "SHA-256 unavailable";
        return transfer;
    }
    LoopbackRangeClient::StreamOptions options;
    options.totalTimeout = total;
    options.idleTimeout = std::min<std::chrono::milliseconds>(idleLimit, total);
    const auto result = LoopbackRangeClient::stream(
        *parsed, range, options, {},
        [&](const std::uint8_t* data, std::size_t size) {
            if (capture)
                transfer.captured.insert(transfer.captured.end(), data, data + size);
            else
                EVP_DigestUpdate(hasher.get(), data, size);
            return true;
        });
    transfer.status = result.status;
    transfer.received = result.received;
    if (result.error)
        transfer.error = result.error->message;
    if (!capture) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        EVP_DigestFinal_ex(hasher.get(), digest, &size);
        transfer.sha256 = hex(digest, size);
    }
    return transfer;
}

// The spot-check ranges: the first and last byte, the first and last 2 MiB
// and 20 random ones, lengths clamped to the file; none for an empty file.
std::vector<std::pair<std::int64_t, std::int64_t>> spotRanges(std::int64_t total)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (total <= 0)
        return ranges;
    const std::int64_t head = std::min(twoMiB, total);
    ranges = {{0, 1}, {total - 1, 1}, {0, head}, {total - head, head}};
    std::random_device device;
    for (int i = 0; i < 20; ++i) {
        const std::int64_t length =
            std::uniform_int_distribution<std::int64_t>(1, std::min(threeMiB, total))(device);
        const std::int64_t offset = std::uniform_int_distribution<std::int64_t>(0, total - length)(device);
        ranges.emplace_back(offset, length);
    }
    return ranges;
}

std::int64_t readAt(int fd, std::int64_t offset, std::vector<std::uint8_t>& into)
{
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::pread(fd, into.data() + done, into.size() - done,
                                    static_cast<off_t>(offset + std::int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::string lowered(std::string text)
{
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

} // namespace

void GateHarness::beginVerification(const std::string& reason)
{
    if (m_verificationStarted)
        return;
    m_verificationStarted = true;
    m_phase = Phase{};
    m_phase.kind = Phase::Kind::verifying;
    m_timer.stop();
    m_player.stop();
    m_report["playbackEndReason"] = reason;
    const TimePoint now = m_clock.now();
    m_report["playbackWallSeconds"] = secondsSince(m_playbackStartedAt.value_or(m_startedAt), now);
    m_report["finalPositionMs"] = m_lastTimeMs;
    m_report["durationMs"] = m_player.durationMilliseconds();
    nlohmann::json states = nlohmann::json::array();
    std::map<std::string, std::int64_t> counts;
    for (const QString& state : m_player.stateHistory()) {
        states.push_back(state.toStdString());
        ++counts[state.toStdString()];
    }
    m_report["playerStates"] = std::move(states);
    m_report["playerStateCounts"] = counts;
    m_report["playbackStats"] = stats(m_streamer);
    if (m_server)
        m_report["playbackRequestLog"] = m_server->requestLog();
    m_report["playbackFinishOrder"] = m_streamer ? m_streamer->finishOrder() : std::vector<std::int64_t>();
    m_report["playbackLibVLCLog"] = m_vlcLog ? m_vlcLog->summary() : nlohmann::json(nullptr);
    verifyThenFinish(QPointer<GateHarness>(this), reason);
}

QCoro::Task<void> GateHarness::verifyThenFinish(QPointer<GateHarness> self, std::string reason)
{
    if (self && self->m_configuration.httpVerify) {
        const bool present = co_await verifyOverHTTP(self);
        if (!present)
            co_return;
    }
    if (self)
        self->finish(reason);
}

QCoro::Task<bool> GateHarness::verifyOverHTTP(QPointer<GateHarness> self)
{
    if (!self->m_streamer)
        co_return true;
    const int fd = ::open(self->m_configuration.data.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        co_return true;
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
    if (!self->m_transferLane)
        self->m_transferLane = NativeWorker::create("gate.http", 1, NativeQoS::utility);
    const std::shared_ptr<NativeWorker> lane = self->m_transferLane;
    const std::int64_t total = self->m_streamer->totalSize();
    const std::string url = self->m_server ? self->m_server->url() : std::string();

    // The read-back ends by the run's overall deadline (ten minutes from now
    // without a duration), so that a read that never completes still ends
    // the run with its report.
    const std::int32_t durationMs = self->tickDuration();
    const double deadline = durationMs > 0 ? self->overallDeadlineSeconds(durationMs)
                                           : self->secondsSince(self->m_startedAt, self->m_clock.now()) + 600;
    const auto timeLeft = [&self, deadline] {
        const double left = deadline - self->secondsSince(self->m_startedAt, self->m_clock.now());
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, left) * 1000));
    };
    bool outOfTime = false;
    const auto checkTime = [&self, &timeLeft, &outOfTime] {
        if (!outOfTime && timeLeft() <= std::chrono::milliseconds(0)) {
            outOfTime = true;
            self->fail("overall deadline exceeded during the HTTP read-back");
        }
        return !outOfTime;
    };

    nlohmann::json spots = nlohmann::json::array();
    std::int64_t failures = 0;
    for (const auto& [offset, length] : spotRanges(total)) {
        if (!checkTime())
            break;
        const std::string range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
        Transfer transfer;
        if (url.empty()) {
            transfer.error = "Input/output error"; // no server: EIO, no request
        } else {
            auto job = [url, range, left = timeLeft()](NativeCancellation&) { return fetch(url, range, true, left); };
            transfer = co_await Async::run(lane, Async::Cancellation(), std::move(job));
        }
        if (!self)
            co_return false;
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(length));
        const std::int64_t read = readAt(fd, offset, expected);
        const bool match = !transfer.error && transfer.status == 206 && read == length &&
                           transfer.captured == expected;
        if (!match) {
            ++failures;
            std::string detail = "status " + std::to_string(transfer.status) + ", " +
                                 std::to_string(transfer.received) + " of " + std::to_string(length) +
                                 " bytes received";
            if (transfer.error)
                detail += ", error: " + *transfer.error;
            self->fail("HTTP range " + std::to_string(offset) + "+" + std::to_string(length) +
                       " differs from the fixture (" + detail + ")");
        }
        const bool evicted = self->m_streamer && self->m_streamer->wasEvictedAtOffset(offset);
        spots.push_back({{"offset", offset}, {"length", length}, {"evictedBefore", evicted}, {"match", match}});
    }
    self->m_report["httpSpotChecks"] = std::move(spots);
    self->m_report["httpSpotCheckFailures"] = failures;

    const TimePoint started = self->m_clock.now();
    log("hashing the whole file through the loopback server");
    Transfer whole;
    if (!checkTime()) {
        whole.error = "not started: overall deadline exceeded";
        whole.sha256 = emptyDigest;
    } else if (url.empty() || total <= 0) {
        // No request: without a server the transfer fails with EIO, and an
        // empty file has nothing to ask for.
        if (url.empty())
            whole.error = "Input/output error";
        whole.sha256 = emptyDigest;
    } else {
        auto job = [url, left = timeLeft()](NativeCancellation&) { return fetch(url, "bytes=0-", false, left); };
        whole = co_await Async::run(lane, Async::Cancellation(), std::move(job));
    }
    if (!self)
        co_return false;
    const auto& configuration = self->m_configuration;
    self->m_report["httpFullFile"] = {
        {"bytes", whole.received},
        {"seconds", self->secondsSince(started, self->m_clock.now())},
        {"sha256", whole.sha256},
        {"status", whole.status},
        {"error", whole.error ? nlohmann::json(*whole.error) : nlohmann::json(nullptr)},
        {"expectedSha256", configuration.sha256 ? nlohmann::json(*configuration.sha256) : nlohmann::json(nullptr)}};
    if (whole.error || whole.received != total)
        self->fail("full-file HTTP pass incomplete (" + std::to_string(whole.received) + " of " +
                   std::to_string(total) + " bytes" + (whole.error ? ", error: " + *whole.error : std::string()) +
                   ")");
    if (configuration.sha256 && lowered(*configuration.sha256) != whole.sha256)
        self->fail("full-file HTTP SHA-256 differs from the fixture");
    co_return true;
}

void GateHarness::finish(const std::string& reason)
{
    // Once only.
    if (m_finishing)
        return;
    m_finishing = true;
    // The slow consumer, the pins, the tick and the player stop.
    if (m_slowTask)
        m_slowTask->cancel();
    if (m_streamer)
        m_streamer->releasePinnedPieces();
    m_timer.stop();
    m_player.stop();
    // The engines' statistics and the server's request log.
    const nlohmann::json statsA = stats(m_streamer);
    const nlohmann::json statsB = stats(m_follower);
    const nlohmann::json requestLog = m_server ? m_server->requestLog() : nlohmann::json::object();
    const auto slow = m_slowStats->values();
    // The named checks; each failed one is a failure of the run.
    const nlohmann::json checks = GateChecks::evaluate({m_configuration, statsA, statsB, requestLog, m_report,
                                                        m_seekReports, m_jumpReports, m_pauseReports, m_pinReports,
                                                        m_pinRecoveries, slow});
    for (std::string& failure : GateChecks::checkFailures(checks))
        m_failures.push_back(std::move(failure));
    // The report.
    const bool passed = m_failures.empty();
    m_report["checks"] = checks;
    m_report["failures"] = m_failures;
    m_report["passed"] = passed;
    m_report["reason"] = reason;
    m_report["statsA"] = statsA;
    if (m_configuration.follower)
        m_report["statsB"] = statsB;
    m_report["seeks"] = m_seekReports;
    m_report["jumps"] = m_jumpReports;
    const auto indexState = m_player.aviIndexState();
    m_report["aviIndexState"] = indexState ? nlohmann::json(describe(*indexState)) : nlohmann::json(nullptr);
    m_report["finishOrder"] = m_streamer ? m_streamer->finishOrder() : std::vector<std::int64_t>();
    m_report["pieceLength"] = num(statsA, "pieceLength");
    if (m_vlcLog)
        m_report["libVLCLog"] = m_vlcLog->summary();
    m_report["cachePressureTransitions"] = m_pressureLog;
    m_report["pauses"] = m_pauseReports;
    m_report["pins"] = m_pinReports;
    m_report["pinRecoveries"] = m_pinRecoveries;
    m_report["slowConsumer"] = slow;
    m_report["seekCount"] = m_seekReports.size();
    m_report["timeline"] = m_timeline;
    m_report["maxStallSeconds"] = m_maxStallSeconds;
    m_report["requestLog"] = requestLog;
    nlohmann::json states = nlohmann::json::array();
    for (const QString& state : m_player.stateHistory())
        states.push_back(state.toStdString());
    m_report["states"] = std::move(states);
    // The verdict line.
    log(GateChecks::verdictLine(m_failures));
    // The server and the engines shut down.
    if (m_server)
        m_server->stop();
    shutDownStreamers();
    // The leader's session folder must be gone after its shutdown.
    std::error_code ignored;
    m_report["sessionDirectoryRemovedAfterShutdown"] =
        !std::filesystem::exists(std::filesystem::path(m_configuration.work) / "session-a", ignored);
    // The report file, when asked for.
    if (m_configuration.report)
        HarnessOutput::writeReport(*m_configuration.report, m_report);
    // The verdict, and the process ends with it.
    emit ended(passed);
    HarnessOutput::endProcess(passed ? 0 : 1);
}

void GateHarness::shutDownStreamers()
{
    // The leader first, then the follower, which reads the leader until its
    // own shutdown has returned (it holds the leader until then). The
    // engines' shutdowns may wait on their threads; they run off the GUI
    // thread while this one waits.
    std::shared_ptr<GateStreamer> leader = std::move(m_streamer);
    std::shared_ptr<GateStreamer> follower = std::move(m_follower);
    if (!leader && !follower)
        return;
    std::thread worker([leader, follower] {
        if (leader)
            leader->shutdown();
        if (follower)
            follower->shutdown();
    });
    worker.join();
}
