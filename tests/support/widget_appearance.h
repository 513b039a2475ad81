// Widget tests: one QApplication on the offscreen platform with the Fusion
// style, light and dark palettes, and screenshots under <build>/screenshots
// (the test target defines KESTRIN_SCREENSHOT_DIR).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace kestrin::test {

inline QApplication& widgetApplication()
{
    static int argc = 1;
    static char name[] = "kestrin_widget_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return a;
    }();
    return *application;
}

enum class Appearance { light, dark };

inline const char* appearanceName(Appearance appearance) { return appearance == Appearance::dark ? "dark" : "light"; }

inline QPalette appearancePalette(Appearance appearance)
{
    widgetApplication();
    if (appearance == Appearance::light)
        return QApplication::style()->standardPalette();
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2e), base(0x1e, 0x1e, 0x20), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x7d, 0xf6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5a, 0xa0, 0xff));
    p.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x55));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    return p;
}

inline void setAppearance(Appearance appearance) { QApplication::setPalette(appearancePalette(appearance)); }

#ifdef KESTRIN_SCREENSHOT_DIR
// Saves `widget` as <build>/screenshots/<name>.png, after a few rounds of
// events so that the last layout is drawn.
inline void screenshot(QWidget* widget, const QString& name)
{
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const QString path = QStringLiteral(KESTRIN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}
#endif

}  // namespace kestrin::test
