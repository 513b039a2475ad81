#pragma once

// The three building blocks of the screens: Header (application icon, title
// with an optional status symbol, detail), Card (a rounded, outlined panel
// holding rows without spacing) and PathRow (symbol, title, paths that can
// be selected, optional trailing note and reason; a warning look).
//
// Thread: GUI thread.

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <optional>

class QVBoxLayout;

namespace Uninstaller {

struct HeaderSymbol {
    QString name;
    QColor color;
};

class Header : public QWidget {
    Q_OBJECT
public:
    Header(const QString& title, const QString& detail, std::optional<HeaderSymbol> symbol,
           QWidget* parent = nullptr);
};

class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    // Rows sit one below the other with no space; the screens add dividers.
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_rows;
};

class PathRow : public QWidget {
    Q_OBJECT
public:
    PathRow(const QString& symbol, const QString& title, const QStringList& paths,
            std::optional<QString> trailing, std::optional<QString> reason, bool warning,
            QWidget* parent = nullptr);
};

} // namespace Uninstaller
