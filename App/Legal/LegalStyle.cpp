/*
 * Derives colours and style sheet snippets from a palette. Results are fixed at the time of the
 * call, so callers need to ask again after a palette change.
 */
#include "App/Legal/LegalStyle.h"

namespace LegalStyle {

namespace {

QString rgba(const QColor& color) {
    // Two decimals suffice for the alphas used here: 0.10 is written as 0.10.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 2);
}

QColor mixed(const QColor& a, const QColor& b, qreal t) {
    // A t of 0 gives a and 1 gives b; the result is opaque. Black over white at 0.35 gives a grey
    // of about 89 in each channel.
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

} // namespace

QColor accent(const QPalette& palette, qreal alpha) {
    QColor color = palette.color(QPalette::Highlight);
    color.setAlphaF(alpha);
    return color;
}

QColor secondaryText(const QPalette& palette) {
    return mixed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.35);
}

QColor tertiaryText(const QPalette& palette) {
    // The larger share of the window colour makes this fainter than secondaryText().
    return mixed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.6);
}

void makeSecondary(QWidget* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryText(palette));
    palette.setColor(QPalette::Text, secondaryText(palette));
    label->setPalette(palette);
}

QString accentBox(const QPalette& palette, const QString& objectName, int radius) {
    // The #name selector limits the box to the widget with that object name, so its children get
    // no border.
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(objectName, rgba(accent(palette, 0.10)), rgba(accent(palette, 0.30)))
        .arg(radius);
}

QString textBox(const QPalette& palette, const QString& objectName) {
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
        .arg(objectName, rgba(palette.color(QPalette::Base)), rgba(palette.color(QPalette::Mid)));
}

} // namespace LegalStyle
