// Shared pieces of the legal window tests: the widget application with its
// palettes and screenshots (support/widget_appearance.h), a licence directory
// built from a small manifest, and an in-memory acceptance store.
#pragma once

#include "Core/Legal/AcceptedLicense.h"

#include "support/qt_printers.h"
#include "support/widget_appearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>

#include <chrono>
#include <functional>

namespace legal_test {

using kestrin::test::Appearance;
using kestrin::test::appearanceName;
using kestrin::test::screenshot;
using kestrin::test::setAppearance;

inline QApplication& app() { return kestrin::test::widgetApplication(); }

inline QPalette palette(Appearance appearance) { return kestrin::test::appearancePalette(appearance); }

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
