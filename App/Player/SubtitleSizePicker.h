#pragma once

// SubtitleSizePicker: the subtitle size as a segmented control of three
// exclusive segments bound to the settings model's size. The chosen segment
// is filled with the palette's highlight, so it shows on a light settings
// window and on the dark tracks popover alike. The settings form's style
// shows an "Aa" sample drawn at the size (10, 12, 15 px semibold, a mask
// tinted like the segment's text, cached per size and pixel ratio) beside
// each name; the tracks popover's row shows "Size" (painted, never spoken)
// and the names only. The
// control is one focus stop: Left and Right (or Up and Down) move the
// choice. Every control follows the model, so two of them stay in step.
//
// Thread: GUI thread. REQUIRES: the settings model outlives the picker.

#include "Core/SubtitleSize.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class CaptionItem;
class SettingsModel;

class SubtitleSizePicker final : public QWidget {
    Q_OBJECT

public:
    // Drawn segments of the control (the chosen one filled).
    class Segment;

    enum class Style { samples, row };

    SubtitleSizePicker(SettingsModel* settings, Style style, QWidget* parent = nullptr);

    // Chooses the size at `index` (0 compact, 1 normal, 2 large); any other
    // index changes nothing.
    void choose(int index);
    // The checked index, -1 when none.
    int checkedIndex() const;
    QAbstractButton* button(int index) const;

    // "Aa" at the size, white on transparent (a mask), at `devicePixelRatio`.
    static QImage sample(SubtitleSize size, qreal devicePixelRatio);
    // The sample tinted with `color`.
    static QPixmap tintedSample(SubtitleSize size, const QColor& color, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void sync();

    SettingsModel* m_settings;
    QButtonGroup* m_group;
    QWidget* m_track = nullptr; // the segments' row
    CaptionItem* m_caption = nullptr; // "Size" in the row style; owned by the layout
};
