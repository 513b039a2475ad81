#pragma once

// HUDButton: the round button of the control bar: a white symbol, a disc of
// white at 18 % behind it while active or hovered, drawn at 60 % while
// pressed. Only the disc takes clicks.
//
// Thread: GUI thread.

#include <QAbstractButton>
#include <QString>

class HUDButton : public QAbstractButton {
    Q_OBJECT

public:
    // `diameter` of the disc, `symbolSize` of the symbol (logical pixels).
    HUDButton(int diameter, int symbolSize, QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    const QString& symbol() const { return m_symbol; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const int m_diameter;
    const int m_symbolSize;
    QString m_symbol;
    bool m_active = false;
    bool m_hovering = false;
};
