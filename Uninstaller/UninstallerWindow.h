#pragma once

// The uninstaller's one window ("uninstall"): 540 pixels wide, as high as
// the screen of the model's phase, rebuilt on every change of the model; the
// confirmation alert while the model confirms. While the model is busy the
// window asks the window manager for no close button: its Motif hints leave
// the close function out. Not every window manager honours that (openbox
// keeps its button whatever the hints say), so closing the window and Ctrl+Q
// go through the quit guard, and a close that arrives anyway is refused and
// keeps the window open.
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

    // Whether the window's hints offer the close button.
    bool offersCloseButton() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild();
    void showConfirmation();
    void followBusy();

    UninstallerModel& m_model;
    QuitGuard& m_guard;
    QVBoxLayout* m_layout;
    QWidget* m_screen = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_rebuildQueued = false;
};

} // namespace Uninstaller
