/*
 * Keeps at most one floating window around a cleaning card. A visible update() makes the window if
 * there is none, and a hiding one deletes it; the guarded pointer then turns null, so the next
 * visible call starts afresh. Both paths of a visible call end in a queued second fitAndCenter().
 */
#include "App/Quit/CleaningPanelController.h"

#include "App/Player/CleaningCard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

CleaningPanelController::CleaningPanelController(QObject* parent) : QObject(parent) {}

CleaningPanelController::~CleaningPanelController()
{
    // The panel has no parent widget to delete it, so the controller must; deleting null is
    // harmless.
    delete m_panel.data();
}

void CleaningPanelController::update(bool visible, PlayerQuitState& quit)
{
    if (!visible) {
        if (m_panel) {
            m_panel->hide();
            delete m_panel.data();
        }
        return;
    }
    // The quit state is used only while making a panel: a later call with another one leaves the
    // existing card on the first.
    if (!m_panel) {
        auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        panel->setAttribute(Qt::WA_TranslucentBackground);
        panel->setWindowTitle(tr("Cleaning Up…"));
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto* card = new CleaningCard(&quit, panel);
        layout->addWidget(card);
        m_panel = panel;
        // Needs m_panel to be set already, and runs before show() so that the window does not
        // appear elsewhere and then jump.
        fitAndCenter();
        panel->show();
        panel->raise();
        panel->activateWindow();
        card->setFocus();
    }
    QPointer<CleaningPanelController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->fitAndCenter();
    });
}

void CleaningPanelController::fitAndCenter()
{
    if (!m_panel)
        return;
    m_panel->adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    m_panel->move(area.center().x() - m_panel->width() / 2, area.center().y() - m_panel->height() / 2);
}
