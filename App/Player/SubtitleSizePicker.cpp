/*
 * Keeps three exclusive segments equal to the settings model's subtitle size. A click or an arrow
 * key goes through choose(), which writes the model, and then sync() reads the model back and
 * checks the matching button; the model's change signal ends in sync() too. The picker paints the
 * track, caption and focus ring, and the segments paint themselves on top as child widgets. Their
 * "Aa" images come from one cache shared by all pickers.
 */
#include "App/Player/SubtitleSizePicker.h"

#include "App/CaptionItem.h"
#include "App/Settings/SettingsModel.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QAbstractButton>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace {

// Large leaves the switch and shares the final return, so a value outside the three cases also
// gets 15.
int samplePixelSize(SubtitleSize size)
{
    switch (size) {
    case SubtitleSize::compact:
        return 10;
    case SubtitleSize::normal:
        return 12;
    case SubtitleSize::large:
        break;
    }
    return 15;
}

} // namespace

// Measures the text, then draws it into an image of physical pixels: a 17 x 15 logical size at
// ratio 2 gives 34 x 30. The static cache has no lock and drops nothing, so calls must stay on one
// thread; it grows by one image per new pair of size and ratio.
QImage SubtitleSizePicker::sample(SubtitleSize size, qreal devicePixelRatio)
{
    static QHash<QPair<int, qreal>, QImage> cache;
    const auto key = qMakePair(static_cast<int>(size), devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.cend())
        return *found;
    QFont font;
    font.setPixelSize(samplePixelSize(size));
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString text = QStringLiteral("Aa");
    const QSizeF logical(std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height()));
    QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Must be set before painting starts: from here the painter takes logical coordinates, which
    // the text rectangle below relies on.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(QPointF(), logical), Qt::AlignCenter, text);
    // Painting ends before the image is shared with the cache and the caller.
    painter.end();
    cache.insert(key, image);
    return image;
}

QPixmap SubtitleSizePicker::tintedSample(SubtitleSize size, const QColor& color, qreal devicePixelRatio)
{
    // Paints on a copy of its own, so the cached mask stays white for the next colour.
    QImage image = sample(size, devicePixelRatio).copy();
    QPainter painter(&image);
    // SourceIn keeps the colour only where the mask has alpha and multiplies the two: a glyph edge
    // at alpha 0.5 under a colour at alpha 0.3 comes out at 0.15, and empty pixels stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(), QSizeF(image.size()) / devicePixelRatio), color);
    painter.end();
    return QPixmap::fromImage(image);
}

// One segment: its name (and in the settings style the sample), on the
// highlight colour when chosen, with a faint fill under the pointer.
class SubtitleSizePicker::Segment final : public QAbstractButton {
public:
    Segment(SubtitleSize size, bool showsSample, QWidget* parent)
        : QAbstractButton(parent), m_size(size), m_showsSample(showsSample)
    {
        setText(title(size));
        setAccessibleName(title(size));
        setCheckable(true);
        // Focus stays with the picker, whose keyPressEvent() moves the choice; a focusable segment
        // would add tab stops of its own.
        setFocusPolicy(Qt::NoFocus);
        // Makes Qt repaint the segment when the pointer enters or leaves, which the underMouse()
        // fill in paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
    }

    // Adds up what paintEvent() lays out: a text 40 wide with a sample 17 wide needs 40 + 24 + 17
    // + 6 = 87.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        int width = metrics.horizontalAdvance(text()) + 2 * kPadding;
        int height = metrics.height() + (m_showsSample ? 10 : 6);
        if (m_showsSample) {
            // At ratio 1 the image's pixel size is also its logical size, so the hint does not
            // depend on the screen.
            const QSize sample = SubtitleSizePicker::sample(m_size, 1).size();
            width += sample.width() + kSpacing;
            height = std::max(height, sample.height() + 10);
        }
        return {width, height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The Active group is used even in an inactive window, so the chosen segment keeps its
        // full highlight there.
        const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
        QColor ink = palette().color(group, QPalette::ButtonText);
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(group, QPalette::Highlight));
            painter.drawRoundedRect(area, 5, 5);
            ink = palette().color(group, QPalette::HighlightedText);
        } else if (underMouse() && isEnabled()) {
            QColor hover = ink;
            hover.setAlphaF(0.10);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            painter.drawRoundedRect(area, 5, 5);
        }
        // Set after the background is drawn, so only the sample and the name fade while pressed.
        if (isDown())
            painter.setOpacity(0.7);
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        QPixmap sample;
        int contentWidth = textWidth;
        if (m_showsSample) {
            sample = tintedSample(m_size, ink, devicePixelRatioF());
            contentWidth += int(sample.deviceIndependentSize().width()) + kSpacing;
        }
        // Centres sample, gap and name as one block: content 63 wide in a segment of 100 starts at
        // 18.
        int x = (width() - contentWidth) / 2;
        if (!sample.isNull()) {
            const QSizeF logical = sample.deviceIndependentSize();
            painter.drawPixmap(QPointF(x, (height() - logical.height()) / 2), sample);
            x += int(logical.width()) + kSpacing;
        }
        painter.setPen(ink);
        painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 6;
    const SubtitleSize m_size;
    const bool m_showsSample;
};

SubtitleSizePicker::SubtitleSizePicker(SettingsModel* settings, Style style, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_group(new QButtonGroup(this))
{
    setAccessibleName(tr("Subtitle size"));
    // A click does not move the focus here in the row style; in the samples style both Tab and a
    // click do.
    setFocusPolicy(style == Style::row ? Qt::TabFocus : Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    if (style == Style::row) {
        row->setContentsMargins(10, 2, 10, 4);
        row->setSpacing(10);
        // "Size" is seen, not spoken: the control is announced as "Subtitle size".
        QFont caption = font();
        caption.setPixelSize(11);
        caption.setWeight(QFont::DemiBold);
        m_caption = new CaptionItem(tr("Size"), caption);
        row->addItem(m_caption);
    } else {
        row->setContentsMargins(0, 0, 0, 0);
    }
    m_track = new QWidget(this);
    auto* segments = new QHBoxLayout(m_track);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(0);
    m_group->setExclusive(true);
    // The index serves as button id and as position in allSubtitleSizes, while sync() casts the
    // enum value to the same id. The array order and the enum values must therefore agree, and a
    // fourth size would also need new bounds in choose() and keyPressEvent().
    for (int index = 0; index < 3; ++index) {
        const SubtitleSize size = allSubtitleSizes[static_cast<std::size_t>(index)];
        auto* segment = new Segment(size, style == Style::samples, m_track);
        if (style == Style::row) {
            QFont small = segment->font();
            small.setPixelSize(11);
            segment->setFont(small);
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        m_group->addButton(segment, index);
        segments->addWidget(segment);
    }
    row->addWidget(m_track, style == Style::row ? 1 : 0);
    // idClicked comes from clicks, not from setChecked(), so sync() cannot trigger choose() again.
    connect(m_group, &QButtonGroup::idClicked, this, &SubtitleSizePicker::choose);
    if (m_settings)
        connect(m_settings, &SettingsModel::subtitleSizeChanged, this, &SubtitleSizePicker::sync);
    sync();
}

void SubtitleSizePicker::paintEvent(QPaintEvent*)
{
    // The track behind the segments, and the focus ring around it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on whole pixels instead of smearing it over two.
    const QRectF track = QRectF(m_track->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette().color(QPalette::ButtonText);
    fill.setAlphaF(0.08);
    QColor edge = palette().color(QPalette::ButtonText);
    edge.setAlphaF(0.22);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, 7, 7);
    // The caption is a layout item, not a widget, so it gets no paint event of its own.
    if (m_caption)
        m_caption->paint(painter, QColor::fromRgbF(1, 1, 1, 0.55));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), 8, 8);
    }
}

// Arrows stop at the ends without wrapping and are consumed there as well. With nothing checked,
// current is -1 and neither direction acts. Other keys go to QWidget, which lets the parent have
// them.
void SubtitleSizePicker::keyPressEvent(QKeyEvent* event)
{
    const int current = checkedIndex();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        if (current > 0)
            choose(current - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (current >= 0 && current < 2)
            choose(current + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SubtitleSizePicker::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void SubtitleSizePicker::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SubtitleSizePicker::choose(int index)
{
    if (index < 0 || index > 2 || m_settings == nullptr) {
        sync();
        return;
    }
    m_settings->setSubtitleSize(allSubtitleSizes[static_cast<std::size_t>(index)]);
    // Reads the model back instead of relying on the index, so the check shows what the model
    // holds even if the setter emitted no signal.
    sync();
}

int SubtitleSizePicker::checkedIndex() const
{
    return m_group->checkedId();
}

// Null for an index outside 0 to 2.
QAbstractButton* SubtitleSizePicker::button(int index) const
{
    return m_group->button(index);
}

// Checking one button unchecks the others, as the group is exclusive.
void SubtitleSizePicker::sync()
{
    if (m_settings == nullptr)
        return;
    const int index = static_cast<int>(m_settings->subtitleSize());
    if (QAbstractButton* button = m_group->button(index))
        button->setChecked(true);
}
