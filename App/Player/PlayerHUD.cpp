/*
 * Builds a row of times and a row of buttons, then keeps both in step with the player. Clicks and
 * slider moves go to the adapter or to the caller's callbacks and leave the icons alone. Icons,
 * tooltips and times change when a signal of the adapter or the timeline reaches a refresh method,
 * or when the owner calls setFullScreen or refreshPopups. The constructor runs these refreshes
 * last, because they dereference the controls it creates.
 */
#include "App/Player/PlayerHUD.h"

#include "App/Player/HUDButton.h"
#include "App/Player/HUDTooltip.h"
#include "App/Player/PlayerKey.h"
#include "App/Player/PlayerTime.h"
#include "App/Player/PlayerTimeline.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Gives the action's first binding only, so the tooltip for back names Ctrl+Alt+Left although a
// plain Left also works.
QString shortcut(PlayerKey key)
{
    return PlayerKeyTable::displayText(key);
}

// The width is fixed so the timeline between the two labels keeps its length as digits change. At
// the full 720 the row has 720 - 36 = 684 inside the margins, and 684 - 2 * 52 - 2 * 6 = 568 is
// left for the timeline.
QLabel* timeLabel(QWidget* parent, Qt::Alignment alignment, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(52);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.86));
    label->setPalette(palette);
    label->setAccessibleName(QString());
    return label;
}

} // namespace

// The adapter is a raw pointer that the HUD does not own, so it must stay valid for as long as the
// HUD can react to input.
PlayerHUD::PlayerHUD(PlayerAdapter* player, bool hasPlaylist, Actions actions, QWidget* parent)
    : QWidget(parent), m_player(player), m_hasPlaylist(hasPlaylist), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("playerHUD"));
    setAccessibleName(tr("Playback controls"));
    setMaximumWidth(720);
    setAttribute(Qt::WA_TranslucentBackground);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(18, 12, 18, 8);
    m_column->setSpacing(6);

    // Time row.
    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(6); // the timeline's own inset makes it 12 to the thumb's rest
    m_elapsed = timeLabel(this, Qt::AlignLeft, QStringLiteral("elapsed"));
    PlayerAdapter* adapter = m_player;
    m_timeline = new PlayerTimeline([adapter](std::int64_t ms) { adapter->seekTo(ms); }, this);
    m_timeline->setObjectName(QStringLiteral("timeline"));
    m_remaining = timeLabel(this, Qt::AlignRight, QStringLiteral("remaining"));
    timeRow->addWidget(m_elapsed);
    timeRow->addWidget(m_timeline, 1);
    timeRow->addWidget(m_remaining);
    m_column->addLayout(timeRow);
    connect(m_timeline, &PlayerTimeline::displayedTimeChanged, this, &PlayerHUD::refreshTimes);

    // Controls row: two side groups share the free width, so the transport
    // group stays centred.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(0);
    auto* volumeGroup = new QHBoxLayout;
    volumeGroup->setSpacing(6);
    m_mute = makeButton(QStringLiteral("mute"), 32, 15);
    connect(m_mute, &QAbstractButton::clicked, this, [adapter] { adapter->toggleMute(); });
    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setRange(0, 100);
    m_volume->setFixedWidth(84);
    m_volume->setFocusPolicy(Qt::TabFocus);
    HUDTooltip{tr("Volume"), shortcut(PlayerKey::volumeUp) + QStringLiteral(" / ") + shortcut(PlayerKey::volumeDown)}
        .applyTo(m_volume);
    // Programmatic updates are blocked, so every value change here is the user's.
    connect(m_volume, &QSlider::valueChanged, this, [adapter](int value) { adapter->setVolume(value); });
    volumeGroup->addWidget(m_mute);
    volumeGroup->addWidget(m_volume);
    volumeGroup->addStretch(1);

    auto* transport = new QHBoxLayout;
    transport->setSpacing(14);
    auto* back = makeButton(QStringLiteral("back"), 32, 19);
    back->setSymbol(QStringLiteral("gobackward10"));
    HUDTooltip{tr("Back 10 seconds"), shortcut(PlayerKey::back)}.applyTo(back);
    connect(back, &QAbstractButton::clicked, this, [adapter] { adapter->seekBy(-10000); });
    m_playPause = makeButton(QStringLiteral("playPause"), 44, 26);
    connect(m_playPause, &QAbstractButton::clicked, this, [adapter] { adapter->togglePlayPause(); });
    auto* forward = makeButton(QStringLiteral("forward"), 32, 19);
    forward->setSymbol(QStringLiteral("goforward10"));
    HUDTooltip{tr("Forward 10 seconds"), shortcut(PlayerKey::forward)}.applyTo(forward);
    connect(forward, &QAbstractButton::clicked, this, [adapter] { adapter->seekBy(10000); });
    transport->addWidget(back);
    transport->addWidget(m_playPause);
    transport->addWidget(forward);

    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(2);
    trailing->addStretch(1);
    // Makes the click handler of one popup. It reads the flag at click time instead of remembering
    // it, so a popup closed by other means opens again on the next click. The kind is captured by
    // value because the handler outlives this call. The button's highlight follows later, in
    // refreshPopups.
    auto toggler = [this](PlayerPopups::Kind kind) {
        return [this, kind] {
            const bool open = m_actions.popups().isOpen(kind);
            m_actions.setPopup(kind, !open);
        };
    };
    m_tracks = makeButton(QStringLiteral("tracks"), 32, 16);
    m_tracks->setSymbol(QStringLiteral("captions"));
    HUDTooltip{tr("Audio & Subtitles"), shortcut(PlayerKey::tracks)}.applyTo(m_tracks);
    connect(m_tracks, &QAbstractButton::clicked, this, toggler(PlayerPopups::Kind::tracks));
    m_info = makeButton(QStringLiteral("info"), 32, 16);
    m_info->setSymbol(QStringLiteral("info"));
    HUDTooltip{tr("Session info"), shortcut(PlayerKey::info)}.applyTo(m_info);
    connect(m_info, &QAbstractButton::clicked, this, toggler(PlayerPopups::Kind::info));
    trailing->addWidget(m_tracks);
    trailing->addWidget(m_info);
    // Without a playlist m_playlist stays null, so code that uses it must test it first.
    if (m_hasPlaylist) {
        m_playlist = makeButton(QStringLiteral("playlist"), 32, 16);
        m_playlist->setSymbol(QStringLiteral("list"));
        HUDTooltip{tr("Playlist"), shortcut(PlayerKey::playlist)}.applyTo(m_playlist);
        connect(m_playlist, &QAbstractButton::clicked, this, toggler(PlayerPopups::Kind::playlist));
        trailing->addWidget(m_playlist);
    }
    m_fullScreen = makeButton(QStringLiteral("fullScreen"), 32, 14);
    connect(m_fullScreen, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a missing callback makes the click do
        // nothing.
        if (m_actions.toggleFullScreen)
            m_actions.toggleFullScreen();
    });
    auto* stop = makeButton(QStringLiteral("stop"), 32, 13);
    stop->setSymbol(QStringLiteral("stop"));
    HUDTooltip{tr("Stop and end session"), shortcut(PlayerKey::stop)}.applyTo(stop);
    connect(stop, &QAbstractButton::clicked, this, [this] {
        if (m_actions.stop)
            m_actions.stop();
    });
    trailing->addWidget(m_fullScreen);
    trailing->addWidget(stop);

    controls->addLayout(volumeGroup, 1);
    controls->addLayout(transport, 0);
    controls->addLayout(trailing, 1);
    m_column->addLayout(controls);

    // Volume and mute share one slot because the slider and the mute icon each depend on both
    // values.
    connect(m_player, &PlayerAdapter::sessionChanged, this, &PlayerHUD::refreshSession);
    connect(m_player, &PlayerAdapter::volumeChanged, this, &PlayerHUD::refreshAudio);
    connect(m_player, &PlayerAdapter::isMutedChanged, this, &PlayerHUD::refreshAudio);
    // The signals report only later changes, so the first state is read here. The play, mute and
    // full screen buttons are given no symbol before these calls.
    refreshSession();
    refreshAudio();
    setFullScreen(false);
    refreshPopups();
}

// The name is the key that button() searches by, so it must be unique among the HUD's buttons. The
// HUD owns the button as its parent.
HUDButton* PlayerHUD::makeButton(const QString& name, int diameter, int symbolSize)
{
    auto* button = new HUDButton(diameter, symbolSize, this);
    button->setObjectName(name);
    return button;
}

HUDButton* PlayerHUD::button(const QString& name) const
{
    return findChild<HUDButton*>(name);
}

// Asks for the full maximum width, while the height comes from the content of the column.
QSize PlayerHUD::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

// Mute is tested first, so a volume of 80 still gives the slashed speaker while muted. Unmuted, 33
// gives wave1 and 34 gives wave2.
QString PlayerHUD::volumeSymbol(int volume, bool isMuted)
{
    if (isMuted || volume == 0)
        return QStringLiteral("speaker-slash");
    if (volume < 34)
        return QStringLiteral("speaker-wave1");
    return QStringLiteral("speaker-wave2");
}

// Follows the wish to play rather than actual progress, so a wanted playback keeps offering Pause
// in every state but ended and failed.
bool PlayerHUD::showsPause(const PlaybackSnapshot& snapshot)
{
    return snapshot.wantsPlay && snapshot.state != SessionState::ended && snapshot.state != SessionState::failed;
}

// Inserting the view makes it a child of the HUD, and the next call deletes it; null empties the
// slot. The deletion waits for the event loop, so a call made from the old view's own handler does
// not destroy it while it is still running.
void PlayerHUD::setDownloadMap(QWidget* view)
{
    if (m_downloadMap)
        m_downloadMap->deleteLater();
    m_downloadMap = view;
    if (view)
        m_column->insertWidget(0, view);
}

// Only mirrors the window's state: a click runs toggleFullScreen, and the icon changes when the
// owner calls this. The tooltip names the key for the direction on offer, Escape to leave and
// Ctrl+F to enter.
void PlayerHUD::setFullScreen(bool isFullScreen)
{
    m_isFullScreen = isFullScreen;
    m_fullScreen->setSymbol(isFullScreen ? QStringLiteral("exit-fullscreen") : QStringLiteral("enter-fullscreen"));
    HUDTooltip tooltip = isFullScreen ? HUDTooltip{tr("Exit Full Screen"), shortcut(PlayerKey::exitFullScreen)}
                                      : HUDTooltip{tr("Enter Full Screen"), shortcut(PlayerKey::fullScreen)};
    tooltip.applyTo(m_fullScreen);
}

// Nothing here watches the popup state, so the owner must call this after each change or the
// buttons keep their old highlight.
void PlayerHUD::refreshPopups()
{
    const PlayerPopups popups = m_actions.popups ? m_actions.popups() : PlayerPopups{};
    m_tracks->setActive(popups.isOpen(PlayerPopups::Kind::tracks));
    m_info->setActive(popups.isOpen(PlayerPopups::Kind::info));
    if (m_playlist)
        m_playlist->setActive(popups.isOpen(PlayerPopups::Kind::playlist));
}

void PlayerHUD::refreshSession()
{
    const auto& session = m_player->session();
    const bool pause = showsPause(session);
    m_playPause->setSymbol(pause ? QStringLiteral("pause") : QStringLiteral("play"));
    HUDTooltip{pause ? tr("Pause") : tr("Play"), shortcut(PlayerKey::playPause)}.applyTo(m_playPause);
    // This must come before refreshTimes, which reads the shown time back from the timeline and
    // could otherwise show the previous position.
    m_timeline->setTimes(session.position, session.duration);
    refreshTimes();
}

// Takes the time from the timeline and not from the session's position, so the labels agree with
// what the timeline shows. Whether elapsed has hours depends on the duration, so its format does
// not change as playback passes the first hour.
void PlayerHUD::refreshTimes()
{
    const auto& session = m_player->session();
    const std::int64_t shown = m_timeline->displayedTime();
    m_elapsed->setText(PlayerTime::format(shown, PlayerTime::showsHours(session.duration)));
    m_remaining->setText(PlayerTime::remaining(shown, session.duration));
}

void PlayerHUD::refreshAudio()
{
    const int volume = m_player->volume();
    const bool muted = m_player->isMuted();
    {
        // Without the block, showing 0 for mute would fire valueChanged and send setVolume(0) to
        // the adapter. With a volume of 60, muting shows 0 here while the adapter is left alone,
        // and unmuting shows its volume again.
        const QSignalBlocker block(m_volume);
        m_volume->setValue(muted ? 0 : volume);
    }
    m_volume->setAccessibleDescription(HUDTooltip::hint(shortcut(PlayerKey::volumeUp) + QStringLiteral(" / ")
                                                        + shortcut(PlayerKey::volumeDown)));
    m_mute->setSymbol(volumeSymbol(volume, muted));
    HUDTooltip{muted ? tr("Unmute") : tr("Mute"), shortcut(PlayerKey::mute)}.applyTo(m_mute);
}

void PlayerHUD::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}
