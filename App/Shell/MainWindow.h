#pragma once

// The main window ("main", titled "Kestrin"): the menu bar and one content
// widget (the start window, or the harness window). Its geometry is kept in
// "$XDG_STATE_HOME/com.tarrow.Kestrin/main-window.json" when it closes and
// restored when it is made, unless restoration is off for this launch
// ("ApplePersistenceIgnoreState").
//
// GUI thread.

#include <QMainWindow>
#include <QString>

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `stateFile`: empty keeps nothing.
    MainWindow(QWidget* content, QString stateFile, bool restores, QWidget* parent = nullptr);

    static QString defaultStateFile();

    // Writes the geometry now (the quit does, before the process ends).
    void saveGeometryState() const;

signals:
    // The window accepted a close while it was visible (it is deleted next);
    // a close of the hidden window is not reported.
    void closeAccepted();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString m_stateFile;
};
