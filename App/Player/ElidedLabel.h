#pragma once

// ElidedLabel: one line of untrusted text (names from strangers' torrents):
// drawn as plain text, control characters shown as spaces, elided to the
// width it is given (in the middle by default) and never asking for more
// width than `minimumWidthHint`, so a long name never widens the layout.
//
// Thread: GUI thread.

#include <QWidget>

class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // The text as drawn at the current width.
    QString shownText() const;
    // The width the text takes once elided to `available`, rounded up.
    int shownWidth(int available) const;
    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);
    void setColor(const QColor& color);

    // One line without control characters.
    static QString singleLine(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_line;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor m_color;
};
