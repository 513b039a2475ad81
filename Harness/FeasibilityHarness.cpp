/*
 * Drives one playback self-test as a small state machine on a timer. Start picks the media source
 * and arms the timer; each tick checks the limits, then waits for enough playback, and after that
 * for each queued seek to land and play on. Player snapshots can record a landing between ticks,
 * but only a tick moves on to the next seek or to a verdict after it. Results gather in one JSON
 * report. The first verdict closes the run, and after a short delay the server and streamer are
 * shut down, the report is written and the process ends.
 */
#include "Harness/FeasibilityHarness.h"

#include "Bridge/KNStreamBridge.h"
#include "Bridge/KNTorrentBridge.h"
#include "Core/NativeWorker.h"
#include "Harness/HarnessAppearance.h"
#include "Harness/HarnessArguments.h"
#include "Harness/HarnessOutput.h"
#include <vlc/vlc.h>
#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr auto tickInterval = 250ms;
constexpr auto overallLimit = 60s;
// Limits for a player that is wrong: a right one lands within a second or
// two, also on a loaded machine.
constexpr auto landingLimit = 20s;
// Counted from the seek request, like the landing limit, so time spent landing uses up part of it.
constexpr auto continuationLimit = 30s;
// Must stay above the landing tolerance below. A seek starts more than 3000 ms from its target, so
// the old position can never pass for a landing within 2000 ms.
constexpr std::int32_t tooCloseMs = 3000;
constexpr std::int32_t landedWithinMs = 2000;
constexpr std::int32_t continuedPastMs = 1000;

std::string text(const QString& value) { return value.toStdString(); }
QString number(std::int64_t value) { return QString::number(value); }
} // namespace

// The overall deadline runs from construction, not from start.
FeasibilityHarness::FeasibilityHarness(Configuration configuration, HarnessPlayer& player, Async::Clock& clock,
                                       QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_player(player)
    , m_clock(clock)
    , m_overallDeadline(clock.now() + overallLimit)
{
    m_timer.setInterval(tickInterval);
    connect(&m_timer, &QTimer::timeout, this, &FeasibilityHarness::tick);
}

FeasibilityHarness::~FeasibilityHarness()
{
    if (m_server)
        m_server->stop();
    shutDownStreamer();
    if (m_setupLane)
        m_setupLane->finish([] {});
}

void FeasibilityHarness::log(const QString& message) const
{
    HarnessOutput::writeLine("[harness] ", text(message));
}

void FeasibilityHarness::keepSilent() { m_player.keepSilent(); }

void FeasibilityHarness::applyAppearance() const
{
    if (m_configuration.appearance)
        HarnessAppearance::apply(*m_configuration.appearance);
}

void FeasibilityHarness::start()
{
    keepSilent();
    applyAppearance();
    const QString fileName = QFileInfo(m_configuration.file.toLocalFile()).fileName();
    m_report["file"] = text(fileName);
    m_report["libVLC"] = std::string(libvlc_get_version());
    m_report["libtorrent"] = KNTorrentBridge::libtorrentVersion();
    log(QStringLiteral("starting playback of ") + fileName);

    // A torrent is used only together with serve; without serve the file is loaded directly even
    // if a torrent is set.
    if (m_configuration.serve && m_configuration.torrent) {
        startTorrentBacked(*m_configuration.torrent);
    } else if (m_configuration.serve) {
        std::error_code error;
        auto source = FileRangeSource::open(m_configuration.file.toLocalFile().toStdString(), error);
        // A failed open is turned into an exception so that it shares one exit with whatever
        // startServing throws. That exit returns before the timer is started.
        try {
            if (!source)
                throw std::system_error(error);
            startServing(std::move(source));
        } catch (const std::exception& failure) {
            finish(false, QStringLiteral("cannot start range server: ") + QString::fromStdString(failure.what()));
            return;
        }
    } else {
        m_player.load(m_configuration.file);
    }
    keepSilent();
    // A seek lands on the snapshot the player publishes, between ticks too.
    m_player.onChange(this, [this] {
        // The test for an earlier landing keeps the first one: later snapshots must not move the
        // point from which continued playback is measured.
        if (m_phase == Phase::seeking && m_currentSeek && !m_currentSeek->jumpedAtMs)
            seeLanding(m_player.timeMilliseconds());
    });
    m_timer.start();
}

void FeasibilityHarness::tick()
{
    keepSilent();
    const std::int32_t t = m_player.timeMilliseconds();
    if (m_phase == Phase::done)
        return;
    // The deadline is tested before the player state, so a run that is both late and in error is
    // reported as a timeout.
    if (m_clock.now() > m_overallDeadline) {
        finish(false, QStringLiteral("timeout"));
        return;
    }
    if (m_player.state() == HarnessPlayer::State::error) {
        finish(false, QStringLiteral("player error"));
        return;
    }
    keepSilent();
    switch (m_phase) {
    case Phase::done:
        break;
    case Phase::playing:
        // Both conditions are needed. A player that runs but never shows video stays in this phase
        // until the overall deadline fails it.
        if (static_cast<double>(t) >= m_configuration.seconds * 1000.0 && m_player.hasVideoOutput())
            playStage(t);
        break;
    case Phase::seeking:
        if (m_currentSeek)
            checkSeek(t);
        break;
    }
}

void FeasibilityHarness::playStage(std::int32_t t)
{
    const QSize size = m_player.videoSize();
    m_report["videoSize"] = text(number(size.width()) + QLatin1Char('x') + number(size.height()));
    m_report["audioTracks"] = m_player.audioTrackCount();
    m_report["durationMs"] = m_player.durationMilliseconds();
    m_report["timeAfterPlayMs"] = t;
    captureScreenshot();
    // Without a seek test this is the verdict, and it hangs on the video width alone. With one,
    // the size is only recorded and the seeks decide.
    if (!m_configuration.seekFraction) {
        finish(size.width() > 0, QStringLiteral("played ") + number(t) + QStringLiteral(" ms"));
        return;
    }
    const float fraction = *m_configuration.seekFraction;
    // The backward target is a third of the forward one. With 0.6 of a 100 s file, the seeks go to
    // about 60 s and then back to about 20 s.
    m_seekSteps = {{QStringLiteral("forward"), fraction}, {QStringLiteral("backward"), fraction / 3.0f}};
    beginNextSeek();
}

void FeasibilityHarness::beginNextSeek()
{
    // The binding holds a copy of the front entry, so the name and fraction stay valid after the
    // pop.
    const auto [name, fraction] = m_seekSteps.front();
    m_seekSteps.pop_front();
    const std::int32_t target = HarnessArguments::saturatingInt32(
        static_cast<double>(static_cast<float>(m_player.durationMilliseconds()) * fraction));
    const std::int32_t p = m_player.timeMilliseconds();
    // Widened to 64 bits so that the difference of two 32-bit times cannot overflow. A target this
    // close would prove nothing, so the run fails instead of skipping the seek.
    if (std::llabs(static_cast<long long>(target) - p) <= tooCloseMs) {
        finish(false, QStringLiteral("invalid ") + name + QStringLiteral(" seek test: target ") + number(target) +
                          QStringLiteral(" ms too close to position ") + number(p) + QStringLiteral(" ms"));
        return;
    }
    const std::string key = text(name);
    if (m_server)
        m_report[key + "SeekRequestsBefore"] = m_server->statistics().requests;
    m_report[key + "SeekFromMs"] = p;
    m_report[key + "SeekTargetMs"] = target;
    log(name + QStringLiteral(" seek from ") + number(p) + QStringLiteral(" ms to ") + number(target) +
        QStringLiteral(" ms"));
    // Set before the player is asked to seek. In the second seek the phase is already seeking, so
    // a snapshot published from inside the call would be checked against this entry.
    m_currentSeek = SeekStep{name, target, m_clock.now(), std::nullopt};
    m_player.seekToFraction(fraction);
    m_phase = Phase::seeking;
}

// Needs a current seek; both callers check that, and that no landing is recorded yet. With a
// target of 60000 ms, times from 58000 to 62000 count, but only once the player has stopped
// reporting a seek.
bool FeasibilityHarness::seeLanding(std::int32_t t)
{
    // Landed: the player no longer waits for the seek, and its time is there.
    SeekStep& seek = *m_currentSeek;
    if (m_player.isSeeking() || std::llabs(static_cast<long long>(t) - seek.targetMs) > landedWithinMs)
        return false;
    seek.jumpedAtMs = t;
    m_report[text(seek.name) + "SeekJumpedToMs"] = t;
    return true;
}

void FeasibilityHarness::checkSeek(std::int32_t t)
{
    SeekStep& seek = *m_currentSeek;
    const auto elapsed = m_clock.now() - seek.requestedAt;
    const std::string key = text(seek.name);
    // Landing and continuing are judged in separate ticks. The landing is tried before the limit
    // is applied, so one first seen on a late tick still counts.
    if (!seek.jumpedAtMs) {
        if (!seeLanding(t) && elapsed > landingLimit) {
            finish(false, seek.name + QStringLiteral(" seek ignored: position ") + number(t) +
                              QStringLiteral(" ms, target ") + number(seek.targetMs) + QStringLiteral(" ms"));
        }
        return;
    }
    // Time must move on from where the seek landed, not from the target. A landing at 59800 ms
    // needs 60800 ms or more with the player playing; a frozen picture runs into the limit below.
    if (static_cast<long long>(t) >= static_cast<long long>(*seek.jumpedAtMs) + continuedPastMs &&
        m_player.isPlaying()) {
        m_report[key + "SeekResumedAtMs"] = t;
        // This ends the object that the local reference names, so the reference must not be used
        // after it in this branch.
        m_currentSeek.reset();
        if (!m_seekSteps.empty())
            beginNextSeek();
        else
            finish(true, QStringLiteral("forward and backward seeks landed and playback continued"));
    } else if (elapsed > continuationLimit) {
        finish(false, QStringLiteral("playback did not continue after ") + seek.name + QStringLiteral(" seek"));
    }
}

void FeasibilityHarness::captureScreenshot()
{
    if (!m_configuration.screenshotPath)
        return;
    // Takes the first visible top-level window. With none, the report gets no screenshot entry and
    // the run goes on.
    QWidget* window = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate->isVisible() && candidate->isWindow()) {
            window = candidate;
            break;
        }
    }
    if (!window)
        return;
    const QString path = *m_configuration.screenshotPath;
    window->grab().save(path, "PNG");
    m_report["screenshot"] = QFileInfo::exists(path) ? text(path) : std::string("unavailable");
}

// The first verdict stands: later calls return at once, and the done phase also turns off the
// snapshot handler. The report is completed here except for the server log and streamer figures,
// which endRun adds.
void FeasibilityHarness::finish(bool passed, const QString& reason)
{
    if (m_phase == Phase::done)
        return;
    m_phase = Phase::done;
    m_timer.stop();
    m_passed = passed;
    m_report["passed"] = passed;
    m_report["reason"] = text(reason);
    nlohmann::json states = nlohmann::json::array();
    for (const QString& state : m_player.stateHistory())
        states.push_back(text(state));
    m_report["states"] = std::move(states);
    m_report["effectiveAppearance"] = text(HarnessAppearance::effectiveName());
    log((passed ? QStringLiteral("PASS: ") : QStringLiteral("FAIL: ")) + reason);
    m_player.stop();
    // The wait goes through the event loop instead of blocking it. The server log is read only in
    // endRun, after the longer wait.
    const auto delay = m_server ? 700ms : 100ms;
    QTimer::singleShot(delay, this, [this] {
        if (m_setupRunning) {
            // The streamer is still starting: its data must not outlive the
            // run, so the end waits for it (torrentStarted calls endRun).
            m_endWaitsForSetup = true;
            return;
        }
        endRun();
    });
}

// Both sources are read before they are shut down. Streamer figures that do not parse are left
// out, and the report is still written.
void FeasibilityHarness::endRun()
{
    if (m_server) {
        m_report["requestLog"] = m_server->requestLog();
        m_server->stop();
    }
    if (m_streamer) {
        try {
            m_report["streamer"] = nlohmann::json::parse(m_streamer->statsJSON());
        } catch (const std::exception&) {
        }
        shutDownStreamer();
    }
    if (m_configuration.reportPath)
        HarnessOutput::writeReport(text(*m_configuration.reportPath), m_report);
    emit ended(m_passed);
    HarnessOutput::endProcess(m_passed ? 0 : 1);
}

// Moving the pointer out makes a second call do nothing, so the destructor can call this again
// after endRun. The join means the shutdown is complete when this returns.
void FeasibilityHarness::shutDownStreamer()
{
    if (!m_streamer)
        return;
    // The engine's shutdown may wait on its threads; it runs off the GUI
    // thread while this one waits for it.
    std::shared_ptr<KNGateStreamer> streamer = std::move(m_streamer);
    std::thread worker([streamer] { streamer->shutdown(); });
    worker.join();
}
