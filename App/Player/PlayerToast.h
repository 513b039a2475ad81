#pragma once

// PlayerToast: a small dark notice at the top of the video while playback
// goes on: the offline toast, the history warning and the resume notice
// (with "Start Over"). Toasts without a button let the pointer through; each
// announces its text to screen readers when shown.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPushButton;

class PlayerToast : public QWidget {
    Q_OBJECT

public:
    // "You’re offline — playing from cache. Downloading resumes automatically."
    static PlayerToast* offline(QWidget* parent);
    static PlayerToast* historyWarning(const QString& message, QWidget* parent);
    // "Resumed at <clock>" with "Start Over".
    static PlayerToast* resume(std::int64_t positionMs, std::function<void()> startOver, QWidget* parent);

    const QString& text() const { return m_text; }
    const QString& announcement() const { return m_announcement; }
    QPushButton* button() const { return m_button; }

    // The shadow under a toast of `size` (black at 35 %, blur 15, 5 down):
    // rendered once per size and pixel ratio, `kShadowBlur` wider on every
    // side than the toast.
    static constexpr int kShadowBlur = 15;
    static constexpr int kShadowOffset = 5;
    static QImage shadowImage(QSize size, qreal ratio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    PlayerToast(const QString& symbol, const QString& text, const QString& announcement, QWidget* parent);

    QString m_text;
    QString m_announcement;
    QPushButton* m_button = nullptr;
    PanelShape m_shape{{0.5, 19, QColor(44, 44, 46, 240), QColor::fromRgbF(1, 1, 1, 0.14), 0.5}};
};

// The stack of toasts at the top of the screen; it draws their shadows,
// which reach beyond the toasts, under them.
class ToastColumn final : public QWidget {
    Q_OBJECT

public:
    explicit ToastColumn(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
