#pragma once

// A caption seen on screen and never spoken: a layout item, not a widget, so
// it is no node of the accessibility tree. For a caption whose control
// already carries the name; the widget whose layout holds it paints it from
// its paintEvent. GUI thread.

#include <QFont>
#include <QLayoutItem>
#include <QRect>
#include <QString>

class QColor;
class QPainter;

class CaptionItem final : public QLayoutItem {
public:
    CaptionItem(QString text, QFont font);

    QString text() const { return m_text; }
    // Draws the text left-aligned and vertically centred in the item's place.
    void paint(QPainter& painter, const QColor& color) const;

    QSize sizeHint() const override;
    QSize minimumSize() const override { return sizeHint(); }
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return false; }
    void setGeometry(const QRect& rect) override { m_geometry = rect; }
    QRect geometry() const override { return m_geometry; }

private:
    QString m_text;
    QFont m_font;
    QRect m_geometry;
};
