#pragma once

// Labels for names from strangers' torrents: plain text, elided in the
// middle, never widening the window. GUI thread.

#include <QLabel>

namespace Opening {

// One line, elided in the middle.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Up to two centred lines; what does not fit is elided in the middle of the
// second line.
class TwoLineLabel final : public QLabel {
    Q_OBJECT
public:
    explicit TwoLineLabel(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }
    // The lines drawn at `width`.
    QStringList lines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Opening
