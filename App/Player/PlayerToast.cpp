/*
 * Builds the notices shown over the video and paints their soft shadows. The three factory
 * functions share one private constructor that lays out icon and text; resume() then adjusts that
 * layout and adds its button. A toast paints only its own body, while ToastColumn paints a shadow
 * for each visible direct child from images that shadowImage() renders and caches. boxBlur()
 * softens the alpha alone, which suffices because the shadows are black.
 */
#include "App/Player/PlayerToast.h"

#include "App/Player/PlayerSymbol.h"
#include "Core/Format/Format.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QtMath>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A small bordered button whose border is a capsule, drawn here: a style
// sheet's border-radius above half the button's height gives square
// corners.
class CapsuleButton final : public QPushButton {
public:
    CapsuleButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        QFont small = font();
        small.setPixelSize(12);
        setFont(small);
        setCursor(Qt::ArrowCursor);
    }

    QSize sizeHint() const override
    {
        const int text = qCeil(QFontMetricsF(font()).horizontalAdvance(this->text()));
        return {text + 24, 24};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps a 1 px pen inside the widget. At 24 px high the box is 23
        // high and the radius 11.5, so the ends are full half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = box.height() / 2;
        if (isDown())
            painter.setBrush(QColor(255, 255, 255, 30));
        const QColor border = hasFocus() ? palette().color(QPalette::Highlight) : QColor(255, 255, 255, 90);
        painter.setPen(QPen(border, hasFocus() ? 1.5 : 1));
        painter.drawRoundedRect(box, radius, radius);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// One box-blur pass over the alpha of a premultiplied image, along rows or
// columns, with a window of 2r + 1.
void boxBlur(QImage& image, int r, bool rows)
{
    const int w = image.width(), h = image.height();
    const int lines = rows ? h : w, length = rows ? w : h;
    // Holds the line's original alpha, since the loop below overwrites pixels that the sliding
    // window still has to subtract.
    std::vector<int> source(static_cast<std::size_t>(length));
    for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) -> QRgb& {
            return reinterpret_cast<QRgb*>(image.scanLine(rows ? line : i))[rows ? i : line];
        };
        for (int i = 0; i < length; ++i)
            source[static_cast<std::size_t>(i)] = qAlpha(at(i));
        // The running sum makes the cost per pixel independent of r. Positions outside the line
        // count as 0 but still divide by the full window: with r = 1, alphas 0 0 90 0 0 become 0
        // 30 30 30 0.
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < length) ? source[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < length; ++i) {
            const int a = sum / (2 * r + 1);
            at(i) = qRgba(0, 0, 0, a);
            const int out = i - r, in = i + r + 1;
            sum += (in < length ? source[static_cast<std::size_t>(in)] : 0)
                - (out >= 0 ? source[static_cast<std::size_t>(out)] : 0);
        }
    }
}

} // namespace

QImage PlayerToast::shadowImage(QSize size, qreal ratio)
{
    // Black at 35 %, blur radius 15, drawn once per size and pixel ratio.
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1x%2@%3").arg(size.width()).arg(size.height()).arg(ratio);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // A 200 x 38 toast at ratio 2 gives (230 x 68) * 2 = 460 x 136 device pixels; the margin gives
    // the blur room to spread.
    const QSize full = (size + QSize(2 * kShadowBlur, 2 * kShadowBlur)) * ratio;
    QImage image(full, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // Scoped so that painting ends before boxBlur() rewrites the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        QPainterPath shape;
        const QRectF box(kShadowBlur, kShadowBlur, size.width(), size.height());
        // Up to 38 px high the ends are half circles; taller toasts, with wrapped text, keep
        // corners of 19.
        const qreal radius = std::min(19.0, box.height() / 2);
        shape.addRoundedRect(box, radius, radius);
        painter.fillPath(shape, QColor(0, 0, 0, 89));
    }
    // Three box passes come close to a Gaussian of the blur radius.
    const int r = std::max(1, static_cast<int>(std::lround(kShadowBlur * ratio / 3.0)));
    // At ratio 1, r is 5, so three passes spread the edge by 15 px, exactly the margin.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, r, true);
        boxBlur(image, r, false);
    }
    image.setDevicePixelRatio(ratio);
    // Checked before inserting, so the cache reaches at most 33 images before it starts over.
    if (cache.size() > 32)
        cache.clear();
    cache.insert(key, image);
    return image;
}

ToastColumn::ToastColumn(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ToastColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Qt paints a parent before its children, so the shadows end up beneath the toasts. A toast at
    // (20, 30) gets its image at (5, 20): 15 left, and 15 up less the drop of 5.
    for (const PlayerToast* toast : findChildren<PlayerToast*>(Qt::FindDirectChildrenOnly)) {
        if (!toast->isVisible())
            continue;
        const QImage shadow = PlayerToast::shadowImage(toast->size(), devicePixelRatioF());
        painter.drawImage(toast->pos() + QPoint(-PlayerToast::kShadowBlur, -PlayerToast::kShadowBlur + PlayerToast::kShadowOffset),
                          shadow);
    }
}

PlayerToast::PlayerToast(const QString& symbol, const QString& text, const QString& announcement, QWidget* parent)
    : QWidget(parent), m_text(text), m_announcement(announcement)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(announcement);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(16, 9, 16, 9);
    if (!symbol.isEmpty()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(PlayerSymbol::pixmap(symbol, 14, QColor(255, 159, 10), devicePixelRatioF()));
        row->addWidget(icon);
    }
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("toastText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMaximumWidth(520);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    row->addWidget(label);
    setMinimumHeight(38);
}

PlayerToast* PlayerToast::offline(QWidget* parent)
{
    const QString text = tr("You’re offline — playing from cache. Downloading resumes automatically.");
    auto* toast = new PlayerToast(QStringLiteral("wifi-slash"), text, text, parent);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setObjectName(QStringLiteral("offlineToast"));
    return toast;
}

PlayerToast* PlayerToast::historyWarning(const QString& message, QWidget* parent)
{
    auto* toast = new PlayerToast(QStringLiteral("exclamation-triangle-fill"), message, message, parent);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setObjectName(QStringLiteral("historyWarningToast"));
    return toast;
}

PlayerToast* PlayerToast::resume(std::int64_t positionMs, std::function<void()> startOver, QWidget* parent)
{
    auto* toast = new PlayerToast(QString(), tr("Resumed at %1").arg(Format::clock(positionMs)),
                                  tr("Resumed at %1").arg(Format::spokenClock(positionMs)), parent);
    toast->setObjectName(QStringLiteral("resumeToast"));
    // The cast relies on the constructor having installed a QHBoxLayout. With the height fixed at
    // 38 and no vertical margins, the 24 px button has 7 px above and below.
    auto* row = static_cast<QHBoxLayout*>(toast->layout());
    row->setSpacing(12);
    row->setContentsMargins(16, 0, 6, 0);
    toast->m_button = new CapsuleButton(tr("Start Over"), toast);
    // With the toast as context, the connection ends when the toast is destroyed; an empty
    // startOver makes the click do nothing.
    connect(toast->m_button, &QPushButton::clicked, toast, [startOver = std::move(startOver)] {
        if (startOver)
            startOver();
    });
    row->addWidget(toast->m_button, 0, Qt::AlignVCenter);
    toast->setFixedHeight(38);
    return toast;
}

void PlayerToast::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}

void PlayerToast::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Raised on each show event, so a toast that is hidden and shown again alerts again.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
