/*
 * Keeps the window's geometry as one base64 string in a small JSON file. The constructor reads it
 * over a default size and closeEvent writes it back. A failed read leaves the default, and a
 * failed write does not stop the close.
 */
#include "App/Shell/MainWindow.h"

#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Logging.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

MainWindow::MainWindow(QWidget* content, QString stateFile, bool restores, QWidget* parent)
    : QMainWindow(parent)
    , m_stateFile(std::move(stateFile))
{
    setWindowTitle(tr("Kestrin"));
    setCentralWidget(content);
    // Must come before restoreGeometry, which replaces it when there is something to restore.
    resize(760, 480);
    if (!restores || m_stateFile.isEmpty())
        return;
    QFile file(m_stateFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return;
    // Malformed JSON yields an empty object and so an empty geometry, which is skipped below.
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    const QByteArray geometry = QByteArray::fromBase64(state.value(QStringLiteral("geometry")).toString().toLatin1());
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

QString MainWindow::defaultStateFile()
{
    return AppPaths::current().stateDirectory() + QStringLiteral("/main-window.json");
}

void MainWindow::saveGeometryState() const
{
    if (m_stateFile.isEmpty())
        return;
    if (!AppPaths::makeFolder(QFileInfo(m_stateFile).absolutePath()))
        return;
    // The old file is replaced only by commit(), so a failure on the way leaves it intact.
    QSaveFile file(m_stateFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QJsonObject state{{QStringLiteral("geometry"), QString::fromLatin1(saveGeometry().toBase64())}};
    file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
    // Set before commit(), so the file is already limited to its owner when it takes its final
    // name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.commit())
        qCWarning(lcPlatform) << "could not keep the main window's geometry:" << file.errorString();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A window closed while hidden has not really been closed by anyone.
    const bool wasVisible = isVisible();
    // Saved before the base class handles the event, while the window still has the geometry the
    // user left.
    saveGeometryState();
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && wasVisible)
        emit closeAccepted();
}
