#pragma once

// StatusChip: the capsule of live transfer figures in the player's top
// trailing corner: the buffering pieces while rebuffering, then download,
// upload, peers, cache and CPU items as StatusChipContent asks. Each figure
// sits in a ChipValue as wide as its widest sample, so changing figures
// never change the chip's width. One accessibility element, "Session
// status", whose value is the spoken summary.
//
// A change of content animates over 0.2 s (ease in and out): the capsule's
// width moves from the old to the new, items that appear fade in, items
// that go fade out where they stood; with reduced motion the change is
// immediate.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"
#include "App/Player/SessionStatusText.h"

#include <QPixmap>
#include <QWidget>

#include <optional>
#include <vector>

class PiecesIndicator;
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

    // Reduced motion for the change animation and the buffering pieces;
    // none follows the desktop.
    void setReduceMotion(std::optional<bool> reduceMotion);
    // The change animation (0 to 1); tests drive its current time.
    QVariantAnimation* changeAnimation() const { return m_change; }
    // Ends a running change animation at once.
    void finishChange();
    // The items fading out during a change.
    int fadingOutCount() const { return static_cast<int>(m_leaving.size()); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QWidget* box = nullptr;
        ChipValue* value = nullptr;
    };
    // An item that left in a change: its picture, drawn fading at its old
    // distance from the trailing edge.
    struct Leaving {
        QPixmap picture;
        QPoint fromTrailing;
    };
    Item addItem(const QString& symbol, QStringList widest);
    QList<QWidget*> boxes() const;
    void changeStep(double progress);
    void placeRow();

    StatusChipContent m_content;
    std::optional<SessionStatus> m_status;
    std::optional<bool> m_reduceMotion;
    bool m_started = false; // the first content never animates
    QWidget* m_rowWidget;
    QHBoxLayout* m_row;
    PiecesIndicator* m_buffering;
    Item m_download;
    Item m_upload;
    Item m_peers;
    Item m_cache;
    Item m_cpu;
    QVariantAnimation* m_change;
    double m_fromWidth = 0;
    double m_progress = 1;
    std::vector<Leaving> m_leaving;
    QList<QWidget*> m_arriving;
    PanelShape m_shape{{0.25, 1e6, QColor(28, 28, 30, 150), QColor::fromRgbF(1, 1, 1, 0.12), 0.5}};
};
