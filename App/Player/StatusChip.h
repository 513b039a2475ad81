#pragma once

// StatusChip: the capsule of live transfer figures in the player's top
// trailing corner: the buffering pieces while rebuffering, then download,
// upload, peers, cache and CPU items as StatusChipContent asks. Each figure
// sits in a ChipValue as wide as its widest sample, so changing figures
// never change the chip's width. One accessibility element, "Session
// status", whose value is the spoken summary.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"
#include "App/Player/SessionStatusText.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QVariantAnimation;

// One figure's text box: as wide as the widest of its samples, the text
// elided in the middle when wider.
class ChipValue final : public QWidget {
    Q_OBJECT

public:
    ChipValue(QStringList widest, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList m_widest;
    QString m_text;
    int m_width = 0;
};

class StatusChip final : public QWidget {
    Q_OBJECT

public:
    explicit StatusChip(QWidget* parent = nullptr);

    void set(const StatusChipContent& content, const std::optional<SessionStatus>& status);
    const StatusChipContent& content() const { return m_content; }
    // The spoken value.
    QString summary() const;
    // The figure boxes in drawing order, for tests.
    QList<ChipValue*> values() const;

    // The width of the chip with every item shown.
    static int maximumWidth(bool showsCPU);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Item {
        QWidget* box = nullptr;
        ChipValue* value = nullptr;
    };
    Item addItem(const QString& symbol, QStringList widest);

    StatusChipContent m_content;
    std::optional<SessionStatus> m_status;
    QHBoxLayout* m_row;
    QWidget* m_buffering;
    Item m_download;
    Item m_upload;
    Item m_peers;
    Item m_cache;
    Item m_cpu;
    PanelShape m_shape{{0.25, 1e6, QColor(28, 28, 30, 150), QColor::fromRgbF(1, 1, 1, 0.12), 0.5}};
};
