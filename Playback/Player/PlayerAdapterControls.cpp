// The player adapter's user operations: play and pause, seeks, audio,
// subtitle size and the video surface.
#include "Playback/Player/PlayerAdapter.h"

#include "Playback/Player/PlayerLane.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <algorithm>

void PlayerAdapter::togglePlayPause()
{
    perform(m_machine.togglePlayPause(now()));
}

void PlayerAdapter::pause()
{
    perform(m_machine.pause(now()));
}

void PlayerAdapter::seekWithMachine(std::int64_t milliseconds)
{
    PlaybackMachine::Commands commands;
    // The generation from before the call is the only sign here that the machine started a new
    // read; an unchanged one leaves the noted source failure in place.
    const Generation before = m_machine.generation;
    try {
        commands = m_machine.seek(milliseconds, now());
    } catch (const KestrinError&) {
        // generationExhausted: no seek is made.
    }
    // A new read supersedes whatever cut the old one short.
    if (m_machine.generation != before)
        forgetPassingSourceFailure();
    perform(commands);
}

void PlayerAdapter::seekTo(std::int64_t milliseconds)
{
    if (!m_engine)
        return;
    // Counted before the machine decides, so a seek it refuses still counts; seekForResume leaves
    // the count alone.
    ++m_userSeekCount;
    emit userSeekCountChanged();
    seekWithMachine(milliseconds);
}

// Steps from the pending target when there is one, so quick repeats add up: with a seek to 60000
// pending and the position still at 20000, a delta of 10000 goes to 70000.
void PlayerAdapter::seekBy(std::int64_t delta)
{
    const std::int64_t from = m_machine.pendingSeek ? m_machine.pendingSeek->target : m_machine.position;
    seekTo(from + delta);
}

void PlayerAdapter::seekToFraction(float fraction)
{
    const std::int64_t duration = m_machine.duration > 0 ? m_machine.duration : m_durationMilliseconds;
    // A fraction outside 0 to 1 is held to the nearer end: 1.5 of a 7200000 ms film seeks to
    // 7200000, and 0.25 to 1800000.
    seekTo(std::int64_t(std::clamp(fraction, 0.0f, 1.0f) * double(duration)));
}

void PlayerAdapter::seekForResume(std::int64_t milliseconds)
{
    if (!m_engine)
        return;
    seekWithMachine(milliseconds);
}

void PlayerAdapter::setVolume(int value)
{
    const int clamped = std::clamp(value, 0, 100);
    if (m_volume != clamped) {
        m_volume = clamped;
        emit volumeChanged();
    }
    if (m_volume > 0)
        setIsMuted(false);
    applyAudio();
}

void PlayerAdapter::toggleMute()
{
    setIsMuted(!m_isMuted);
    applyAudio();
}

void PlayerAdapter::applyAudio()
{
    if (!m_engine)
        return;
    // While the adapter keeps silent the engine gets volume 0, but m_volume still holds the user's
    // value for a later call.
    const EngineAudio audio{m_keepsSilent ? 0 : m_volume, m_isMuted};
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    m_dependencies.lane->submit([engine, audio] { engine->apply(audio); });
}

void PlayerAdapter::setSubtitleSize(SubtitleSize size)
{
    if (size == m_subtitleSize)
        return;
    m_subtitleSize = size;
    if (!m_engine)
        return;
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    const std::int64_t scale = textScale(size);
    m_dependencies.lane->submit([engine, scale] { engine->applySubtitleTextScale(scale); });
}

void PlayerAdapter::setSubtitleLift(double fraction)
{
    // Clamped before the comparison, so 1.2 after 0.9 counts as no change and sends no job.
    fraction = std::clamp(fraction, 0.0, 0.9);
    if (fraction == m_subtitleLift)
        return;
    m_subtitleLift = fraction;
    if (!m_engine)
        return;
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    m_dependencies.lane->submit([engine, fraction] { engine->applySubtitleLift(fraction); });
}

void PlayerAdapter::attach(VideoSurfaceView* view)
{
    m_surface = view;
    if (!m_engine)
        return;
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    // The job may run after the view is gone; a QPointer then reads null instead of dangling.
    QPointer<VideoSurfaceView> target = view;
    m_dependencies.lane->submit([engine, target] { engine->setVideoTarget(target); });
}

