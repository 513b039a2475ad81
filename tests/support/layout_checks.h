// Widget tests in every shipped language: loading the application's
// translation, and checking that no label or button is cut after a layout.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <string>

namespace kestrin::test {

// Loads the application's translation for `localeName` ("ru_RU", "en_US",
// ...) and makes it the default locale. English has a catalogue too (its
// plural forms), which the program loads as it loads any other.
inline void setLanguage(const QString& localeName)
{
    static QTranslator* current = nullptr;
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    QLocale::setDefault(QLocale(localeName));
    const QString code = localeName.left(2);
    current = new QTranslator;
    EXPECT_TRUE(current->load(QStringLiteral(":/i18n/kestrin_") + code + QStringLiteral(".qm"))) << code.toStdString();
    QCoreApplication::installTranslator(current);
}

// Labels as tall as their wrapped text needs (as wide as it, unwrapped),
// buttons as wide as their text; `skip` names labels cut on purpose (elided).
inline void expectNothingCut(QWidget* top, const std::string& where,
                             const std::function<bool(QLabel*)>& skip = {})
{
    for (QLabel* label : top->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(top) || label->text().isEmpty() || (skip && skip(label)))
            continue;
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << where << ": " << label->text().toStdString();
        } else {
            EXPECT_GE(label->width(), label->sizeHint().width()) << where << ": " << label->text().toStdString();
        }
    }
    for (QPushButton* button : top->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(top)) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << where << ": " << button->text().toStdString();
        }
    }
}

}  // namespace kestrin::test
