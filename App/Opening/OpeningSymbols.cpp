/*
 * Finds, tints and caches the symbols, and draws them on rounded tiles. A tile keeps a function
 * from palette to colours rather than the colours themselves; each paint evaluates it and asks
 * Symbol for a matching pixmap. The cache key includes tint and pixel ratio, so a palette or
 * screen change leads to a new rendering instead of a stale one.
 */
#include "App/Opening/OpeningSymbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace Opening {

// "xmark.circle.fill" becomes ":/opening/symbols/xmark-circle-fill.svg". The icon theme is asked
// for the dotted name.
QString Symbol::bundledPath(const QString& name)
{
    QString file = name;
    file.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral(":/opening/symbols/") + file + QStringLiteral(".svg");
}

QPixmap Symbol::pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(tint.rgba()).arg(devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // A size of 16 at ratio 1.5 gives 24 pixels. The lower bound of 1 avoids a null pixmap, which
    // can't be painted on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap result;
    const QIcon themed = QIcon::fromTheme(name);
    if (!themed.isNull()) {
        result = themed.pixmap(QSize(pixels, pixels));
    } else {
        result = QIcon(bundledPath(name)).pixmap(QSize(pixels, pixels));
        // A symbol found nowhere becomes a transparent square, so callers still get a pixmap.
        if (result.isNull()) {
            result = QPixmap(pixels, pixels);
            result.fill(Qt::transparent);
        }
        QPainter painter(&result);
        // SourceIn keeps the glyph's alpha and replaces its colour with the tint. Theme icons skip
        // this and keep their own colours.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}

QIcon Symbol::icon(const QString& name, int size, const QColor& tint, qreal devicePixelRatio)
{
    return QIcon(pixmap(name, size, tint, devicePixelRatio));
}

// Fixed colours are wrapped in a function that ignores the palette, so painting has a single path.
SymbolTile::SymbolTile(QString symbol, int size, QColor tint, QColor background, QWidget* parent)
    : SymbolTile(std::move(symbol), size, Colors([tint, background](const QPalette&) { return std::pair{tint, background}; }),
                 parent)
{
}

SymbolTile::SymbolTile(QString symbol, int size, Colors colors, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_colors(std::move(colors))
{
    setFixedSize(size, size);
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolTile::setColors(QColor tint, QColor background)
{
    m_colors = [tint, background](const QPalette&) { return std::pair{tint, background}; };
    update();
}

std::pair<QColor, QColor> SymbolTile::colors() const
{
    return m_colors(palette());
}

SymbolTile::Colors SymbolTile::accent()
{
    return [](const QPalette& palette) {
        const QColor accent = palette.color(QPalette::Highlight);
        return std::pair{accent, withOpacity(accent, 0.14)};
    };
}

SymbolTile::Colors SymbolTile::secondary()
{
    return [](const QPalette& palette) {
        const QColor text = palette.color(QPalette::WindowText);
        return std::pair{withOpacity(text, 0.6), withOpacity(text, 0.05)};
    };
}

void SymbolTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    // For a size of 60 the corner radius is 15, the glyph qRound(25.2) = 25, and its offset (60 -
    // 25) / 2 = 17 in integer division.
    square.addRoundedRect(QRectF(rect()), 0.25 * m_size, 0.25 * m_size);
    const auto [tint, background] = colors();
    painter.fillPath(square, background);
    const int glyph = qRound(0.42 * m_size);
    const QPixmap image = Symbol::pixmap(m_symbol, glyph, tint, devicePixelRatioF());
    painter.drawPixmap(QPoint((m_size - glyph) / 2, (m_size - glyph) / 2), image);
}

// Scales the alpha instead of setting it: 0.6 on a half-transparent colour gives 0.3.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor systemOrange()
{
    return QColor(0xff, 0x95, 0x00);
}

} // namespace Opening
