/*
 * Paints each appearance choice by hand and keeps one of them checked. An AppearanceOption renders
 * its thumbnail once, when it is made; paintEvent then puts the pixmap, ring, caption and focus
 * frame together from the current state. The options are not auto-exclusive: a click goes to
 * AppearancePicker, which sets every button through setCurrent and then emits chosen. That relies
 * on the buttons having the same order as allAppearancePreferences.
 */
#include "App/Shell/AppearancePicker.h"

#include "App/Settings/Appearance.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

// In logical pixels. thumbnail() writes out 68, 46 and the half width 34 as literals, so a new
// size must be changed there too.
constexpr QSize kThumbnail{68, 46};
constexpr int kRing = 3;     // the ring's width and the padding inside it
constexpr int kCaptionGap = 6;

// One of the miniature windows of a thumbnail.
void drawMiniWindow(QPainter& painter, const QRectF& area, const QPalette& palette)
{
    painter.fillRect(area, palette.color(QPalette::Window));
    const QPointF origin = area.topLeft() + QPointF(6, 6);
    const QColor lights[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
    // Dots 4 wide at steps of 6 leave gaps of 2; in an area starting at 0 they begin at x 6, 12
    // and 18.
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(lights[i]);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(origin.x() + i * 6, origin.y(), 4, 4));
    }
    QPainterPath body;
    // For the full area of 68 by 46 the sheet starts at (6, 14) and is 56 wide and 32 high, so it
    // has a margin of 6 at the sides and reaches the bottom edge.
    const QRectF sheet(origin.x(), origin.y() + 8, area.right() - 6 - origin.x(), area.bottom() - origin.y() - 8);
    // The rounded shape is 3 taller than the sheet and clipped to it, so the lower corners fall
    // outside and only the upper ones look round.
    body.addRoundedRect(sheet.adjusted(0, 0, 0, 3), 3, 3);
    // setClipRect replaces the rounded clip set by thumbnail(). The restore brings that back,
    // which the second half of the system thumbnail needs.
    painter.save();
    painter.setClipRect(sheet);
    painter.fillPath(body, palette.color(QPalette::Base));
    painter.restore();
}

QPixmap thumbnail(AppearancePreference preference)
{
    // Rendered at a fixed ratio of 2, so 136 by 92 pixels are painted in coordinates of 68 by 46.
    // The colours come from the fixed light and dark palettes, not the widget's own, so each
    // option looks the same under either appearance.
    QPixmap pixmap(kThumbnail * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), kThumbnail), 8, 8);
    painter.setClipPath(clip);
    const QPalette light = ApplicationAppearance::lightPalette();
    const QPalette dark = ApplicationAppearance::darkPalette();
    switch (preference) {
    case AppearancePreference::light:
        drawMiniWindow(painter, QRectF(0, 0, 68, 46), light);
        break;
    case AppearancePreference::dark:
        drawMiniWindow(painter, QRectF(0, 0, 68, 46), dark);
        break;
    case AppearancePreference::system:
        drawMiniWindow(painter, QRectF(0, 0, 34, 46), light);
        drawMiniWindow(painter, QRectF(34, 0, 34, 46), dark);
        break;
    }
    // The clip would cut into the outline, so it is lifted first. The inset of 0.25 is half the
    // pen's width and keeps the whole stroke inside the pixmap.
    painter.setClipping(false);
    painter.setPen(QPen(QColor(128, 128, 128, 128), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0.25, 0.25, 67.5, 45.5), 8, 8);
    return pixmap;
}

} // namespace

AppearanceOption::AppearanceOption(AppearancePreference preference, QWidget* parent)
    : QAbstractButton(parent)
    , m_thumbnail(thumbnail(preference))
{
    setCheckable(true);
    setText(title(preference));
    setAccessibleName(title(preference));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// Both sizeHint and paintEvent take the font from here, so the measured and the drawn caption
// agree. A font sized in pixels has no positive point size and is not scaled.
QFont AppearanceOption::captionFont(bool chosen) const
{
    QFont caption = font();
    if (caption.pointSizeF() > 0)
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(chosen ? QFont::DemiBold : QFont::Normal);
    return caption;
}

QSize AppearanceOption::sizeHint() const
{
    // Room for the semibold title, so choosing never changes the size.
    const QFontMetrics metrics(captionFont(true));
    const int ringed = kThumbnail.width() + 2 * kRing;
    // At least 74 wide, the thumbnail with its ring; a longer title widens the button. The height
    // is 60 plus the font's, so 75 for a font 15 high.
    const int width = std::max(ringed, metrics.horizontalAdvance(text()) + 4);
    return {width, kThumbnail.height() + 2 * kRing + kCaptionGap + metrics.height() + 2};
}

void AppearanceOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred across the widget: at a width of 90 the ring starts at x 8.
    const QRectF ring((width() - kThumbnail.width() - 2 * kRing) / 2.0, 0, kThumbnail.width() + 2 * kRing,
                      kThumbnail.height() + 2 * kRing);
    painter.drawPixmap(ring.topLeft() + QPointF(kRing, kRing), m_thumbnail);
    if (isChecked()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), kRing));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the inset of 1.5 keeps the stroke of 3 between the
        // ring's outer edge and the thumbnail.
        painter.drawRoundedRect(ring.adjusted(kRing / 2.0, kRing / 2.0, -kRing / 2.0, -kRing / 2.0), 10, 10);
    }
    const QFont caption = captionFont(isChecked());
    painter.setFont(caption);
    // The Active group is named outright, so the caption does not take the inactive colour when
    // the window loses focus.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect textArea(0, int(ring.bottom()) + kCaptionGap, width(), QFontMetrics(caption).height() + 2);
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignTop, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame surrounds the caption text alone, with 2 pixels to spare on each side.
        focus.rect = QFontMetrics(caption).boundingRect(textArea, Qt::AlignHCenter | Qt::AlignTop, text()).adjusted(-2, 0, 2, 0);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

AppearancePicker::AppearancePicker(AppearancePreference current, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    for (AppearancePreference preference : allAppearancePreferences) {
        auto* option = new AppearanceOption(preference, this);
        // A click toggles a checkable button before this runs, so clicking the chosen option
        // unchecks it; setCurrent checks it again. chosen is emitted even then, when the choice
        // has not changed.
        connect(option, &QAbstractButton::clicked, this, [this, preference] {
            setCurrent(preference);
            emit chosen(preference);
        });
        m_buttons.append(option);
        row->addWidget(option, 0, Qt::AlignVCenter);
    }
    setCurrent(current);
}

// setChecked does not emit clicked, which is why no chosen signal follows from here.
void AppearancePicker::setCurrent(AppearancePreference preference)
{
    for (qsizetype i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(allAppearancePreferences[size_t(i)] == preference);
}
