#pragma once

// A row of mutually exclusive segments. The row takes the keyboard focus as
// one stop (Tab); Left and Right (or Up and Down) move the choice. Each
// segment carries its title as accessible name and reports its checked
// state.
//
// GUI thread.

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QAbstractButton;

class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int currentIndex() const { return m_current; }
    // Without a signal.
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const;
    int count() const;

signals:
    // The user chose `index`.
    void activated(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void choose(int index);
    void colourSegments();

    QButtonGroup* m_group = nullptr;
    int m_current = -1;
};
