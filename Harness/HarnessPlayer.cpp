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
    if (m_player->engine())
        m_player->applyAudio();
}
