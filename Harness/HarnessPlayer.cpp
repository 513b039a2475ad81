/*
 * Passes the harness's calls on to the PlayerAdapter, which is held through a QPointer and not
 * owned. Once the adapter is destroyed that pointer reads null, so each method tests it first:
 * commands then do nothing, and queries return zero, nothing or an empty list.
 */
#include "Harness/HarnessPlayer.h"

int PlayerAdapterHarnessPlayer::audioTrackCount() const
{
    return m_player ? static_cast<int>(m_player->tracks().audio.size()) : 0;
}

void PlayerAdapterHarnessPlayer::load(const QUrl& url)
{
    if (m_player)
        m_player->load(url, 0);
}

void PlayerAdapterHarnessPlayer::seekToFraction(float fraction)
{
    if (m_player)
        m_player->seekToFraction(fraction);
}

void PlayerAdapterHarnessPlayer::stop()
{
    if (m_player)
        m_player->stop();
}

void PlayerAdapterHarnessPlayer::keepSilent()
{
    if (!m_player)
        return;
    m_player->setKeepsSilent(true);
    // Without an engine only the flag is set, as there is nothing yet to apply the audio settings
    // to.
    if (m_player->engine())
        m_player->applyAudio();
}

void PlayerAdapterHarnessPlayer::onChange(QObject* context, std::function<void()> handler)
{
    // The connection ends when the context or the adapter is destroyed, whichever comes first;
    // with the adapter already gone, the handler is dropped and never called.
    if (m_player)
        QObject::connect(m_player, &PlayerAdapter::sessionChanged, context, std::move(handler));
}

void PlayerAdapterHarnessPlayer::seekTo(std::int64_t milliseconds)
{
    if (m_player)
        m_player->seekTo(milliseconds);
}

void PlayerAdapterHarnessPlayer::togglePlayPause()
{
    if (m_player)
        m_player->togglePlayPause();
}

std::optional<PlaybackFailure> PlayerAdapterHarnessPlayer::sessionFailure() const
{
    return m_player ? m_player->session().failure : std::nullopt;
}

std::optional<AVIIndexState> PlayerAdapterHarnessPlayer::aviIndexState() const
{
    return m_player ? m_player->aviIndexState() : std::nullopt;
}

std::vector<std::string> PlayerAdapterHarnessPlayer::mediaOptions() const
{
    return m_player ? m_player->mediaOptions() : std::vector<std::string>();
}

void PlayerAdapterHarnessPlayer::setChecksAVIIndex(bool checks)
{
    if (m_player)
        m_player->setChecksAVIIndex(checks);
}
