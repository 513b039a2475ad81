// Shared pieces of the legal window tests: the application on the offscreen
// platform, light and dark palettes, screenshots, a licence directory built
// from a small manifest, and an in-memory acceptance store.
#pragma once

#include "Core/Legal/AcceptedLicense.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>

#include <chrono>
#include <functional>

namespace legal_test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "legal_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* a = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return a;
    }();
    return *application;
}

enum class Appearance { light, dark };

inline const char* appearanceName(Appearance appearance) {
    return appearance == Appearance::dark ? "dark" : "light";
}

inline QPalette palette(Appearance appearance) {
    app();
    if (appearance == Appearance::light) return QApplication::style()->standardPalette();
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

inline void setAppearance(Appearance appearance) {
    QApplication::setPalette(palette(appearance));
}

// The interface language and the locale of dates: "en_US", "ru_RU", "es_ES"
// or "uk_UA", with the application's translation of that language.
inline void setLanguage(const QString& localeName) {
    app();
    static QTranslator* current = nullptr;
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    QLocale::setDefault(QLocale(localeName));
    const QString code = localeName.left(2);
    if (code == QLatin1String("en")) return;
    current = new QTranslator;
    EXPECT_TRUE(current->load(QStringLiteral(":/i18n/kestrin_") + code + QStringLiteral(".qm"))) << code.toStdString();
    QCoreApplication::installTranslator(current);
}

// Runs the event loop until `done` holds, at most `bound`.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline void pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Saves `widget` as <build>/screenshots/<name>.png.
inline void screenshot(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    pump();
    const QString path = QStringLiteral(KESTRIN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

class MemoryStore : public LicenseAcceptanceStore {
public:
    explicit MemoryStore(std::optional<AcceptedLicense> stored = std::nullopt) : stored(std::move(stored)) {}
    std::optional<AcceptedLicense> load() override { return stored; }
    void save(const AcceptedLicense& record) override { stored = record; }
    std::optional<AcceptedLicense> stored;
};

} // namespace legal_test
