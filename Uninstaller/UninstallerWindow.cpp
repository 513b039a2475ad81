#include "Uninstaller/UninstallerWindow.h"

#include "Uninstaller/QuitGuard.h"
#include "Uninstaller/Screens.h"
#include "Uninstaller/UninstallerModel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

namespace Uninstaller {

namespace {

// A title, a menu and minimizing; closing unless busy. Custom hints, so the
// window manager offers no more than these (the window keeps a fixed size).
Qt::WindowFlags windowHints(bool busy)
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint;
    if (!busy)
        flags |= Qt::WindowCloseButtonHint;
    return flags;
}

} // namespace

UninstallerWindow::UninstallerWindow(UninstallerModel& model, QuitGuard& guard, QWidget* parent)
    : QWidget(parent), m_model(model), m_guard(guard)
{
    setObjectName(QStringLiteral("uninstall"));
    setWindowTitle(QCoreApplication::translate("Uninstaller", "Uninstall Kestrin"));
    setWindowFlags(windowHints(false));
    setFixedWidth(fixedWidth);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 8, 24, 20);
    m_layout->setSpacing(14);

    auto* quit = new QShortcut(QKeySequence::Quit, this);
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, &m_guard, &QuitGuard::requestTerminate);

    for (auto signal : {&UninstallerModel::phaseChanged, &UninstallerModel::inventoryChanged,
                        &UninstallerModel::waitingForQuitChanged, &UninstallerModel::rowStatesChanged})
        connect(&m_model, signal, this, &UninstallerWindow::rebuild);
    connect(&m_model, &UninstallerModel::isConfirmingChanged, this, &UninstallerWindow::showConfirmation);
    connect(&m_model, &UninstallerModel::isBusyChanged, this, &UninstallerWindow::followBusy);
    rebuild();
}

bool UninstallerWindow::offersCloseButton() const
{
    const QWindow* handle = windowHandle();
    return (handle ? handle->flags() : windowFlags()).testFlag(Qt::WindowCloseButtonHint);
}

void UninstallerWindow::followBusy()
{
    const Qt::WindowFlags flags = windowHints(m_model.isBusy());
    // The native window takes the new hints while shown; setWindowFlags
    // would hide and recreate it.
    overrideWindowFlags(flags);
    if (QWindow* handle = windowHandle())
        handle->setFlags(flags);
}

void UninstallerWindow::rebuild()
{
    if (m_screen) {
        m_layout->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = Screens::build(m_model, Screens::Actions{[this] { m_guard.requestTerminate(); }}, this);
    m_layout->addWidget(m_screen);
    m_screen->show();
    m_layout->activate();
    const int height = m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(fixedWidth)
                                                     : m_layout->totalSizeHint().height();
    setFixedHeight(height);
}

void UninstallerWindow::showConfirmation()
{
    if (!m_model.isConfirming() || m_confirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("Uninstaller", "Uninstall Kestrin"),
                                QCoreApplication::translate("Uninstaller", "Permanently remove Kestrin and its data?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setInformativeText(QCoreApplication::translate(
        "Uninstaller", "This can’t be undone. The app, your settings, playback history and positions, recent "
                       "torrent copies and cache are deleted. If Kestrin is open, it is asked to quit first."));
    QPushButton* cancel = box->addButton(QCoreApplication::translate("Uninstaller", "Cancel"), QMessageBox::RejectRole);
    QPushButton* uninstall =
        box->addButton(QCoreApplication::translate("Uninstaller", "Uninstall"), QMessageBox::DestructiveRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    uninstall->setObjectName(QStringLiteral("uninstall"));
    uninstall->setAutoDefault(false);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, uninstall] {
        const bool confirmed = box->clickedButton() == uninstall;
        m_model.setConfirming(false);
        if (confirmed)
            m_model.startUninstall();
    });
    m_confirmation = box;
    box->open();
}

void UninstallerWindow::closeEvent(QCloseEvent* event)
{
    if (m_guard.shouldTerminate()) {
        event->accept();
        return;
    }
    event->ignore();
    emit m_guard.refused();
}

} // namespace Uninstaller
