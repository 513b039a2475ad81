/*
 * Turns the player's tracks and the subtitle controller's files into rows, and a click on a row
 * into a call on the player. Each change signal runs rebuild(), which takes a snapshot with
 * inputs(), converts it to plain values with rows(), and either updates the existing row widgets
 * or builds a new body. A row carries only a string key; run() decodes it when the row is clicked.
 * No click sets a check mark directly: marks are computed from the player's tracks at the next
 * rebuild.
 */
#include "App/Player/TracksPopover.h"

#include "App/Player/PlayerSymbol.h"
#include "App/Player/PlayerPanelLook.h"
#include "App/Player/SubtitleSizePicker.h"
#include "Core/SubtitleCatalog.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Subtitles/SubtitleController.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>
#include <QtMath>

namespace {

const QColor kAccent(10, 132, 255);

// The fixed height of 11 is the 1 px line plus the margins of 5 above and below it.
QWidget* divider(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedHeight(11);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 5, 10, 5);
    auto* line = new QWidget(box);
    line->setFixedHeight(1);
    // A plain child widget paints no background by itself; with this it fills itself with the
    // Window colour set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.14));
    line->setPalette(palette);
    layout->addWidget(line);
    return box;
}

} // namespace

TrackRow::TrackRow(const Content& content, QWidget* parent) : QAbstractButton(parent)
{
    setContent(content);
    setFocusPolicy(Qt::StrongFocus);
}

// Also called by rebuild() on a row already shown: a file that turns from loading to ready becomes
// clickable here, without a new widget.
void TrackRow::setContent(const Content& content)
{
    m_content = content;
    setEnabled(content.isEnabled);
    setAccessibleName(content.title);
    setAccessibleDescription(content.detail);
    update();
}

// The width is the panel's 280 less the column's margins of 6 on both sides. The height takes the
// taller of the title and detail fonts plus the 5 px insets that paintEvent() leaves above and
// below.
QSize TrackRow::sizeHint() const
{
    QFont caption = font();
    caption.setPixelSize(11);
    return {268, std::max(fontMetrics().height(), QFontMetrics(caption).height()) + 10};
}

void TrackRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    update();
}

void TrackRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    update();
}

void TrackRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled row shows no highlight, even under the pointer.
    const bool highlighted = (m_hovering || hasFocus()) && isEnabled();
    if (highlighted) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, kAccent);
    }
    const QColor ink = isEnabled() ? QColor::fromRgbF(1, 1, 1, 0.92) : QColor::fromRgbF(1, 1, 1, 0.3);
    QRect content = rect().adjusted(8, 5, -8, -5);
    if (m_content.isSelected)
        painter.drawPixmap(QRect(content.left(), content.center().y() - 6, 12, 12),
                           PlayerSymbol::pixmap(QStringLiteral("checkmark"), 12, ink, devicePixelRatioF()));
    // The check mark's slot is reserved whether or not the row is selected, so titles line up. In
    // a row 268 wide the content starts at 8 with width 252; after this it starts at 28 with width
    // 232.
    content.setLeft(content.left() + 14 + 6);
    QFont caption = font();
    caption.setPixelSize(11);
    int detailWidth = 0;
    if (!m_content.detail.isEmpty()) {
        const QFontMetrics metrics(caption);
        // Rounded up: a box a fraction narrower than the text elides it
        // ("File" came out as "F…").
        const int needed = qCeil(QFontMetricsF(caption).horizontalAdvance(m_content.detail));
        // The detail gets at most half of the remaining width, 116 of 232, so a long one cannot
        // push out the title.
        detailWidth = std::min(needed, content.width() / 2);
        painter.setFont(caption);
        painter.setPen(highlighted ? ink : QColor::fromRgbF(1, 1, 1, isEnabled() ? 0.55 : 0.3));
        // QRect::right() is the last pixel inside the box, hence the + 1: with right at 259 and a
        // detail 40 wide, the box starts at 220 and covers 220 to 259.
        painter.drawText(QRect(content.right() - detailWidth + 1, content.top(), detailWidth, content.height()),
                         Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(m_content.detail, Qt::ElideRight, detailWidth));
        // From here the value includes the gap to the title; without a detail it stays 0 and the
        // title gets the full width.
        detailWidth += 6;
    }
    painter.setFont(font());
    painter.setPen(ink);
    const QRect titleBox(content.left(), content.top(), content.width() - detailWidth, content.height());
    // Eliding in the middle keeps both the start and the end of a long title readable.
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_content.title, Qt::ElideMiddle, titleBox.width()));
}

// The player must not be null. Without a controller there are no file rows and no "choose" row,
// without settings no size picker, and an empty callback makes the "choose" row do nothing.
TracksPopover::TracksPopover(PlayerAdapter* player, SubtitleController* subtitles, SettingsModel* settings,
                             std::function<void()> chooseFromTorrent, QWidget* parent)
    : QWidget(parent), m_player(player), m_subtitles(subtitles), m_settings(settings),
      m_chooseFromTorrent(std::move(chooseFromTorrent))
{
    setObjectName(QStringLiteral("tracksPopover"));
    setAccessibleName(tr("Audio & Subtitles"));
    PlayerPanelLook::setUp(this, 280);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(6, 6, 6, 6);
    m_column->setSpacing(0);
    connect(player, &PlayerAdapter::tracksChanged, this, &TracksPopover::rebuild);
    if (subtitles) {
        connect(subtitles, &SubtitleController::itemsChanged, this, &TracksPopover::rebuild);
        connect(subtitles, &SubtitleController::isActiveChanged, this, &TracksPopover::rebuild);
    }
    rebuild();
}

// A ready file of the torrent is also one of the player's subtitle tracks and would be listed
// twice. With player tracks 3, 4 and 5 and a ready file on track 5, the result is 3 and 4, in the
// player's order.
std::vector<MediaTrack> TracksPopover::engineSubtitles(const Inputs& inputs)
{
    QSet<std::int32_t> attached;
    // The track number is read only in the ready state; items in other states hide nothing.
    for (const SubtitleItem& item : inputs.items)
        if (item.state.kind == SubtitleItem::State::Kind::ready)
            attached.insert(item.state.track);
    std::vector<MediaTrack> result;
    for (const MediaTrack& track : inputs.tracks.subtitles)
        if (!attached.contains(track.id))
            result.push_back(track);
    return result;
}

// True as well when the list is empty, since none_of holds for an empty range. A listed file that
// is not a companion does not remove the message.
bool TracksPopover::showsNoMatch(const Inputs& inputs)
{
    return inputs.isActive
        && std::none_of(inputs.items.begin(), inputs.items.end(), [](const SubtitleItem& item) { return item.isCompanion; });
}

// The order matters to rebuild(), which walks the rows once: audio first, then "off", the player's
// subtitles and the files, and "choose" last.
std::vector<TrackRow::Content> TracksPopover::rows(const Inputs& inputs)
{
    std::vector<TrackRow::Content> rows;
    for (const MediaTrack& track : inputs.tracks.audio)
        rows.push_back({QStringLiteral("audio:%1").arg(track.id), track.title, track.detail,
                        track.id == inputs.tracks.currentAudio, false, true});
    // -1 stands for no subtitle track, here and in the call run() makes for this key.
    rows.push_back({QStringLiteral("off"), tr("Off", "Subtitles off"), QString(), inputs.tracks.currentSubtitle == -1,
                    false, true});
    for (const MediaTrack& track : engineSubtitles(inputs))
        rows.push_back({QStringLiteral("subtitle:%1").arg(track.id), track.title, track.detail,
                        track.id == inputs.tracks.currentSubtitle, false, true});
    for (const SubtitleItem& item : inputs.items) {
        // Starts out disabled and unselected; only the ready case below changes that.
        TrackRow::Content row{QStringLiteral("file:%1").arg(item.id()), SubtitleCatalog::title(item.file, QLocale()),
                              QString(), false, false, false};
        switch (item.state.kind) {
        case SubtitleItem::State::Kind::ready:
            row.detail = SubtitleCatalog::detail(item.file);
            row.isSelected = inputs.tracks.currentSubtitle == item.state.track;
            row.isEnabled = true;
            break;
        case SubtitleItem::State::Kind::unavailable:
            row.detail = tr("Unavailable", "Subtitle file that could not be loaded");
            break;
        case SubtitleItem::State::Kind::waiting:
        case SubtitleItem::State::Kind::loading:
            row.detail = tr("Loading…", "Subtitle file still downloading");
            break;
        }
        rows.push_back(row);
    }
    if (inputs.isActive)
        rows.push_back({QStringLiteral("choose"), tr("Choose Subtitle from Torrent…"), QString(), false, true, true});
    return rows;
}

// A null controller leaves the items empty and isActive false, which rows() treats as no torrent
// files.
TracksPopover::Inputs TracksPopover::inputs() const
{
    Inputs inputs;
    inputs.tracks = m_player->tracks();
    if (m_subtitles) {
        inputs.items = m_subtitles->items();
        inputs.isActive = m_subtitles->isActive();
    }
    return inputs;
}

// The rows belong to the current body: a rebuild that replaces it deletes them, so the pointers
// must not be kept across one.
QList<TrackRow*> TracksPopover::trackRows() const
{
    return m_rows;
}

void TracksPopover::rebuild()
{
    const Inputs now = inputs();
    const auto content = rows(now);
    // Same rows: update them in place, so hover and focus stay.
    const bool sameKeys = content.size() == m_shown.size()
        && std::equal(content.begin(), content.end(), m_shown.begin(),
                      [](const TrackRow::Content& a, const TrackRow::Content& b) { return a.key == b.key; });
    // The "no match" message has no key, so its state is kept as a property of the body and
    // compared separately. If file 7 becomes ready and the keys stay "off" and "file:7", the rows
    // are updated in place; if its track was listed as "subtitle:5" before, that key goes away and
    // the body is built anew.
    if (sameKeys && m_body != nullptr && showsNoMatch(now) == m_body->property("noMatch").toBool()) {
        // m_rows and m_shown share their indexes, because the build below adds exactly one row
        // widget per entry, in order.
        for (std::size_t index = 0; index < content.size(); ++index)
            m_rows[static_cast<int>(index)]->setContent(content[index]);
        m_shown = content;
        return;
    }
    m_shown = content;
    // The row widgets are children of the body, so the list is emptied before the delete leaves
    // its pointers dangling.
    m_rows.clear();
    delete m_body;
    m_body = new QWidget(this);
    m_body->setProperty("noMatch", showsNoMatch(now));
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    const auto header = [this, column](const QString& text) {
        auto* label = PlayerPanelLook::secondaryText(text, 11, true, m_body);
        label->setContentsMargins(10, 4, 10, 3);
        label->setAccessibleDescription(tr("Heading"));
        column->addWidget(label);
    };
    const auto addRow = [this, column](const TrackRow::Content& row) {
        auto* view = new TrackRow(row, m_body);
        // The handler keeps its own copy of the key, since the row refers to a local vector that
        // is gone by the time of a click.
        const QString key = row.key;
        connect(view, &QAbstractButton::clicked, this, [this, key] { run(key); });
        column->addWidget(view);
        m_rows << view;
    };
    header(tr("Audio"));
    if (now.tracks.audio.empty()) {
        auto* none = PlayerPanelLook::secondaryText(tr("No audio tracks"), 13, false, m_body);
        none->setContentsMargins(10, 4, 10, 4);
        column->addWidget(none);
    }
    // One index runs through all the sections, each taking up where the last stopped.
    std::size_t index = 0;
    for (; index < content.size() && content[index].key.startsWith(QLatin1String("audio:")); ++index)
        addRow(content[index]);
    column->addWidget(divider(m_body));
    header(tr("Subtitles"));
    for (; index < content.size() && content[index].key != QLatin1String("choose"); ++index)
        addRow(content[index]);
    if (showsNoMatch(now)) {
        auto* message = PlayerPanelLook::secondaryText(tr("No subtitle files match this video’s name."), 11, false, m_body);
        message->setWordWrap(true);
        // 28 is where the rows' titles start: an inset of 8, the check mark slot of 14 and a gap
        // of 6.
        message->setContentsMargins(28, 3, 10, 3);
        column->addWidget(message);
    }
    // Only the "choose" row can be left at this point.
    if (index < content.size()) {
        column->addWidget(divider(m_body));
        addRow(content[index]);
    }
    if (m_settings) {
        column->addWidget(divider(m_body));
        // Created anew with each body; it takes its choice from the settings model, so the size
        // shown survives the rebuild.
        column->addWidget(new SubtitleSizePicker(m_settings, SubtitleSizePicker::Style::row, m_body));
    }
    m_column->addWidget(m_body);
    // Shown now, not on the layout's next turn: a hidden body would not count
    // in the size below.
    m_body->show();
    adjustSize();
    updateGeometry();
}

// The numbers passed to mid() are the prefix lengths: "audio:" has 6 characters, "subtitle:" 9 and
// "file:" 5, so "file:12" yields id 12. An unknown key does nothing.
void TracksPopover::run(const QString& key)
{
    if (key == QLatin1String("off")) {
        m_player->selectSubtitle(-1);
    } else if (key == QLatin1String("choose")) {
        if (m_chooseFromTorrent)
            m_chooseFromTorrent();
    } else if (key.startsWith(QLatin1String("audio:"))) {
        m_player->selectAudioTrack(key.mid(6).toInt());
    } else if (key.startsWith(QLatin1String("subtitle:"))) {
        m_player->selectSubtitle(key.mid(9).toInt());
    } else if (key.startsWith(QLatin1String("file:"))) {
        const std::int64_t id = key.mid(5).toLongLong();
        if (m_subtitles == nullptr)
            return;
        // Looks the file up again at the time of the click, as the key holds the file's id and not
        // its track. A file that is gone or no longer ready selects nothing.
        for (const SubtitleItem& item : m_subtitles->items())
            if (item.id() == id && item.state.kind == SubtitleItem::State::Kind::ready)
                m_player->selectSubtitle(item.state.track);
    }
}

void TracksPopover::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}
