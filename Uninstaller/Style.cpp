#include "Uninstaller/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace Uninstaller::Style {

namespace {

// Freedesktop icon names for the symbols that have a close equivalent.
QString themeName(const QString& symbol)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("app"), QStringLiteral("application-x-executable")},
    };
    return names.value(symbol);
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

} // namespace

QColor secondary(const QPalette& palette)
{
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.4);
}

QColor controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor separator(const QPalette& palette)
{
    return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.78);
}

QPixmap symbol(const QString& name, const QColor& color, int size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon;
    if (const QString theme = themeName(name); !theme.isEmpty())
        icon = QIcon::fromTheme(theme);
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/uninstaller/symbols/%1.svg").arg(name));
    QImage image = icon.pixmap(QSize(size, size), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
    // Dark parts take the colour, light parts stay white: one-colour symbols
    // whatever the theme's icon colours are.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAlpha(pixel) == 0)
                continue;
            const double light = qGray(pixel) / 255.0;
            const QColor tinted = mix(color, Qt::white, light);
            line[x] = qRgba(tinted.red(), tinted.green(), tinted.blue(), qAlpha(pixel));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon applicationIcon()
{
    const QIcon window = QApplication::windowIcon();
    if (!window.isNull() && !window.availableSizes().isEmpty())
        return window;
    return QIcon(QStringLiteral(":/uninstaller/symbols/kestrin.svg"));
}

QFont captionFont(const QFont& base, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1.5));
    return font;
}

QLabel* symbolLabel(const QString& name, const QColor& color, int width, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol"));
    label->setProperty("symbolName", name);
    label->setProperty("symbolColor", color);
    label->setPixmap(symbol(name, color, 16));
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setAccessibleName(QString());
    return label;
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, separator(palette));
    line->setPalette(palette);
    return line;
}

} // namespace Uninstaller::Style
