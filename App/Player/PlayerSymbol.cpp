#include "App/Player/PlayerSymbol.h"

#include <QHash>
#include <QPainter>

QString PlayerSymbol::path(const QString& name)
{
    return QStringLiteral(":/player/symbols/") + name + QStringLiteral(".svg");
}

QIcon PlayerSymbol::icon(const QString& name)
{
    return QIcon(path(name));
}

QPixmap PlayerSymbol::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    const int pixels = qRound(size * devicePixelRatio);
    // Rendered at exactly `pixels` (QIcon::pixmap(QSize) would multiply by
    // the application's own ratio once more).
    QPixmap result = icon(name).pixmap(QSize(size, size), devicePixelRatio);
    if (result.isNull() || result.width() != pixels) {
        result = QPixmap(pixels, pixels);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        icon(name).paint(&painter, result.rect());
    }
    result.setDevicePixelRatio(1);
    if (color != QColor(Qt::white)) {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}
