#pragma once

// SubtitleSizePicker: the subtitle size as three exclusive buttons bound to
// the settings model's size. The settings form's style shows an "Aa" sample
// drawn at the size (10, 12, 15 px semibold, a mask tinted by the palette,
// cached per size and pixel ratio) beside each name; the tracks popover's
// row shows "Size" and the names only. Every control follows the model, so
// two of them stay in step.
//
// Thread: GUI thread. REQUIRES: the settings model outlives the picker.

#include "Core/SubtitleSize.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class SettingsModel;

class SubtitleSizePicker final : public QWidget {
    Q_OBJECT

public:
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

private:
    void sync();

    SettingsModel* m_settings;
    QButtonGroup* m_group;
};
