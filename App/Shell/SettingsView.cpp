/*
 * Builds the settings page as one scrolling column of titled sections and keeps its controls in
 * step with the settings model. A user's choice goes from a control to the model's setter; the
 * model's change signals come back to the `refresh` methods, which set the language, player and
 * cache controls again. The opening port, which may be null, adds whether something plays and
 * which cache budget is in use, for the relaunch and cache notes. A reveal request is taken from
 * the model once, scrolls to its section and may start a timed highlight.
 */
#include "App/Shell/SettingsView.h"

#include "App/Player/SubtitleSizePicker.h"
#include "App/Settings/Appearance.h"
#include "App/Shell/AppearancePicker.h"
#include "App/Shell/OpeningPort.h"
#include "App/Shell/PlaybackHistorySection.h"
#include "App/Shell/SegmentedControl.h"
#include "App/Updates/UpdatesSection.h"
#include "Core/Updates/UpdateController.h"
#include "Core/Updates/UpdateSettingsText.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Smaller, dimmer text for subtitles and footnotes. The size is only scaled when the font has one
// in points; a font set in pixels reports -1.
QLabel* secondary(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A title with an optional second line on the left, the control on the right.
QWidget* labeledRow(const QString& title, QLabel* subtitle, QWidget* control, QWidget* parent)
{
    // Whatever parent `subtitle` and `control` came with, the layouts make them children of this
    // row.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(new QLabel(title, row));
    if (subtitle)
        text->addWidget(subtitle);
    // The text takes all spare width, which pushes the control to the right edge.
    layout->addLayout(text, 1);
    if (control)
        layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// The relaunch notice's row, on a faint wash of the accent colour.
class NoticeRow final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Replaces the frame's own drawing altogether. The accent is read from the palette at each
    // paint, so a theme change needs no further handling; at 8% opacity the page behind still
    // shows through.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor wash = palette().color(QPalette::Highlight);
        wash.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

} // namespace

// The sections are built first, because the `refresh` methods write to widgets that the `build`
// methods create. The connections follow, and the three refreshes at the end give the controls
// their first values.
SettingsView::SettingsView(SettingsModel& settings, OpeningPort* opening, UpdateController& updates,
                           Async::Clock& clock, PlaybackHistoryRecorder* history, QWidget* parent)
    : QScrollArea(parent)
    , m_settings(settings)
    , m_opening(opening)
    , m_clock(clock)
{
    setWindowTitle(tr("Settings"));
    setFixedSize(kSize);
    // The form takes the width of the viewport, so the long footnotes wrap instead of needing the
    // horizontal bar, which is switched off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* form = new QWidget(this);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(14);

    column->addWidget(section(tr("General"), buildGeneral()));
    // Asked once, while the page is built; the section isn't added later if the answer changes.
    if (updates.isSectionVisible()) {
        m_updates = new UpdatesSection(updates, this);
        column->addWidget(section(tr("Updates"), m_updates, UpdateSettingsText::footnote()));
    }
    column->addWidget(section(
        tr("Appearance"), buildAppearance(),
        tr("Auto follows the Light or Dark setting in your desktop's settings. The video player always uses dark controls.")));
    column->addWidget(section(
        tr("Player"), buildPlayer(),
        tr("Buffering and the download map in the player controls are always shown. Session info keeps the full statistics.")));
    column->addWidget(section(
        tr("Sharing"), buildSharing(),
        tr("Default 1 MB/s. Changes apply immediately to the current session. Uploading always stops when playback ends or "
           "the window closes. With pausing on, data already queued and protocol messages may still be sent while paused; "
           "downloading continues.")));
    // Kept in a member because a reveal request scrolls to its position.
    m_cacheSection = section(tr("Cache"), buildCache(),
                             tr("Movies are never saved in full: only a sliding window of downloaded pieces is kept on "
                                "disk. It’s deleted when you stop, close the window or the movie ends."));
    column->addWidget(m_cacheSection);
    if (history) {
        // The callback may run after this window has closed, as the clearing task keeps its own
        // copy. It therefore captures a guarded pointer to the port and not the view.
        QPointer<OpeningPort> opening = m_opening;
        // The lambda is no coroutine itself: it only hands on a task made elsewhere, so its
        // capture isn't needed once it has returned. A port that is null or gone yields a task
        // that ends at once.
        m_history = new PlaybackHistorySection(*history, [opening]() -> QCoro::Task<void> {
            return opening ? opening->refreshFileStatuses() : OpeningPort::nothing();
        });
        m_historyBox = section(tr("Playback History"), m_history,
                               tr("Clear List empties Recently Played but keeps watched markers and resume positions. "
                                  "Clear History removes both. Neither interrupts current playback or touches other "
                                  "files."));
        column->addWidget(m_historyBox);
        connect(this, &SettingsView::recentlyPlayedHighlightChanged, m_history,
                &PlaybackHistorySection::setHighlighted);
    }
    column->addStretch();
    setWidget(form);

    connect(&m_settings, &SettingsModel::appLanguageChanged, this, &SettingsView::refreshLanguage);
    connect(&m_settings, &SettingsModel::showsTransferStatisticsChanged, this, &SettingsView::refreshPlayer);
    connect(&m_settings, &SettingsModel::showsCPULoadChanged, this, &SettingsView::refreshPlayer);
    connect(&m_settings, &SettingsModel::cacheBudgetChanged, this, &SettingsView::refreshCache);
    // Queued, so the scrolling and focus change happen from the event loop and not inside the
    // model's setter.
    connect(&m_settings, &SettingsModel::revealedSectionChanged, this, &SettingsView::revealRequested,
            Qt::QueuedConnection);
    if (m_opening) {
        // The relaunch notice depends on whether something plays, and the cache note on the
        // running session's budget, so both are refreshed with the phase.
        connect(m_opening, &OpeningPort::phaseChanged, this, &SettingsView::refreshLanguage);
        connect(m_opening, &OpeningPort::phaseChanged, this, &SettingsView::refreshCache);
        connect(m_opening, &OpeningPort::activeCacheBudgetChanged, this, &SettingsView::refreshCache);
    }
    // Set before the first `refreshLanguage`, so a notice that already applies when the window
    // opens is shown but not announced as new.
    m_lastNotice = m_settings.relaunchNotice(m_opening && m_opening->isPlaying());
    refreshLanguage();
    refreshPlayer();
    refreshCache();
    // A request made before the window opened is answered now.
    QMetaObject::invokeMethod(this, &SettingsView::revealRequested, Qt::QueuedConnection);
}

// Wraps `body` in a framed box under a bold title and takes it over as a child. An empty footnote
// adds no label. The title is also the box's accessible name, and `m_sections` lists the boxes in
// the order they were made.
QWidget* SettingsView::section(const QString& header, QWidget* body, const QString& footnote)
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel(header, box);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* frame = new QFrame(box);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->addWidget(body);
    layout->addWidget(frame);
    if (!footnote.isEmpty())
        layout->addWidget(secondary(footnote, box));
    box->setAccessibleName(header);
    m_sections.append(box);
    return box;
}

QWidget* SettingsView::buildGeneral()
{
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);

    m_language = new QComboBox(body);
    m_language->setFixedWidth(200);
    m_language->setAccessibleName(tr("Language"));
    const QList<AppLanguage> available = m_settings.languages().available();
    // Each item carries its language as an int, so choosing and finding a language go by value and
    // don't depend on the order of the list.
    for (AppLanguage language : available)
        m_language->addItem(m_settings.languages().title(language), QVariant::fromValue(int(language)));
    // `activated` comes only from the user. When `refreshLanguage` sets the index, nothing is
    // written back to the model.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_settings.setAppLanguage(AppLanguage(m_language->itemData(index).toInt()));
    });
    m_languageSubtitle = secondary(QString(), body);
    layout->addWidget(labeledRow(tr("Language"), m_languageSubtitle, m_language, body));

    m_noticeRow = new NoticeRow(body);
    m_noticeRow->setObjectName(QStringLiteral("relaunchNotice"));
    auto* notice = new QHBoxLayout(m_noticeRow);
    notice->setContentsMargins(10, 8, 10, 8);
    notice->setSpacing(10);
    auto* icon = new QLabel(m_noticeRow);
    icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(16, 16));
    notice->addWidget(icon);
    m_notice = new QLabel(m_noticeRow);
    m_notice->setWordWrap(true);
    notice->addWidget(m_notice, 1);
    m_relaunch = new QPushButton(tr("Relaunch Now"), m_noticeRow);
    // The model's handler may be unset; the button then does nothing.
    connect(m_relaunch, &QPushButton::clicked, this, [this] {
        if (m_settings.onRelaunch)
            m_settings.onRelaunch();
    });
    notice->addWidget(m_relaunch);
    layout->addWidget(m_noticeRow);
    return body;
}

// The picker is tied to the model both ways: a choice is stored, and a change made anywhere else
// moves the picker.
QWidget* SettingsView::buildAppearance()
{
    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new QLabel(tr("Window appearance"), body));
    row->addStretch();
    auto* picker = new AppearancePicker(m_settings.appearance(), body);
    picker->setAccessibleName(tr("Window appearance"));
    connect(picker, &AppearancePicker::chosen, this,
            [this](AppearancePreference preference) { m_settings.setAppearance(preference); });
    // The picker is the connection's context, so the connection ends with it and the captured
    // pointer can't be used afterwards.
    connect(&m_settings, &SettingsModel::appearanceChanged, picker,
            [this, picker] { picker->setCurrent(m_settings.appearance()); });
    m_appearance = picker->buttons();
    row->addWidget(picker);
    return body;
}

QWidget* SettingsView::buildPlayer()
{
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);

    m_statistics = new QCheckBox(tr("Show transfer statistics"), body);
    // Unlike `activated`, `toggled` also fires when `refreshPlayer` changes the box. The setter
    // then gets the value just read from the model, so nothing new is stored.
    connect(m_statistics, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowsTransferStatistics(on); });
    layout->addWidget(m_statistics);
    layout->addWidget(secondary(tr("Download and upload speed, peers and cache use in the player title bar"), body));

    auto* cpu = new QWidget(body);
    auto* cpuLayout = new QVBoxLayout(cpu);
    // The indent marks the CPU option as dependent on the statistics box above; `refreshPlayer`
    // disables it while that is off.
    cpuLayout->setContentsMargins(20, 0, 0, 0);
    m_cpu = new QCheckBox(tr("Show CPU load"), cpu);
    connect(m_cpu, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowsCPULoad(on); });
    cpuLayout->addWidget(m_cpu);
    m_cpuSubtitle = secondary(QString(), cpu);
    cpuLayout->addWidget(m_cpuSubtitle);
    layout->addWidget(cpu);

    // The sample control: "Aa" at each size beside its name.
    m_subtitleSize = new SubtitleSizePicker(&m_settings, SubtitleSizePicker::Style::samples, body);
    layout->addWidget(labeledRow(tr("Subtitle size"),
                                 secondary(tr("Large is easier to read from a distance or with low vision"), body),
                                 m_subtitleSize, body));
    return body;
}

// The items are added in the order of `allUploadRateLimits`, so an item's index is also the index
// into that array. Keep the two in step when changing either.
QWidget* SettingsView::buildSharing()
{
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_upload = new QComboBox(body);
    m_upload->setAccessibleName(tr("Upload speed limit"));
    for (UploadRateLimit limit : allUploadRateLimits)
        m_upload->addItem(label(limit), QVariant::fromValue(qint64(rawValue(limit))));
    // Selects the stored limit. Without a match the box stays on its first item, which Qt selects
    // when items are added to an empty box.
    for (size_t i = 0; i < allUploadRateLimits.size(); ++i) {
        if (allUploadRateLimits[i] == m_settings.uploadRateLimit())
            m_upload->setCurrentIndex(int(i));
    }
    connect(m_upload, &QComboBox::activated, this,
            [this](int index) { m_settings.setUploadRateLimit(allUploadRateLimits[size_t(index)]); });
    layout->addWidget(labeledRow(tr("Upload speed limit"),
                                 secondary(tr("How fast other peers can download pieces from you during playback"), body),
                                 m_upload, body));
    m_pause = new QCheckBox(tr("Pause uploads while playback is paused"), body);
    // Set before the connection below, so showing the stored value doesn't call the setter.
    m_pause->setChecked(m_settings.pausesUploadsWhilePaused());
    connect(m_pause, &QCheckBox::toggled, this, [this](bool on) { m_settings.setPausesUploadsWhilePaused(on); });
    layout->addWidget(m_pause);
    layout->addWidget(secondary(tr("Sharing pauses with the movie and resumes when playback does"), body));
    return body;
}

// Segment i stands for `allCacheBudgets[i]`, both here and in `refreshCache`. The control starts
// with no segment chosen; the constructor's call to `refreshCache` picks the first one.
QWidget* SettingsView::buildCache()
{
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    QStringList budgets;
    for (CacheBudget budget : allCacheBudgets)
        budgets.append(label(budget));
    m_cache = new SegmentedControl(budgets, body);
    m_cache->setAccessibleName(tr("Temporary cache size"));
    connect(m_cache, &SegmentedControl::activated, this,
            [this](int index) { m_settings.setCacheBudget(allCacheBudgets[size_t(index)]); });
    layout->addWidget(labeledRow(tr("Temporary cache size"), nullptr, m_cache, body));
    m_cacheNote = new QLabel(body);
    m_cacheNote->setWordWrap(true);
    m_cacheNote->setStyleSheet(QStringLiteral("color: #ff9500;"));
    layout->addWidget(m_cacheNote);
    return body;
}

void SettingsView::refreshLanguage()
{
    const AppLanguage language = m_settings.appLanguage();
    const int index = m_language->findData(QVariant::fromValue(int(language)));
    // `findData` gives -1 for a language that isn't offered; the box then keeps its selection
    // instead of being emptied.
    if (index >= 0)
        m_language->setCurrentIndex(index);
    m_languageSubtitle->setText(m_settings.languages().needsRelaunch(language) ? tr("Applies after Kestrin relaunches")
                                                                              : tr("System Language follows Linux"));
    // The model words the notice according to whether something plays, or returns nothing, which
    // hides the row.
    const std::optional<QString> notice = m_settings.relaunchNotice(m_opening && m_opening->isPlaying());
    m_noticeRow->setVisible(notice.has_value());
    m_notice->setText(notice.value_or(QString()));
    // Announces only a text that is new, since this method also runs on each phase change. The
    // same notice twice is announced once; a notice that went away and came back is announced
    // again. The label has its text by now, so a screen reader finds the new words.
    if (notice && notice != m_lastNotice) {
        // Qt 6.4 has no announcement event; an alert carries the text.
        QAccessibleEvent alert(m_notice, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    m_lastNotice = notice;
}

// Turning statistics off only disables the CPU box. Its check mark still shows the stored setting,
// which therefore comes back unchanged when statistics are turned on again.
void SettingsView::refreshPlayer()
{
    const bool statistics = m_settings.showsTransferStatistics();
    m_statistics->setChecked(statistics);
    m_cpu->setChecked(m_settings.showsCPULoad());
    m_cpu->setEnabled(statistics);
    m_cpuSubtitle->setText(statistics
                               ? tr("Kestrin’s CPU use in the player title bar; 100% is one processor core. Useful for testing.")
                               : tr("Turn on transfer statistics to show CPU load."));
}

void SettingsView::refreshCache()
{
    for (size_t i = 0; i < allCacheBudgets.size(); ++i) {
        // `setCurrentIndex` sends no `activated`, so this doesn't store the budget a second time.
        if (allCacheBudgets[i] == m_settings.cacheBudget())
            m_cache->setCurrentIndex(int(i));
    }
    // The model compares its setting with the budget of the running session, or with none when
    // there is no port or no session budget. The note is shown only when it returns a text.
    const std::optional<QString> note =
        m_settings.pendingCacheNote(m_opening ? m_opening->activeCacheBudget() : std::nullopt);
    m_cacheNote->setVisible(note.has_value());
    m_cacheNote->setText(QStringLiteral("⚠ ") + note.value_or(QString()));
}

// Runs once after construction and again for each change of the request, so it must cope with
// finding none.
void SettingsView::revealRequested()
{
    const std::optional<SettingsModel::Section> section = m_settings.revealedSection();
    if (!section)
        return;
    if (*section == SettingsModel::Section::cache) {
        // The section lies directly in the scrolled form, so its y is the scroll position that
        // puts it at the top. The scroll bar limits the value if the form ends sooner.
        verticalScrollBar()->setValue(m_cacheSection->y());
        m_cache->setFocus(Qt::OtherFocusReason);
    }
    // Consumes the request, so that it is answered once. If clearing it signals a change, the
    // queued call finds no section and returns. `section` is a local copy and stays valid below.
    m_settings.setRevealedSection(std::nullopt);
    if (*section == SettingsModel::Section::recentlyPlayed) {
        // The history section exists only when a recorder was given; the highlight state is set
        // either way.
        if (m_history) {
            ensureWidgetVisible(m_historyBox);
            m_history->focusClearList();
        }
        setHighlighted(true);
        // The task runs on without an owner and may outlast the window. The view is guarded for
        // that, but the clock is a plain pointer and has to live until both waits are over.
        highlightTask(QPointer<SettingsView>(this), &m_clock);
    }
}

void SettingsView::setHighlighted(bool highlighted)
{
    // Signals only real changes, so the history row isn't tinted or cleared twice.
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    emit recentlyPlayedHighlightChanged(highlighted);
}

QCoro::Task<void> SettingsView::highlightTask(QPointer<SettingsView> view, Async::Clock* clock)
{
    // Not tied to the window: a closed window only skips the steps.
    try {
        // The two waits add up to 2650 ms before the highlight goes off. An exception from either
        // one is swallowed and just ends that wait early, so the last step is still reached.
        co_await clock->sleep(std::chrono::milliseconds(150), Async::Cancellation());
    } catch (...) {
    }
    try {
        co_await clock->sleep(std::chrono::milliseconds(2500), Async::Cancellation());
    } catch (...) {
    }
    // Null once the window has been deleted, in which case there is no highlight left to clear.
    if (view)
        view->setHighlighted(false);
}
