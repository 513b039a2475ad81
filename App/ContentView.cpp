/*
 * Lays out a small player window and keeps it in step with two models. Player signals lead to
 * refresh(), which rereads the whole state; notice changes lead to refreshNotice(), which blocks
 * the control bar and rebuilds the overlay. User actions go the other way, from the buttons to the
 * player, and only while no notice is present. The first show starts at most one harness through
 * the starters given to the constructor.
 */
#include "App/ContentView.h"

#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/PlayerWindow/CacheLimitOverlay.h"
#include "App/Settings/SettingsModel.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/VLCVideoView.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// One line of secondary text, elided in the middle to the width it gets.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Without this the label would ask for the width of its full text, though it can elide down to
    // about 40 pixels.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Only the painted text is shortened; text() keeps the full string, so statusText()
        // returns the whole name whatever the width.
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        painter.drawText(contentsRect(), int(alignment()), shown);
    }
};

QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback, const QWidget* widget)
{
    // The style's standard icon stands in when the icon theme has no entry of that name.
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback, nullptr, widget));
}

void useSecondaryText(QLabel* label)
{
    QPalette palette = label->palette();
    QColor secondary = palette.color(QPalette::WindowText);
    // Sets the alpha outright instead of scaling it, so a second call on the same label does not
    // fade it further.
    secondary.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
}

} // namespace

ContentView::ContentView(PlayerAdapter& player, CacheLimitModel& cacheLimit, SettingsModel& settings,
                         HarnessStarters starters, QWidget* parent)
    : QWidget(parent)
    , m_player(player)
    , m_cacheLimit(cacheLimit)
    , m_settings(settings)
    , m_starters(std::move(starters))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setMinimumSize(640, 400);

    m_video = new VLCVideoView(&m_player, this);
    m_video->setAccessibleName(tr("Video"));
    m_video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    m_controlBar = new QWidget(this);
    m_open = new QPushButton(tr("Open Video…"), m_controlBar);
    m_open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(m_open, &QPushButton::clicked, this, &ContentView::openVideo);
    m_playPause = new QPushButton(m_controlBar);
    m_playPause->setShortcut(QKeySequence(Qt::Key_Space));
    // Clicking the button leaves the keyboard focus where it was; Space still reaches it as a
    // shortcut.
    m_playPause->setFocusPolicy(Qt::NoFocus);
    connect(m_playPause, &QPushButton::clicked, this, &ContentView::togglePlayPause);
    m_time = new QLabel(m_controlBar);
    m_time->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_status = new MiddleElidedLabel(m_controlBar);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored makes the layout disregard the label's width hint, so a long file name cannot push
    // the window wider.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    useSecondaryText(m_time);
    useSecondaryText(m_status);

    auto* bar = new QHBoxLayout(m_controlBar);
    bar->setContentsMargins(24, 12, 24, 12);
    bar->setSpacing(12);
    bar->addWidget(m_open);
    bar->addWidget(m_playPause);
    bar->addWidget(m_time);
    bar->addWidget(m_status, 1); // right-aligned: the space before it is the flexible gap

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_video, 1);
    column->addWidget(divider);
    column->addWidget(m_controlBar);

    // The list compiles only while these four signals share one signature; a signal with other
    // parameters needs its own connect.
    for (auto signal : {&PlayerAdapter::isPlayingChanged, &PlayerAdapter::currentURLChanged,
                        &PlayerAdapter::timeMillisecondsChanged, &PlayerAdapter::durationMillisecondsChanged})
        connect(&m_player, signal, this, &ContentView::refresh);
    connect(&m_cacheLimit, &CacheLimitModel::noticeChanged, this, &ContentView::refreshNotice);
    // The signals report later changes only, so the state present at construction is read once by
    // hand.
    refresh();
    refreshNotice();
}

ContentView::~ContentView() = default;

QStringList ContentView::playableFilters()
{
    // Order matters: chooseFile() preselects the last entry, the one covering the widest set of
    // extensions.
    return {tr("Matroska video (*.mkv)"), tr("MPEG-4 movie (*.mp4 *.m4v)"), tr("QuickTime movie (*.mov)"),
            tr("Movie (*.mkv *.mp4 *.m4v *.mov *.avi *.webm *.mpg *.mpeg *.ts *.m2ts *.wmv *.flv *.ogv *.3gp)")};
}

QString ContentView::chooseFile(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(playableFilters());
    dialog.selectNameFilter(playableFilters().constLast());
    // Cancelling gives an empty path, which openVideo() takes as nothing chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString ContentView::durationText(std::int64_t milliseconds, const QLocale& locale)
{
    // Negative times count as zero, so an unknown position or length reads 00:00.
    if (milliseconds < 0)
        milliseconds = 0;
    std::int64_t seconds = milliseconds / 1000;
    const std::int64_t rest = milliseconds % 1000;
    // An exact half goes to the even second: 1500 ms has 1 whole second, which is odd, and becomes
    // 2, while 2500 ms stays at 2. Rounding comes before the split into minutes, so 59600 ms gives
    // 01:00 and never 00:60.
    if (rest > 500 || (rest == 500 && seconds % 2 == 1))
        ++seconds;
    QLocale plain = locale;
    // Grouping is turned off so that 1000 minutes or more show no thousands separator.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString zero = plain.zeroDigit();
    QString minutes = plain.toString(static_cast<qlonglong>(seconds / 60));
    QString secs = plain.toString(static_cast<qlonglong>(seconds % 60));
    // Widths are measured in units of the locale's zero, since some digits take two UTF-16 units.
    // For 5 seconds in ASCII digits, "0" and "5" become "00" and "05".
    while (minutes.size() < 2 * zero.size())
        minutes.prepend(zero);
    // One step is enough here, as a remainder below 60 has at least one digit and at most two.
    if (secs.size() < 2 * zero.size())
        secs.prepend(zero);
    return minutes + QLatin1Char(':') + secs;
}

QString ContentView::timeText() const { return m_time->text(); }
QString ContentView::statusText() const { return m_status->text(); }

void ContentView::refresh()
{
    const bool playing = m_player.isPlaying();
    m_playPause->setIcon(playing ? themeIcon("media-playback-pause", QStyle::SP_MediaPause, this)
                                 : themeIcon("media-playback-start", QStyle::SP_MediaPlay, this));
    m_playPause->setAccessibleName(playing ? tr("Pause") : tr("Play"));
    m_playPause->setToolTip(m_playPause->accessibleName());
    // With nothing loaded there is nothing to play; togglePlayPause() holds to the same rule.
    m_playPause->setEnabled(!m_player.currentURL().isEmpty());
    const QLocale locale;
    m_time->setText(durationText(m_player.timeMilliseconds(), locale) + QStringLiteral(" / ") +
                    durationText(m_player.durationMilliseconds(), locale));
    const QUrl url = m_player.currentURL();
    // Only the last path component is shown, so /films/a.mkv appears as a.mkv.
    const QString name = url.isEmpty() ? QString() : QFileInfo(url.path()).fileName();
    m_status->setText(url.isEmpty() ? tr("Choose a local MP4 or MKV file to test playback.") : name);
    m_status->update();
}

void ContentView::refreshNotice()
{
    const auto& notice = m_cacheLimit.notice();
    // Disabling the bar also disables its buttons, and their shortcuts with them.
    m_controlBar->setEnabled(!notice.has_value());
    auto* effect = new QGraphicsOpacityEffect(m_controlBar);
    effect->setOpacity(notice ? 0.45 : 1.0);
    m_controlBar->setGraphicsEffect(effect); // replaces (and deletes) the previous one
    // The overlay is built for one notice, so each change starts from none. m_overlay is a
    // QPointer and reads null after the delete, which resizeEvent() relies on.
    delete m_overlay;
    if (!notice)
        return;
    // Both callbacks capture this; the overlay is a child of the window and cannot outlive it.
    auto stop = [this] {
        m_player.stop();
        m_cacheLimit.setNotice(std::nullopt);
    };
    auto openSettings = [this] {
        // The section is chosen before the window is requested, so it is already set when the
        // request goes out.
        m_settings.setRevealedSection(SettingsModel::Section::cache);
        m_settings.openWindow(QStringLiteral("settings"));
    };
    m_overlay = new CacheLimitOverlay(*notice, stop, openSettings, this);
    m_overlay->setGeometry(rect());
    m_overlay->show();
    // Raised above its siblings so that it covers the video and the control bar.
    m_overlay->raise();
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so it has to be resized by hand.
    if (m_overlay)
        m_overlay->setGeometry(rect());
}

void ContentView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    const auto type = event->type();
    // Change events can arrive while the constructor is still running. m_status is the last
    // created of the widgets refresh() touches, so once it is set the others exist too.
    if (m_status && (type == QEvent::LocaleChange || type == QEvent::LanguageChange || type == QEvent::PaletteChange))
        refresh();
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window can be shown many times, and the stored runner keeps a harness from starting twice.
    // The gate takes precedence: once it has a runner, the feasibility starter is never called.
    if (m_starters.gate && !m_gateRunner) {
        m_gateRunner = m_starters.gate();
        return;
    }
    if (m_starters.feasibility && !m_runner && !m_gateRunner)
        m_runner = m_starters.feasibility();
}

void ContentView::openVideo()
{
    // Checked before the importer runs, so no file dialog opens while a notice is present.
    if (m_cacheLimit.notice())
        return;
    const QString path = m_importer ? m_importer(this) : QString();
    if (path.isEmpty())
        return;
    m_player.load(QUrl::fromLocalFile(path));
}

void ContentView::togglePlayPause()
{
    if (m_cacheLimit.notice() || m_player.currentURL().isEmpty())
        return;
    m_player.togglePlayPause();
}
