/*
 * Builds the player window's content: a video widget with the chrome, panels, cards, toasts and
 * overlays stacked over it. Model signals lead to refresh(), which gathers a new
 * PlayerScreenState, lets applyReactions() compare it with the former one, and has syncLayers()
 * create, update or delete layers to match. Popup and hover changes alter m_state directly, then
 * take the same two steps. Popups, hover and tooltip flags live only in m_state, so gather()
 * carries them over. syncLayers() ends in layoutLayers(), which also sets the stacking order, the
 * subtitle lift and the shades.
 */
#include "App/Player/PlayerScreen.h"

#include "App/Player/BufferingCard.h"
#include "App/Player/CachedLayerEffect.h"
#include "App/Player/CleaningCard.h"
#include "App/Player/DownloadMapBar.h"
#include "App/Player/HUDButton.h"
#include "App/Player/HUDTooltipController.h"
#include "App/Player/PlayerChrome.h"
#include "App/Player/PlayerHUD.h"
#include "App/Player/PlayerKeyHandler.h"
#include "App/Player/PlayerOverlay.h"
#include "App/Player/PlayerToast.h"
#include "App/Player/PlayerQuitState.h"
#include "App/Player/PlayerSubtitlePicker.h"
#include "App/Player/PlayerTitleText.h"
#include "App/Player/PlayerWindowController.h"
#include "App/Player/PlayerWorkflow.h"
#include "App/Player/PlaylistPanel.h"
#include "App/Player/ScreenSaverInhibitor.h"
#include "App/Player/SessionInfoPopover.h"
#include "App/Player/StatusChip.h"
#include "App/Player/SubtitleControllerPicker.h"
#include "App/Player/SubtitlePickerSheet.h"
#include "App/Player/TracksPopover.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/PlayerWindow/CacheLimitOverlay.h"
#include "App/Settings/SettingsModel.h"
#include "Core/Platform/Logging.h"
#include "Core/Async/Clock.h"
#include "Core/Session/SessionStatusModel.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/VLCVideoView.h"
#include "Playback/Player/VideoSurfaceView.h"
#include "Playback/SessionRecoveryModel.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

// The bands behind the title and the control bar: black gradients over the
// video's top and bottom rows.
constexpr VideoShade kTitleBand{0, 96, 0.55, 0};
// Used both for the GradientBand layer and for the shade handed to the video surface, so the two
// ways of drawing cover the same rows.
constexpr int kControlBandHeight = 180;
constexpr double kControlBandAlpha = 0.5;

// A vertical gradient as a layer of its own, for a video layer that paints
// no shades; never takes the pointer. Filled directly: Qt fills a vertical
// gradient row by row in one colour each, which is cheaper than blending a
// cached picture of it over the video.
class GradientBand final : public QWidget {
public:
    // The gradient runs from y 0 to y 1 until resizeEvent() moves its end to the widget's height.
    // Its stops are fractions, so they need no change: in the title band, 96 px high and 0.55 to
    // 0, row 48 gets about 0.275.
    GradientBand(double topAlpha, double bottomAlpha, QWidget* parent)
        : QWidget(parent), m_gradient(0, 0, 0, 1)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        m_gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, topAlpha));
        m_gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, bottomAlpha));
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_gradient.setFinalStop(0, height()); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_gradient);
    }

private:
    QLinearGradient m_gradient;
};

// The veil of the quit teardown: black at 0.45 over the whole window.
class Veil final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.45));
    }
};

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 30, 32));
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 235));
    p.setColor(QPalette::Base, QColor(24, 24, 26));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(255, 255, 255, 235));
    p.setColor(QPalette::Button, QColor(58, 58, 62));
    p.setColor(QPalette::ButtonText, QColor(255, 255, 255, 235));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(50, 50, 52));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    // These two come after the general entries because setColor() without a group writes all
    // groups; set earlier, they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 90));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 90));
    return p;
}

// Sets the opacity through whichever effect the widget carries. A widget holds one graphics effect
// at a time and deletes the former when another is set, so the kind in place decides the way taken
// here.
void setOpacity(QWidget* widget, double opacity)
{
    if (widget == nullptr)
        return;
    // The cached effect stays installed even at opacity 1, since it is what draws the layer from
    // its picture; a QGraphicsOpacityEffect in its place would delete it.
    if (auto* cached = qobject_cast<CachedLayerEffect*>(widget->graphicsEffect())) {
        cached->setOpacity(opacity);
        return;
    }
    // An opaque widget needs no effect. Passing null deletes the one installed, and the next lower
    // opacity makes a new one below.
    if (opacity >= 1) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// Draws `layer` over the video from a picture of it, rendered again only
// when something in it changes.
void drawFromPicture(QWidget* layer)
{
    // The widget takes ownership of the effect. From here on setOpacity() finds it by its type and
    // passes the opacity to it.
    if (layer != nullptr)
        layer->setGraphicsEffect(new CachedLayerEffect(layer));
}

// The size a layer takes: its hint within its own limits (a card of fixed
// width may hint narrower, and was centred by the hint).
QSize layerSize(const QWidget* layer)
{
    // The maximum is applied last and so wins over the other two. A card with a fixed width of 300
    // and a hint of 240 by 80 gets 300 by 80.
    return layer->sizeHint().expandedTo(layer->minimumSize()).boundedTo(layer->maximumSize());
}

// Names for the debug line in handleKey(). The switch has no default, so a compiler that checks
// enumerations can report a key added without a name; the question mark answers for a value
// outside the cases.
const char* keyName(PlayerKey key)
{
    switch (key) {
    case PlayerKey::playPause: return "playPause";
    case PlayerKey::back: return "back";
    case PlayerKey::forward: return "forward";
    case PlayerKey::volumeUp: return "volumeUp";
    case PlayerKey::volumeDown: return "volumeDown";
    case PlayerKey::mute: return "mute";
    case PlayerKey::fullScreen: return "fullScreen";
    case PlayerKey::exitFullScreen: return "exitFullScreen";
    case PlayerKey::stop: return "stop";
    case PlayerKey::playlist: return "playlist";
    case PlayerKey::info: return "info";
    case PlayerKey::tracks: return "tracks";
    }
    return "?";
}

} // namespace

// Builds the layers first, then connects the models, and gathers the state last, since gather()
// reads the chrome and the models. The workflow model and the player are used without a test and
// must be given; the other models may be null and are tested where they are read. An empty slot
// gets the built-in widget or, for some layers, one made later by the sync methods.
PlayerScreen::PlayerScreen(Models models, TorrentEntry entry, Slots views, Options options, QWidget* parent)
    : QWidget(parent), m_models(models), m_entry(std::move(entry)), m_slots(std::move(views))
{
    setObjectName(QStringLiteral("playerScreen"));
    setPalette(darkPalette());
    setAutoFillBackground(true);
    // Read back after the dark palette was set, so the copy keeps its text and button colours and
    // changes only the window colour. With autoFillBackground on, the screen then fills itself
    // with black wherever no layer covers it.
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    Async::Clock& clock = options.clock ? *options.clock : Async::Clock::system();
    m_chrome = options.ticker ? new PlayerChrome(options.idleDelay, clock, options.ticker, this)
                              : new PlayerChrome(options.idleDelay, clock, PlayerChrome::timerTicker(), this);
    // Not attached to a window yet: the top-level window and its handle are looked up when the
    // screen is shown, in attachWindow().
    m_window = new PlayerWindowController(this, this);
    m_screenSaver = new ScreenSaverInhibitor(this);

    // Video.
    m_video = m_slots.video ? m_slots.video(this) : new VLCVideoView(m_models.player, this);
    m_video->setAccessibleName(tr("Video"));
    // The surface is the video widget itself or one found below it. With a surface the video
    // paints the shades and the two GradientBand layers stay hidden; without one syncShades()
    // returns at once and the bands are drawn as widgets.
    m_surface = qobject_cast<VideoSurfaceView*>(m_video);
    if (m_surface == nullptr)
        m_surface = m_video->findChild<VideoSurfaceView*>();

    // Chrome: the top band (gradient, title) and the control band
    // (gradient, control bar).
    m_topBand = new GradientBand(kTitleBand.topAlpha, kTitleBand.bottomAlpha, this);
    m_title = new PlayerTitleText(m_entry.name, this);
    m_title->setAccessibleDescription(tr("Title"));
    m_bottomGradient = new GradientBand(0, kControlBandAlpha, this);
    PlayerHUD::Actions actions;
    actions.popups = [this] { return m_state.popups; };
    // Popup changes from the control bar come back through setPopup(), so they pass the same
    // reactions and layer updates as those from a key or a click outside.
    actions.setPopup = [this](PlayerPopups::Kind kind, bool open) { setPopup(kind, open); };
    actions.toggleFullScreen = [this] { m_window->toggleFullScreen(); };
    actions.stop = [this] { m_models.model->stopPlayback(); };
    const TorrentContents* contents = m_models.model->contents();
    // Null contents and a single entry both give false; two entries or more give true.
    const bool hasPlaylist = contents != nullptr && contents->entries.size() >= 2;
    m_hud = new PlayerHUD(m_models.player, hasPlaylist, std::move(actions), this);
    // The layers over the video are drawn from pictures of themselves,
    // redrawn when one of their controls changes, not with every frame.
    drawFromPicture(m_title);
    drawFromPicture(m_hud);
    if (m_slots.downloadMap) {
        m_hud->setDownloadMap(m_slots.downloadMap(m_hud));
    } else {
        // m_map is set only for the built-in bar. With a map from the slot it stays null, and
        // syncFigures() leaves that widget alone.
        m_map = new DownloadMapBar(m_hud);
        m_hud->setDownloadMap(m_map);
    }

    // The control bar's tooltips; a control whose popover is open shows none.
    m_tooltips = new HUDTooltipController(this, m_hud, options.tooltipTimer, this);
    using Align = HUDTooltipController::Alignment;
    // Returns a function rather than an answer: m_state is read when the controller asks, so the
    // result follows popups that open and close later.
    const auto suppressedBy = [this](PlayerPopups::Kind kind) {
        return [this, kind] { return m_state.popups.isOpen(kind); };
    };
    const struct {
        const char* name;
        Align alignment;
        std::optional<PlayerPopups::Kind> popup;
    } controls[] = {
        {"mute", Align::leading, std::nullopt},          {"back", Align::center, std::nullopt},
        {"playPause", Align::center, std::nullopt},      {"forward", Align::center, std::nullopt},
        {"tracks", Align::center, PlayerPopups::Kind::tracks}, {"info", Align::center, PlayerPopups::Kind::info},
        {"playlist", Align::center, PlayerPopups::Kind::playlist}, {"fullScreen", Align::center, std::nullopt},
        {"stop", Align::trailing, std::nullopt},
    };
    // A name for which the control bar returns no button is skipped, and a control without a
    // popover passes an empty function.
    for (const auto& control : controls)
        if (QWidget* button = m_hud->button(QString::fromLatin1(control.name)))
            m_tooltips->add(button, control.alignment,
                            control.popup ? std::function<bool()>(suppressedBy(*control.popup)) : std::function<bool()>());
    connect(m_tooltips, &HUDTooltipController::shownChanged, this, &PlayerScreen::setTooltipShown);

    // Status chip.
    if (m_slots.statusChip) {
        // A chip from the slot is made once and kept: syncChip() returns at once for it and
        // neither fills nor deletes it. The room the title leaves for it comes from
        // setChipMaxWidth().
        m_chip = m_slots.statusChip(this);
        drawFromPicture(m_chip);
    }

    // Hidden and without content of its own; it only serves announce() as the object that
    // accessibility alerts come from.
    m_announcer = new QWidget(this);
    m_announcer->hide();

    // Keys.
    PlayerKeyHandler::Hooks hooks;
    // isAncestorOf() is false for the widget itself, so focus on the panel's own frame does not
    // count as inside it, while the playlist hook tests for the list itself as well.
    hooks.isInPanel = [this](QWidget* focus) { return m_panel != nullptr && m_panel->isAncestorOf(focus); };
    hooks.isInPlaylist = [this](QWidget* focus) {
        return m_playlist != nullptr && (m_playlist == focus || m_playlist->isAncestorOf(focus));
    };
    // With no playlist open the answer is false, and handleKey() of the panel is not reached.
    hooks.playlistKey = [this](PlaylistKey key) { return m_playlist != nullptr && m_playlist->handleKey(key); };
    m_keys = new PlayerKeyHandler(m_window, [this](PlayerKey key) { handleKey(key); }, std::move(hooks), this);

    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(250);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    // Each step of the fade goes through setChromeOpacity(), so the chrome layers, the playlist
    // and the video's shades change together.
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setChromeOpacity(value.toDouble()); });

    // Every published change of the models redraws the screen.
    auto* model = m_models.model;
    connect(model, &PlayerWorkflow::contentsChanged, this, &PlayerScreen::refresh);
    connect(model, &PlayerWorkflow::resumeNoticeChanged, this, &PlayerScreen::refresh);
    connect(model, &PlayerWorkflow::historyWarningChanged, this, &PlayerScreen::refresh);
    connect(m_models.player, &PlayerAdapter::sessionChanged, this, &PlayerScreen::refresh);
    if (m_models.cacheLimit)
        connect(m_models.cacheLimit, &CacheLimitModel::noticeChanged, this, &PlayerScreen::refresh);
    if (m_models.recovery) {
        connect(m_models.recovery, &SessionRecoveryModel::isOfflineChanged, this, &PlayerScreen::refresh);
        connect(m_models.recovery, &SessionRecoveryModel::isStalledChanged, this, &PlayerScreen::refresh);
    }
    if (m_models.subtitles)
        connect(m_models.subtitles, &PlayerSubtitlePicker::changed, this, &PlayerScreen::refresh);
    if (m_models.quit)
        connect(m_models.quit, &PlayerQuitState::changed, this, &PlayerScreen::refresh);
    if (m_models.settings) {
        connect(m_models.settings, &SettingsModel::showsTransferStatisticsChanged, this, &PlayerScreen::refresh);
        connect(m_models.settings, &SettingsModel::showsCPULoadChanged, this, &PlayerScreen::refresh);
    }
    if (m_models.status)
        connect(m_models.status, &SessionStatusModel::statusChanged, this, &PlayerScreen::refresh);
    // The chrome's visibility has a path of its own rather than refresh(), because it starts a
    // fade and touches only the layers that depend on it.
    connect(m_chrome, &PlayerChrome::isVisibleChanged, this, &PlayerScreen::chromeVisibilityChanged);
    connect(m_window, &PlayerWindowController::isFullScreenChanged, this, [this] {
        m_hud->setFullScreen(m_window->isFullScreen());
        qCDebug(lcPlayer, "full screen %s", m_window->isFullScreen() ? "on" : "off");
    });
    connect(m_models.player, &PlayerAdapter::isMutedChanged, this, [this] {
        if (QWidget* mute = m_hud->button(QStringLiteral("mute")))
            qCDebug(lcPlayer, "mute button: %s", qUtf8Printable(mute->accessibleName()));
    });

    // The first state is shown without applyReactions(), as there is no earlier one to compare it
    // with. Holding the chrome visible waits for showEvent(), which starts m_chrome.
    m_state = gather();
    syncLayers();
}

// Undoes what reaches beyond this widget and its children: the sheet under the top-level window,
// the event filters on the application and the window handle, the lift set in the player and the
// hold on the screen saver.
PlayerScreen::~PlayerScreen()
{
    if (m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
    }
    qApp->removeEventFilter(this);
    if (m_watchedHandle)
        m_watchedHandle->removeEventFilter(this);
    m_chrome->stop();
    m_window->detach();
    // The player is handed in from outside and can outlive the screen, so the lift for a control
    // bar that is going away is taken back.
    m_models.player->setSubtitleLift(0);
    m_screenSaver->setInhibited(false);
}

// Reads the whole state afresh from the models and changes nothing. A model that is absent leaves
// its fields at their defaults, except the two settings, which keep their last value.
PlayerScreenState PlayerScreen::gather() const
{
    PlayerScreenState s;
    s.session = m_models.player->session();
    if (m_models.cacheLimit)
        s.cacheNotice = m_models.cacheLimit->notice();
    if (m_models.recovery) {
        s.isOffline = m_models.recovery->isOffline();
        s.isStalled = m_models.recovery->isStalled();
    }
    if (m_models.subtitles)
        s.isPickerPresented = m_models.subtitles->isPickerPresented();
    if (m_models.quit) {
        s.isCleaning = m_models.quit->isCleaning();
        s.isCardVisible = m_models.quit->isCardVisible();
    }
    const TorrentContents* contents = m_models.model->contents();
    s.entryCount = contents ? static_cast<std::int64_t>(contents->entries.size()) : 0;
    s.hasResumeNotice = m_models.model->resumeNoticePosition().has_value();
    s.hasHistoryWarning = m_models.model->historyWarningMessage().has_value();
    // Without a settings model the value last given to setShowsTransferStatistics() stays in
    // force.
    s.showsTransferStatistics = m_models.settings ? m_models.settings->showsTransferStatistics()
                                                  : m_state.showsTransferStatistics;
    s.showsCPULoad = m_models.settings ? m_models.settings->showsCPULoad() : m_state.showsCPULoad;
    s.hasStatus = status().has_value();
    s.isChromeVisible = m_chrome->isVisible();
    // These four have no model behind them. Without the copy each model signal would close the
    // open popup and forget the hover and the tooltip.
    s.popups = m_state.popups;
    s.isHoveringHUD = m_state.isHoveringHUD;
    s.isHoveringChip = m_state.isHoveringChip;
    s.isTooltipShown = m_state.isTooltipShown;
    return s;
}

// The old state is copied before gather() replaces it, because the reactions work on the pair.
// They run ahead of syncLayers() since they may close the popup, and the layers have to follow the
// final state.
void PlayerScreen::refresh()
{
    const PlayerScreenState before = m_state;
    m_state = gather();
    applyReactions(before);
    syncLayers();
}

// Expects the new state in m_state and the one from before the change as the argument. It only
// reacts; each caller has to run syncLayers() afterwards to bring the widgets in line.
void PlayerScreen::applyReactions(const PlayerScreenState& before)
{
    const auto r = PlayerScreenState::reactions(before, m_state);
    // Done first, so that keepsChrome() further down is worked out with the popup already closed.
    if (r.closePopup)
        m_state.popups.open.reset();
    if (r.announceBuffering)
        announce(tr("Buffering"));
    if (r.refreshFileStatuses)
        m_models.model->refreshFileStatuses();
    const bool keeps = m_state.keepsChrome();
    // The chrome is told when the answer changes. Until the first show it is told on each call, as
    // m_started is still false.
    if (keeps != before.keepsChrome() || !m_started) {
        // Read before the new value is set. When a hold ends, the last activity becomes the
        // present moment, so time spent under the hold, such as a minute with a panel open, does
        // not count as idle.
        const bool wasKept = m_chrome->keepsVisible();
        m_chrome->setKeepsVisible(keeps);
        if (keeps)
            m_chrome->setIsVisible(true);
        else if (wasKept)
            m_chrome->setLastActivity(m_chrome->now());
    }
    if (r.cancelPicker && m_models.subtitles)
        m_models.subtitles->cancelPicker();
}

// Changes the popup alone, so the other fields are kept rather than gathered again. A request that
// alters nothing returns early: closing info while tracks is open leaves tracks open and runs no
// sync.
void PlayerScreen::setPopup(PlayerPopups::Kind kind, bool open)
{
    const PlayerScreenState before = m_state;
    m_state.popups.set(kind, open);
    if (m_state.popups == before.popups)
        return;
    applyReactions(before);
    syncLayers();
}

// Takes effect only without a settings model, since refresh() gathers again and a settings model's
// own value then replaces the one written here.
void PlayerScreen::setShowsTransferStatistics(bool shows)
{
    m_state.showsTransferStatistics = shows;
    refresh();
}

// For a chip from the slot. With the built-in chip syncChip() works the width out from the
// settings, and its value replaces one set here at the next sync.
void PlayerScreen::setChipMaxWidth(double width)
{
    if (width == m_chipMaxWidth)
        return;
    m_chipMaxWidth = width;
    layoutLayers();
}

void PlayerScreen::setTooltipShown(bool shown)
{
    m_state.isTooltipShown = shown;
    refresh();
}

// Carries out one key that PlayerKeyHandler passes on. It counts as activity before it acts, so a
// key that finds nothing to do is recorded as well.
void PlayerScreen::handleKey(PlayerKey key)
{
    m_chrome->recordActivity();
    PlayerAdapter* player = m_models.player;
    // What the key found, for the debug log.
    qCDebug(lcPlayer, "key %s: position %lld ms, playing %d, volume %d, muted %d, full screen %d", keyName(key),
            static_cast<long long>(player->session().position), player->session().wantsPlay ? 1 : 0, player->volume(),
            player->isMuted() ? 1 : 0, m_window->isFullScreen() ? 1 : 0);
    switch (key) {
    case PlayerKey::playPause:
        player->togglePlayPause();
        break;
    case PlayerKey::back:
        player->seekBy(-10000);
        break;
    case PlayerKey::forward:
        player->seekBy(10000);
        break;
    case PlayerKey::volumeUp:
    case PlayerKey::volumeDown: {
        // Steps start from 0 while muted, whatever the volume was before: the first step up sets
        // 5. The clamp keeps the range, so 98 goes up to 100 and 3 goes down to 0.
        const int base = player->isMuted() ? 0 : player->volume();
        const int step = key == PlayerKey::volumeUp ? 5 : -5;
        player->setVolume(std::clamp(base + step, 0, 100));
        break;
    }
    case PlayerKey::mute:
        player->toggleMute();
        break;
    case PlayerKey::fullScreen:
        m_window->toggleFullScreen();
        break;
    case PlayerKey::exitFullScreen: {
        // Works in two stages: an open popup closes first, and full screen is left only by a press
        // that finds no popup. With neither, the key does nothing.
        const bool hadPopup = m_state.popups.open.has_value();
        if (hadPopup) {
            const PlayerScreenState before = m_state;
            // Whichever kind is open is cleared, so no kind has to be named; the steps around it
            // are those of setPopup().
            m_state.popups.open.reset();
            applyReactions(before);
            syncLayers();
        } else if (m_window->isFullScreen()) {
            m_window->toggleFullScreen();
        }
        break;
    }
    case PlayerKey::stop:
        m_models.model->stopPlayback();
        break;
    case PlayerKey::playlist:
        // Goes through setPopup() rather than PlayerPopups::toggle(), which would change the state
        // without the reactions and the layer update.
        setPopup(PlayerPopups::Kind::playlist, !m_state.popups.isOpen(PlayerPopups::Kind::playlist));
        break;
    case PlayerKey::info:
        setPopup(PlayerPopups::Kind::info, !m_state.popups.isOpen(PlayerPopups::Kind::info));
        break;
    case PlayerKey::tracks:
        setPopup(PlayerPopups::Kind::tracks, !m_state.popups.isOpen(PlayerPopups::Kind::tracks));
        break;
    }
}

// Has assistive technology speak a text without moving the focus. The name is set before the alert
// is sent, because a reader asks the object for its name when the alert arrives. m_announcements
// collects the texts in order.
void PlayerScreen::announce(const QString& text)
{
    m_announcements << text;
    m_announcer->setAccessibleName(text);
    // The event can live on the stack: updateAccessibility() does not take ownership of it.
    QAccessibleEvent event(m_announcer, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// Brings the widgets in line with m_state. The order matters at the end: syncVeil() comes after
// the steps that create layers, since it hides them while the application quits, and
// layoutLayers() comes last to place and stack what is left.
void PlayerScreen::syncLayers()
{
    const bool blocked = m_state.isBlocked();
    m_hud->setEnabled(!blocked && m_chrome->isVisible());
    m_hud->refreshPopups();
    m_tooltips->refresh();
    // The same factor as in setChromeOpacity(); the two have to agree, or the next fade step would
    // undo the dimming. Blocked and halfway through a fade, the bar is drawn at 0.5 times 0.45,
    // which is 0.225.
    setOpacity(m_hud, m_chromeOpacity * (blocked ? 0.45 : 1.0));
    m_keys->update(m_state.isKeyboardEnabled(), m_state.hasPlaylist(), m_state.popups.open.has_value());
    syncPanels();
    syncChip();
    syncFigures();
    syncBuffering();
    syncToasts();
    syncOverlay();
    syncPicker();
    syncVeil();
    syncScreenSaver();
    layoutLayers();
}

void PlayerScreen::syncPanels()
{
    // The playlist: a new panel each time it opens, so it starts with no
    // focused row.
    if (m_state.showsPlaylistLayer() && m_playlist == nullptr) {
        m_playlist = new PlaylistPanel(m_models.model, m_models.player, m_entry.id, [this] {
            setPopup(PlayerPopups::Kind::playlist, false);
        }, this);
        drawFromPicture(m_playlist);
        // Placed before it is shown, so it does not appear for a moment at its default position.
        layoutLayers();
        m_playlist->show();
    } else if (!m_state.showsPlaylistLayer() && m_playlist != nullptr) {
        // Out of the member first: hiding moves the focus, which may show a
        // tooltip and run this again.
        PlaylistPanel* old = std::exchange(m_playlist, nullptr);
        // Asked before hide(), which moves the focus away and would make the answer false.
        const bool hadFocus = old->isAncestorOf(QApplication::focusWidget());
        old->hide();
        // Deleted later, not now: the request to close can come from the panel's own callback,
        // whose code is still running at this point.
        old->deleteLater();
        if (hadFocus)
            setFocus(Qt::OtherFocusReason);
    }
    // Tracks and info panels come from their slot.
    std::optional<PlayerPopups::Kind> wanted;
    // The playlist is left out, so opening it empties this value and closes a tracks or info
    // panel.
    if (m_state.popups.open && *m_state.popups.open != PlayerPopups::Kind::playlist)
        wanted = m_state.popups.open;
    // Compared by kind and not by the widget, so a slot that returned null is not asked again on
    // each sync.
    if (wanted != m_panelKind) {
        // The member and the kind change before the old panel hides: hiding
        // moves the focus, which may show a tooltip and run this again (it
        // once left the old panel on screen, scheduled for deletion).
        QWidget* old = std::exchange(m_panel, nullptr);
        m_panelKind = wanted;
        if (old) {
            qApp->removeEventFilter(this);
            // The focus comes back to the screen before the panel hides:
            // hiding a focused panel passes the focus on along the tab chain
            // as if by Tab, and the control bar's next button then kept a
            // focus ring and its tooltip.
            if (old->isAncestorOf(QApplication::focusWidget()) || old->hasFocus())
                setFocus(Qt::OtherFocusReason);
            old->hide();
            old->deleteLater();
        }
        // Tests the members rather than the local value: a nested run during hide() may have
        // changed the kind or built the new panel already, and a second one must not replace it.
        if (m_panelKind && m_panel == nullptr) {
            m_panel = m_slots.panel ? m_slots.panel(*m_panelKind, this) : makePanel(*m_panelKind);
            if (m_panel) {
                drawFromPicture(m_panel);
                // On the application, so presses anywhere in the window are seen. It then runs for
                // the events of the whole application and is therefore installed only while a
                // panel is open.
                qApp->installEventFilter(this);
                m_panel->show();
                m_panel->setFocus(Qt::PopupFocusReason);
            }
        }
    }
}

// Builds the panel for info or tracks and returns it hidden, for syncPanels() to show. The
// playlist kind gives null, as syncPanels() builds that one itself.
QWidget* PlayerScreen::makePanel(PlayerPopups::Kind kind)
{
    switch (kind) {
    case PlayerPopups::Kind::info: {
        auto* info = new SessionInfoPopover(this);
        info->setFocusPolicy(Qt::StrongFocus);
        // Filled before it is shown; later changes come through syncFigures().
        info->setStatus(status());
        return info;
    }
    case PlayerPopups::Kind::tracks: {
        // The cast gives null for an absent picker and for one of another type; the tracks panel
        // then gets no subtitle controller.
        auto* picker = qobject_cast<SubtitleControllerPicker*>(m_models.subtitles);
        // The button's function and the delayed call run later, when the picker may have been
        // destroyed; the guarded pointer is null by then.
        QPointer<PlayerSubtitlePicker> subtitles(m_models.subtitles);
        auto* tracks = new TracksPopover(m_models.player, picker ? picker->controller() : nullptr, m_models.settings,
                                         [this, subtitles] {
                                             // Close first; the picker opens on the next turn, if
                                             // subtitles still run.
                                             setPopup(PlayerPopups::Kind::tracks, false);
                                             // Passing the screen as context drops the call if the
                                             // screen is destroyed before the next turn.
                                             QTimer::singleShot(0, this, [subtitles] {
                                                 if (subtitles && subtitles->isActive())
                                                     subtitles->browse();
                                             });
                                         },
                                         this);
        tracks->setFocusPolicy(Qt::StrongFocus);
        return tracks;
    }
    case PlayerPopups::Kind::playlist:
        break;
    }
    return nullptr;
}

// Rebuilds the card when its description changes, including from or to none, and otherwise only
// passes new figures to it. A card from the slot that is not a BufferingCard gets no updates
// between rebuilds.
void PlayerScreen::syncBuffering()
{
    const auto card = m_state.bufferingCard();
    // The rate is empty without a status as well as for a status that carries no rate.
    const std::optional<std::int64_t> rate = status() ? status()->downloadRate : std::nullopt;
    if (card != m_bufferingShown) {
        m_bufferingShown = card;
        delete m_buffering;
        m_buffering = nullptr;
        if (card) {
            if (m_slots.bufferingCard) {
                m_buffering = m_slots.bufferingCard(*card, this);
            } else {
                auto* view = new BufferingCard(this);
                view->set(rate, card->startup);
                m_buffering = view;
            }
            if (m_buffering)
                m_buffering->show();
        }
    } else if (auto* view = qobject_cast<BufferingCard*>(m_buffering); view != nullptr && card) {
        view->set(rate, card->startup);
    }
}

// Returns a reference, so the case without a model needs an object that outlives the call; the
// static empty one serves for that.
const std::optional<SessionStatus>& PlayerScreen::status() const
{
    static const std::optional<SessionStatus> none;
    return m_models.status ? m_models.status->status() : none;
}

// Creates the built-in chip when the state has content for it, deletes it when it has none, and
// passes content and status on at each sync in between.
void PlayerScreen::syncChip()
{
    if (m_slots.statusChip)
        return;
    const auto content = m_state.chipContent();
    if (content && m_chip == nullptr) {
        auto* chip = new StatusChip(this);
        // Its width moves while its content changes: keep it in its corner.
        connect(chip->changeAnimation(), &QVariantAnimation::valueChanged, this, &PlayerScreen::layoutLayers);
        connect(chip->changeAnimation(), &QVariantAnimation::finished, this, &PlayerScreen::layoutLayers);
        m_chip = chip;
        drawFromPicture(m_chip);
        m_chip->show();
    } else if (!content && m_chip != nullptr) {
        delete m_chip;
        m_chip = nullptr;
        // A deleted chip can no longer be hovered. The flag is cleared and the hold on the chrome
        // worked out again here, without waiting for the next mouse move.
        if (m_state.isHoveringChip) {
            m_state.isHoveringChip = false;
            m_chrome->setKeepsVisible(m_state.keepsChrome());
        }
    }
    if (auto* chip = qobject_cast<StatusChip*>(m_chip); chip != nullptr && content)
        chip->set(*content, status());
    // The title keeps clear of the widest chip the settings can give.
    const double widest = m_state.showsTransferStatistics ? chipMaxWidth(m_state.showsCPULoad) : 0;
    if (widest != m_chipMaxWidth)
        m_chipMaxWidth = widest;
}

// Measures each of the two variants once: a negative entry is one not measured yet, index 1 is the
// width with the processor load and index 0 the one without.
double PlayerScreen::chipMaxWidth(bool showsCPU)
{
    auto& cached = m_chipWidths[showsCPU ? 1 : 0];
    if (cached < 0)
        cached = StatusChip::maximumWidth(showsCPU);
    return cached;
}

// Passes the current figures to widgets that stay in place. The cast picks out the info panel, so
// an open tracks panel or no panel at all is left alone.
void PlayerScreen::syncFigures()
{
    if (m_map)
        m_map->setMap(status() ? status()->downloadMap : std::nullopt);
    if (auto* info = qobject_cast<SessionInfoPopover*>(m_panel))
        info->setStatus(status());
}

// Rebuilds the whole column when the toasts or their contents change, rather than altering single
// ones.
void PlayerScreen::syncToasts()
{
    const auto toasts = m_state.toasts();
    // A new notice of the same kind (another position, another warning) is
    // a new toast.
    const QString key = QStringLiteral("%1|%2").arg(m_models.model->resumeNoticePosition().value_or(-1))
                            .arg(m_models.model->historyWarningMessage().value_or(QString()));
    // Both the kinds and the key must match to keep the column. A resume position of 90000 without
    // a warning gives the key "90000|" and no notice at all gives "-1|", so a move to 95000 builds
    // a new toast although the kind is the same.
    if (toasts == m_toastsShown && key == m_toastKey)
        return;
    m_toastsShown = toasts;
    m_toastKey = key;
    delete m_toasts;
    m_toasts = nullptr;
    if (toasts.empty())
        return;
    m_toasts = new ToastColumn(this);
    m_toasts->setObjectName(QStringLiteral("toasts"));
    auto* column = new QVBoxLayout(m_toasts);
    // Room for the shadows.
    const int blur = PlayerToast::kShadowBlur;
    // The shadow lies lower than its toast by the offset, so the top needs less room and the
    // bottom more. A blur of 12 and an offset of 4 would give 8 above and 16 below. layoutLayers()
    // takes the top margin off the column's position again.
    column->setContentsMargins(blur, blur - PlayerToast::kShadowOffset, blur, blur + PlayerToast::kShadowOffset);
    column->setSpacing(8);
    for (auto toast : toasts)
        if (QWidget* view = m_slots.toast ? m_slots.toast(toast, m_toasts) : makeToast(toast, m_toasts))
            column->addWidget(view, 0, Qt::AlignHCenter);
    // The column itself lets the pointer through between its toasts.
    m_toasts->setAttribute(Qt::WA_TranslucentBackground);
    m_toasts->show();
}

// Makes the built-in toast for one kind. The fallbacks of 0 and an empty text cover a notice that
// has gone from the model since the state was gathered.
QWidget* PlayerScreen::makeToast(PlayerScreenState::Toast toast, QWidget* parent)
{
    PlayerWorkflow* model = m_models.model;
    switch (toast) {
    case PlayerScreenState::Toast::offline:
        return PlayerToast::offline(parent);
    case PlayerScreenState::Toast::historyWarning:
        return PlayerToast::historyWarning(model->historyWarningMessage().value_or(QString()), parent);
    case PlayerScreenState::Toast::resume:
        return PlayerToast::resume(model->resumeNoticePosition().value_or(0), [model] { model->startOver(); }, parent);
    }
    return nullptr;
}

void PlayerScreen::syncOverlay()
{
    const auto overlay = m_state.overlay();
    // Nothing to do when the same overlay is already up, or none is wanted and none shown. If a
    // slot returned null, the widget is missing and the slot is asked again at the next sync.
    if (overlay == m_overlayShown && (overlay == PlayerScreenState::Overlay::none || m_overlay != nullptr))
        return;
    m_overlayShown = overlay;
    delete m_overlay;
    m_overlay = nullptr;
    // The buttons' functions hold bare pointers to the workflow and the settings, so both have to
    // outlive the overlay.
    PlayerWorkflow* model = m_models.model;
    switch (overlay) {
    case PlayerScreenState::Overlay::none:
        return;
    // Relies on overlay() choosing this case only while overlayNotice() has a value; it is read
    // without a test. The failure case relies on session.failure in the same way.
    case PlayerScreenState::Overlay::cacheLimit: {
        SettingsModel* settings = m_models.settings;
        m_overlay = new CacheLimitOverlay(
            *m_state.overlayNotice(), [model] { model->stopPlayback(); },
            [settings] {
                if (settings) {
                    // The section is set ahead of opening the window, so the window can come up
                    // with it in place.
                    settings->setRevealedSection(SettingsModel::Section::cache);
                    settings->openWindow(QStringLiteral("settings"));
                }
            },
            this);
        break;
    }
    case PlayerScreenState::Overlay::failure:
        if (m_slots.failureOverlay) {
            m_overlay = m_slots.failureOverlay(*m_state.session.failure, this);
        } else {
            m_overlay = PlayerOverlay::failure(
                *m_state.session.failure, [model] { model->stopPlayback(); },
                [model] { model->chooseAnotherFile(); }, this);
        }
        break;
    case PlayerScreenState::Overlay::stalled:
        if (m_slots.stalledOverlay) {
            m_overlay = m_slots.stalledOverlay(this);
        } else {
            // Guarded because the overlay can still be up after the recovery model is gone;
            // pressing retry then does nothing.
            QPointer<SessionRecoveryModel> recovery(m_models.recovery);
            m_overlay = PlayerOverlay::stalled([model] { model->stopPlayback(); },
                                               [recovery] {
                                                   if (recovery)
                                                       recovery->retry();
                                               },
                                               this);
        }
        break;
    }
    if (m_overlay)
        m_overlay->show();
}

// Opens or closes the subtitle sheet to match the model. Only a SubtitleControllerPicker has the
// controller the sheet needs, so for another picker no sheet opens. A blocked screen closes an
// open sheet and keeps a new one from opening.
void PlayerScreen::syncPicker()
{
    auto* picker = qobject_cast<SubtitleControllerPicker*>(m_models.subtitles);
    const bool wanted = m_state.isPickerPresented && picker != nullptr && !m_state.isBlocked();
    if (wanted && m_sheet == nullptr) {
        // The sheet belongs to the top-level window and not to this screen, which is why the
        // destructor closes it by hand. open() is modal to the window and returns at once.
        m_sheet = new SubtitlePickerSheet(picker->controller(), window());
        m_sheet->open();
    } else if (!wanted && m_sheet != nullptr) {
        // The controller closed it (a load succeeded, or it was cancelled):
        // no second cancel.
        QDialog* sheet = m_sheet;
        // Cleared before hide(), so a sync that runs from within it finds no sheet to close a
        // second time.
        m_sheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

// Shows the veil while the quit teardown runs and the cleaning card on it once the state asks for
// one. It hides the other layers meanwhile and brings them back if the teardown ends with the
// screen still there.
void PlayerScreen::syncVeil()
{
    const bool cleaning = m_state.isCleaning;
    if (cleaning && m_veil == nullptr) {
        m_veil = new Veil(this);
        m_veil->setObjectName(QStringLiteral("cleanupVeil"));
        m_veil->show();
    } else if (!cleaning && m_veil != nullptr) {
        // The card was made with the veil as its parent and is deleted along with it, so only the
        // pointer is left to clear.
        delete m_veil;
        m_veil = nullptr;
        m_cleaningCard = nullptr;
    }
    if (m_veil) {
        // Without a slot and without a quit model there is nothing to build a card from, and the
        // veil stays bare.
        if (m_state.isCardVisible && m_cleaningCard == nullptr && (m_slots.cleaningCard || m_models.quit)) {
            m_cleaningCard = m_slots.cleaningCard ? m_slots.cleaningCard(m_veil) : new CleaningCard(m_models.quit, m_veil);
            if (m_cleaningCard)
                m_cleaningCard->show();
        } else if (!m_state.isCardVisible && m_cleaningCard != nullptr) {
            delete m_cleaningCard;
            m_cleaningCard = nullptr;
        }
    }
    // Layers 2 to 7 go away while the application quits.
    for (QWidget* layer : {static_cast<QWidget*>(m_playlist), m_chip, m_buffering, m_toasts, m_overlay, m_panel})
        if (layer)
            layer->setVisible(!cleaning);
    if (cleaning) {
        m_topBand->hide();
        m_title->hide();
        m_bottomGradient->hide();
        m_hud->hide();
        // Hiding the widgets does not reach shades painted by the video itself; with isCleaning
        // set this call hands the surface an empty list.
        syncShades();
    } else {
        // m_chromeOpacity is not reset by the teardown, so the chrome returns at the opacity it
        // has reached.
        setChromeOpacity(m_chromeOpacity);
    }
}

// Keeps the screen saver away while playback is wanted and under way. Buffering and seeking count
// as well, so a short stop in the picture does not let it in; a pause or another session state
// releases it.
void PlayerScreen::syncScreenSaver()
{
    const auto& session = m_state.session;
    const bool playing = session.wantsPlay
        && (session.state == SessionState::playing || session.state == SessionState::buffering
            || session.state == SessionState::seeking);
    m_screenSaver->setInhibited(playing);
}

// Updates just the parts that depend on the chrome's visibility. The cursor, the title and the
// bar's enabled state change at once, while the opacity follows in a fade.
void PlayerScreen::chromeVisibilityChanged()
{
    const bool visible = m_chrome->isVisible();
    m_window->applyCursor(visible);
    m_title->setChromeVisible(visible);
    // The bar stops taking input right away, although it can still be seen until the fade ends.
    m_hud->setEnabled(!m_state.isBlocked() && visible);
    fadeChrome(visible ? 1.0 : 0.0);
    // Written by hand since gather() does not run here, and ahead of syncChip(), which works from
    // m_state.
    m_state.isChromeVisible = visible;
    syncChip();
    layoutLayers();
}

// Starts from the present opacity, so a fade turned round halfway goes on from there without a
// jump: caught at 0.4 on the way out, it runs from 0.4 to 1 over the full duration.
void PlayerScreen::fadeChrome(double target)
{
    m_fade->stop();
    // While the screen is hidden there is nothing to animate, so the target is set directly.
    if (!isVisible()) {
        setChromeOpacity(target);
        return;
    }
    m_fade->setStartValue(m_chromeOpacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

// Brings a running chip change and a running chrome fade to their end at once. The chip is laid
// out again because its width may have changed with that.
void PlayerScreen::finishFades()
{
    if (auto* chip = qobject_cast<StatusChip*>(m_chip)) {
        chip->finishChange();
        layoutLayers();
    }
    if (m_fade->state() == QAbstractAnimation::Running) {
        // stop() leaves the animation at the value it had reached, so the end value is read and
        // applied by hand.
        const double target = m_fade->endValue().toDouble();
        m_fade->stop();
        setChromeOpacity(target);
    }
}

void PlayerScreen::setChromeOpacity(double opacity)
{
    m_chromeOpacity = opacity;
    const bool shown = opacity > 0 && !m_state.isCleaning;
    const double hud = opacity * (m_state.isBlocked() ? 0.45 : 1.0);
    for (QWidget* w : {m_topBand, static_cast<QWidget*>(m_title), m_bottomGradient, static_cast<QWidget*>(m_hud)}) {
        // A layer at opacity 0 is hidden: it would still take clicks. The
        // bands are layers only where the video layer cannot shade.
        const bool band = w == m_topBand || w == m_bottomGradient;
        w->setVisible(shown && !(band && m_surface != nullptr));
        setOpacity(w, w == m_hud ? hud : opacity);
    }
    syncShades();
    if (m_playlist) {
        m_playlist->setVisible(shown);
        setOpacity(m_playlist, opacity);
    }
}

// The centred rectangle the picture fills at its own aspect ratio. A 1920 by 1080 picture in an
// area of 1000 by 800 becomes 1000 by 562 at x 0, y 119. An empty picture size gives the whole
// area.
QRect PlayerScreen::pictureRect(QSize area, QSize picture)
{
    if (picture.isEmpty())
        return QRect(QPoint(), area);
    QSize fitted = picture;
    fitted.scale(area, Qt::KeepAspectRatio);
    return QRect((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2, fitted.width(),
                 fitted.height());
}

// How far the picture reaches below the line `gap` above the bar, as a share of the picture's
// height. A picture from 119 to 681 with the bar at 640 and a gap of 10 overlaps by 51 of 562,
// about 0.09; one that ends above the line gives 0.
double PlayerScreen::subtitleLift(const QRect& picture, int barTop, int gap)
{
    if (picture.height() <= 0)
        return 0;
    const int over = picture.top() + picture.height() - (barTop - gap);
    return over > 0 ? double(over) / picture.height() : 0;
}

void PlayerScreen::syncSubtitleLift()
{
    double lift = 0;
    // Follows the chrome's visibility and not its opacity, so the lift changes in one step and
    // does not move along with the fade.
    if (m_chrome->isVisible() && !m_state.isCleaning) {
        const QRect picture = pictureRect(size(), m_models.player->videoSize());
        // The bar's top is worked out with the same numbers as in layoutLayers(); a change of the
        // 20 px margin has to be made in both.
        lift = subtitleLift(picture, height() - 20 - m_hud->sizeHint().height());
    }
    m_models.player->setSubtitleLift(lift);
}

void PlayerScreen::syncShades()
{
    if (m_surface == nullptr)
        return;
    // The surface is given the full list each time, so an empty one takes earlier shades away.
    std::vector<VideoShade> shades;
    if (m_chromeOpacity > 0 && !m_state.isCleaning) {
        VideoShade title = kTitleBand;
        title.topAlpha *= m_chromeOpacity;
        title.bottomAlpha *= m_chromeOpacity;
        shades.push_back(title);
        // In a window 800 high this band starts at 620; halfway through a fade its darkest row has
        // an alpha of 0.25.
        shades.push_back({height() - kControlBandHeight, kControlBandHeight, 0, kControlBandAlpha * m_chromeOpacity});
    }
    m_surface->setShades(std::move(shades));
}

// Places the layers that exist from the window's present size and then stacks them. It runs after
// each sync, on a resize, when a layer's size hint changes and during the chip's animation, so it
// must not create or delete layers.
void PlayerScreen::layoutLayers()
{
    const int w = width();
    const int h = height();
    m_video->setGeometry(rect());
    m_topBand->setGeometry(0, kTitleBand.top, w, kTitleBand.height);
    m_title->setInsets(PlayerTitleLayout::insets(m_chipMaxWidth, w));
    m_title->place(w);
    m_bottomGradient->setGeometry(0, h - kControlBandHeight, w, kControlBandHeight);
    // At most 720 wide with 20 px free on each side: a window of 600 gives 560, one of 1000 gives
    // 720 at x 140. The inner maximum keeps the width from going negative in a window narrower
    // than 40.
    const int hudWidth = std::min(720, std::max(0, w - 40));
    const int hudHeight = m_hud->sizeHint().height();
    m_hud->setGeometry((w - hudWidth) / 2, h - 20 - hudHeight, hudWidth, hudHeight);
    if (m_chip) {
        // Centred in the top 52 px and 16 px from the right edge; a chip 28 high gets y 12.
        const QSize chip = layerSize(m_chip);
        m_chip->setGeometry(w - 16 - chip.width(), (52 - chip.height()) / 2, chip.width(), chip.height());
    }
    // Runs from 64 px below the top to 142 px above the bottom, 594 high in a window of 800. In a
    // window lower than 206 the height stays at 0.
    if (m_playlist)
        m_playlist->setGeometry(w - 16 - PlaylistPanel::kWidth, 64, PlaylistPanel::kWidth, std::max(0, h - 64 - 142));
    if (m_panel) {
        // Above its button, centred on it where the window allows.
        const QSize panel = layerSize(m_panel);
        // These two values hold if the control bar has no such button: the panel then sits at the
        // right edge.
        int x = w - 16 - panel.width();
        int bottom = h - 142;
        const QString name = m_panelKind == PlayerPopups::Kind::info ? QStringLiteral("info") : QStringLiteral("tracks");
        if (QWidget* button = m_hud->button(name)) {
            const QRect anchor(button->mapTo(this, QPoint()), button->size());
            x = anchor.center().x() - panel.width() / 2;
            bottom = m_hud->geometry().top() - 8;
        }
        // Keeps 8 px to either side. The inner maximum is needed because std::clamp requires its
        // upper bound not to lie below the lower one: a panel of 320 in a window of 300 would give
        // -28, and x becomes 8.
        x = std::clamp(x, 8, std::max(8, w - 8 - panel.width()));
        // A panel taller than the room above the bar starts at the top edge and reaches down over
        // the bar rather than out of the window.
        m_panel->setGeometry(x, std::max(0, bottom - panel.height()), panel.width(), panel.height());
    }
    if (m_buffering) {
        const QSize card = layerSize(m_buffering);
        m_buffering->setGeometry((w - card.width()) / 2, (h - card.height()) / 2, card.width(), card.height());
    }
    if (m_toasts) {
        const QSize toasts = layerSize(m_toasts);
        int x = (w - toasts.width()) / 2;
        if (m_playlist) {
            // Centred, unless that covers the open playlist's header: then
            // as far left as keeps clear of it, where the window allows.
            const int clear = m_playlist->x() - 12 + PlayerToast::kShadowBlur;
            // The column's right margin of kShadowBlur holds only shadow, which is why the limit
            // adds it back; 12 px remain between a toast and the playlist.
            if (x + toasts.width() > clear)
                x = std::max(0, clear - toasts.width());
        }
        // The first toast is to begin at y 66; the column starts higher by its own top margin.
        m_toasts->setGeometry(x, 66 - (PlayerToast::kShadowBlur - PlayerToast::kShadowOffset), toasts.width(),
                              toasts.height());
    }
    if (m_overlay)
        m_overlay->setGeometry(rect());
    if (m_veil) {
        m_veil->setGeometry(rect());
        if (m_cleaningCard) {
            const QSize card = layerSize(m_cleaningCard);
            m_cleaningCard->setGeometry((w - card.width()) / 2, (h - card.height()) / 2, card.width(), card.height());
        }
    }
    // Both depend on the window's height and live outside the widgets placed here, so each new
    // layout sets them again.
    syncSubtitleLift();
    syncShades();
    // Back to front, in the layers' order; the control bar's tooltip belongs
    // to the chrome, over the bar.
    m_video->lower();
    // Each raise() puts a layer above those before it, so the last one, the veil, ends on top. A
    // newly created child starts above its siblings, so the order has to be restored after each
    // sync.
    for (QWidget* layer : {m_topBand, static_cast<QWidget*>(m_title), m_bottomGradient, static_cast<QWidget*>(m_hud),
                           m_tooltips->view(), m_chip, static_cast<QWidget*>(m_playlist), m_panel, m_buffering, m_toasts, m_overlay, m_veil})
        if (layer)
            layer->raise();
}

void PlayerScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

bool PlayerScreen::event(QEvent* event)
{
    // A layer's size hint changed (a panel's rows came in): place them again.
    if (event->type() == QEvent::LayoutRequest)
        layoutLayers();
    return QWidget::event(event);
}

// The window is looked up on each show, since it or its native handle may be another one by then.
// The chrome's start and the first focus happen once.
void PlayerScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    attachWindow();
    if (!m_started) {
        m_started = true;
        m_chrome->start();
        // applyReactions() tells the chrome only about changes from here on, so the present answer
        // is given once at the start.
        m_chrome->setKeepsVisible(m_state.keepsChrome());
        if (m_state.keepsChrome())
            m_chrome->setIsVisible(true);
        setFocus(Qt::OtherFocusReason);
    }
}

// Moves the event filter from the former window handle to the present one. The handle is watched,
// rather than this widget, because mouse moves over child widgets arrive there first, with or
// without mouse tracking.
void PlayerScreen::attachWindow()
{
    m_window->attach(window());
    QWindow* handle = window()->windowHandle();
    if (handle != m_watchedHandle) {
        if (m_watchedHandle)
            m_watchedHandle->removeEventFilter(this);
        m_watchedHandle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

// Serves two installations: on the application for presses while a panel is open, and on the
// window handle for hover. It passes each event on, so a press that closes the panel still reaches
// the widget under it.
bool PlayerScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The application filter also sees events of objects that are not widgets; isWidgetType()
    // keeps them out and makes the cast below valid.
    if (event->type() == QEvent::MouseButtonPress && m_panel != nullptr && m_panelKind && watched->isWidgetType()) {
        // A press outside the open panel closes it; its own button toggles
        // it. Judged by what lies under the pointer, since a press the panel
        // does not take travels on to its parents.
        auto* target = static_cast<QWidget*>(watched);
        const QPoint at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        // Presses in other windows, such as a dialog, leave the panel open.
        if ((target == this || isAncestorOf(target)) && rect().contains(at)) {
            const QString name =
                *m_panelKind == PlayerPopups::Kind::info ? QStringLiteral("info") : QStringLiteral("tracks");
            QWidget* button = m_hud->button(name);
            // Null where no child lies under the pointer, which counts as outside both the panel
            // and the button.
            QWidget* hit = childAt(at);
            const auto within = [hit](QWidget* area) {
                return area != nullptr && hit != nullptr && (area == hit || area->isAncestorOf(hit));
            };
            // If the press on the panel's own button closed the panel, the click that follows
            // would find it closed and open it again.
            if (!within(m_panel) && !within(button))
                setPopup(*m_panelKind, false);
        }
    }
    const bool move = event->type() == QEvent::MouseMove;
    if (watched == m_watchedHandle && (move || event->type() == QEvent::Leave)) {
        // Hover over the bar or the chip keeps the chrome; leaving the
        // window ends both.
        const PlayerScreenState before = m_state;
        // Both flags start at false and only a move sets them again, so a leave event needs no
        // branch of its own.
        m_state.isHoveringHUD = false;
        m_state.isHoveringChip = false;
        if (move) {
            m_chrome->recordActivity();
            const QPoint at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            // A hidden widget keeps its geometry, so visibility is tested as well; otherwise a bar
            // that has faded out would still count as hovered.
            m_state.isHoveringHUD = m_hud->isVisible() && m_hud->geometry().contains(at);
            m_state.isHoveringChip = m_chip != nullptr && m_chip->isVisible() && m_chip->geometry().contains(at);
        }
        // A move that leaves the state as it was ends here, which spares a full sync for each step
        // of the pointer.
        if (!(before == m_state)) {
            applyReactions(before);
            syncLayers();
        }
    }
    return QWidget::eventFilter(watched, event);
}
