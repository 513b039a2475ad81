// Widget tests: one QApplication on the offscreen platform with the Fusion
// style, light and dark palettes, and screenshots under <build>/screenshots
// (the test target defines KESTRIN_SCREENSHOT_DIR).
#pragma once

#include "App/Settings/FusionPalette.h"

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
    return fusionDarkPalette();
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
