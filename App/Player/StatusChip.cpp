/*
 * Draws the session status as a capsule of icons and figures, and animates the capsule when the
 * set of items changes. set stores the new content, shows or hides the item boxes and starts one
 * animation; changeStep moves m_progress from 0 to 1, and sizeHint and paintEvent derive width and
 * fading from it. The row keeps its ideal width against the trailing edge meanwhile. Item widths
 * come from sample texts, so new figures alone do not move the layout.
 */
#include "App/Player/StatusChip.h"

#include "App/Player/PiecesIndicator.h"
#include "App/Player/PlayerSymbol.h"
#include "App/Player/ReduceMotion.h"
#include "Core/Format/Format.h"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

namespace {

const QColor kFigure = QColor::fromRgbF(1, 1, 1, 0.86);

QFont chipFont()
{
    QFont font;
    font.setPixelSize(11);
    return font;
}

// The widest sample sets the width, and a longer unit name can outweigh the digits, so there is
// one sample per unit.
QStringList rateSamples()
{
    return {Format::speed(999'900'000, SpeedUnit::megabytes), Format::speed(999'000, SpeedUnit::kilobytes),
            Format::speed(999'900'000'000, SpeedUnit::gigabytes)};
}

QStringList cacheSamples()
{
    // With a decimal point these read "99.9 GB", "999 MB" and "1023 KB", each a wide text of its
    // unit.
    return {SessionStatusText::cacheUsed(107'313'364'992), SessionStatusText::cacheUsed(1'047'527'424),
            SessionStatusText::cacheUsed(1'047'552)};
}

} // namespace

ChipValue::ChipValue(QStringList widest, QWidget* parent) : QWidget(parent), m_widest(std::move(widest))
{
    setFont(chipFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The null event means measure now; changeEvent keeps it from the base class.
    changeEvent(nullptr);
}

void ChipValue::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // A repaint is enough, because the width depends on the samples and not on the text.
    update();
}

QSize ChipValue::sizeHint() const
{
    return {m_width, fontMetrics().height()};
}

void ChipValue::changeEvent(QEvent* event)
{
    if (event != nullptr)
        QWidget::changeEvent(event);
    if (event == nullptr || event->type() == QEvent::FontChange) {
        m_width = 0;
        // Rounds up, so a sample 41.2 wide gets 42 pixels; at 41 the widest text would be elided.
        for (const QString& sample : m_widest)
            m_width = std::max(m_width, qCeil(QFontMetricsF(font()).horizontalAdvance(sample))); // never a fraction short
        updateGeometry();
    }
}

void ChipValue::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(kFigure);
    // A text wider than the samples loses its middle, which keeps both its first digits and its
    // unit.
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

StatusChip::StatusChip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusChip"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(chipFont());
    setAccessibleName(tr("Session status"));
    setFixedHeight(26);

    // The row sits in a widget of its own, at its ideal width against the
    // chip's trailing edge, so the capsule may be narrower or wider than the
    // row while it changes.
    m_rowWidget = new QWidget(this);
    m_row = new QHBoxLayout(m_rowWidget);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->setSpacing(12);

    // The picture reaches above its layout box; the chip has room for it.
    m_buffering = new PiecesIndicator(PiecesStyle::buffering, 4, std::nullopt);
    m_buffering->setToolTip(tr("Buffering"));
    // Adding it to the layout also makes m_rowWidget its parent.
    m_row->addWidget(m_buffering, 0, Qt::AlignVCenter);

    m_download = addItem(QStringLiteral("arrow-down"), rateSamples());
    m_upload = addItem(QStringLiteral("arrow-up"), rateSamples());
    m_peers = addItem(QStringLiteral("person-2"), {SessionStatusText::peers(999)});
    m_cache = addItem(QStringLiteral("internaldrive"), cacheSamples());
    SessionStatus busiest;
    busiest.cpuPercent = 999;
    m_cpu = addItem(QStringLiteral("cpu"), {SessionStatusText::cpu(busiest)});

    m_change = new QVariantAnimation(this);
    m_change->setDuration(200);
    m_change->setEasingCurve(QEasingCurve::InOutQuad);
    m_change->setStartValue(0.0);
    m_change->setEndValue(1.0);
    connect(m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        changeStep(value.toDouble());
    });
    // Makes sure the final step clears the arriving and leaving lists. Running it twice does no
    // harm, since both are empty by then.
    connect(m_change, &QVariantAnimation::finished, this, [this] { changeStep(1); });
    set({}, std::nullopt);
    // The set call above turned m_started on. Turning it off again lets the first real content
    // appear without an animation.
    m_started = false;
}

StatusChip::Item StatusChip::addItem(const QString& symbol, QStringList widest)
{
    Item item;
    item.box = new QWidget(m_rowWidget);
    auto* row = new QHBoxLayout(item.box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(item.box);
    icon->setPixmap(PlayerSymbol::pixmap(symbol, 10, kFigure, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    item.value = new ChipValue(std::move(widest), item.box);
    row->addWidget(item.value, 0, Qt::AlignVCenter);
    m_row->addWidget(item.box, 0, Qt::AlignVCenter);
    return item;
}

QList<QWidget*> StatusChip::boxes() const
{
    return {m_buffering, m_download.box, m_upload.box, m_peers.box, m_cache.box, m_cpu.box};
}

void StatusChip::setReduceMotion(std::optional<bool> reduceMotion)
{
    m_reduceMotion = reduceMotion;
    m_buffering->setReduceMotion(reduceMotion);
}

void StatusChip::set(const StatusChipContent& content, const std::optional<SessionStatus>& status)
{
    // New figures with the same items do not count as a change, so a running animation carries on
    // undisturbed.
    const bool changed = m_started && !(content == m_content);
    const bool animate = changed && isVisible() && !m_reduceMotion.value_or(ReduceMotion::shared().isReduced());
    QList<QWidget*> before;
    // The width must be read before finishChange, which sets m_progress to 1 and so makes sizeHint
    // answer with the final width.
    if (animate) {
        // From what shows now, mid-change included.
        m_fromWidth = sizeHint().width();
        finishChange();
        // Collected before visibility changes; comparing with this list later tells which boxes
        // leave and which arrive.
        for (QWidget* box : boxes())
            if (box->isVisibleTo(this))
                before << box;
    }
    m_content = content;
    m_status = status;
    m_buffering->setVisible(content.showsBuffering);
    const bool figures = status.has_value();
    m_download.box->setVisible(figures && content.showsDownload);
    m_upload.box->setVisible(figures && content.showsUpload);
    m_peers.box->setVisible(figures && content.showsPeers);
    m_cache.box->setVisible(figures && content.showsCache);
    m_cpu.box->setVisible(figures && content.showsCPU);
    if (animate) {
        for (QWidget* box : before) {
            if (box->isVisibleTo(this))
                continue;
            // Gone: its last picture fades where it stood.
            const qreal ratio = devicePixelRatioF();
            QPixmap picture(box->size() * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::transparent);
            // The pictures are taken before the new texts are set and before m_row is activated,
            // so they show the old figures at their old places.
            box->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            const QPoint at = m_rowWidget->pos() + box->pos();
            // x is stored as the distance from the trailing edge. A box at 150 in a chip 200 wide
            // gives 50, and is drawn at 70 once the chip is 120 wide.
            m_leaving.push_back({picture, QPoint(width() - at.x(), at.y())});
        }
    }
    if (status) {
        m_download.value->setText(SessionStatusText::downloadRate(*status));
        m_upload.value->setText(SessionStatusText::uploadRate(*status));
        m_peers.value->setText(SessionStatusText::peers(status->peers));
        m_cache.value->setText(SessionStatusText::cacheUsed(status->cacheUsed));
        m_cpu.value->setText(SessionStatusText::cpu(*status));
        m_cpu.box->setToolTip(tr("CPU load: %1 of one processor core").arg(SessionStatusText::cpuPercent(*status)));
    }
    const QString value = summary();
    // Screen readers are told only when the spoken text differs, not at each status update.
    if (value != accessibleDescription()) {
        setAccessibleDescription(value);
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
    // Lays the row out now, so the size hints and positions used below belong to the new items.
    m_row->activate();
    if (animate) {
        for (QWidget* box : boxes()) {
            if (!box->isVisibleTo(this) || before.contains(box))
                continue;
            auto* fade = new QGraphicsOpacityEffect(box);
            fade->setOpacity(0);
            // The box owns the effect. Starting at opacity 0 keeps the new item from flashing
            // before the first step.
            box->setGraphicsEffect(fade);
            m_arriving << box;
        }
        // Set before adjustSize below, so the capsule starts out at m_fromWidth.
        m_progress = 0;
        m_change->start();
    } else if (changed) {
        // A change without animation also ends one still running and drops its fading pictures.
        finishChange();
    }
    m_started = true;
    updateGeometry();
    adjustSize();
    placeRow();
    update();
}

void StatusChip::finishChange()
{
    if (m_change->state() == QAbstractAnimation::Running)
        m_change->stop();
    // stop does not emit finished, so the last step has to be run by hand.
    changeStep(1);
}

void StatusChip::changeStep(double progress)
{
    m_progress = progress;
    for (QWidget* box : m_arriving) {
        if (progress >= 1)
            box->setGraphicsEffect(nullptr);
        else if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(box->graphicsEffect()))
            fade->setOpacity(progress);
    }
    if (progress >= 1) {
        m_arriving.clear();
        m_leaving.clear();
    }
    updateGeometry();
    adjustSize();
    placeRow();
    update();
}

void StatusChip::placeRow()
{
    const int row = m_row->sizeHint().width();
    // A row of 300 in a chip 240 wide starts at -60, so the leading part is cut off and the
    // trailing edge stays in place.
    m_rowWidget->setGeometry(width() - row, 0, row, height());
}

void StatusChip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A parent's layout may also resize the chip, and the row must follow the trailing edge then
    // too.
    placeRow();
}

QString StatusChip::summary() const
{
    return SessionStatusText::summary(m_content, m_status);
}

QList<ChipValue*> StatusChip::values() const
{
    return {m_download.value, m_upload.value, m_peers.value, m_cache.value, m_cpu.value};
}

int StatusChip::maximumWidth(bool showsCPU)
{
    // Measures a chip that is not shown. An empty status is enough, since the item widths come
    // from the samples. Buffering is left out of this width.
    StatusChip chip;
    StatusChipContent content{false, true, true, true, true, showsCPU};
    chip.set(content, SessionStatus{});
    return chip.sizeHint().width();
}

QSize StatusChip::sizeHint() const
{
    const double target = m_row->sizeHint().width();
    // Going from 100 to 200, a progress of 0.25 gives 125. The target is read afresh, so it
    // follows the row even during the animation.
    const double width = m_progress >= 1 ? target : m_fromWidth + (target - m_fromWidth) * m_progress;
    return {qRound(width), 26};
}

void StatusChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_shape.paint(painter, this);
    // Set after the capsule is painted, so only the leaving pictures fade.
    painter.setOpacity(1 - m_progress);
    for (const Leaving& item : m_leaving)
        painter.drawPixmap(QPoint(width() - item.fromTrailing.x(), item.fromTrailing.y()), item.picture);
}
