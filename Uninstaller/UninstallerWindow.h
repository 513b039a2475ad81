#pragma once

// The uninstaller's one window ("uninstall"): 540 pixels wide, as high as
// the screen of the model's phase, rebuilt on every change of the model; the
// confirmation alert while the model confirms. Closing the window and Ctrl+Q
// go through the quit guard; a refused close keeps the window open (window
// managers still draw the close button enabled).
//
// Thread: GUI thread.

#include <QPointer>
#include <QWidget>

#include <QMessageBox>
class QVBoxLayout;

namespace Uninstaller {

class QuitGuard;
class UninstallerModel;

class UninstallerWindow : public QWidget {
    Q_OBJECT
public:
    UninstallerWindow(UninstallerModel& model, QuitGuard& guard, QWidget* parent = nullptr);

    QWidget* screen() const { return m_screen; }
    QMessageBox* confirmation() const { return m_confirmation; }

    static constexpr int fixedWidth = 540;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild();
    void showConfirmation();

    UninstallerModel& m_model;
    QuitGuard& m_guard;
    QVBoxLayout* m_layout;
    QWidget* m_screen = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_rebuildQueued = false;
};

} // namespace Uninstaller
