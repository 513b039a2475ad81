#include "Uninstaller/UninstallerModel.h"

#include "Core/Async/HandOver.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <variant>

namespace Uninstaller {

// The one queued path from the worker to the model: events and then the
// report travel as one signal type, so they keep their order.
class RunRelay : public QObject {
    Q_OBJECT
public:
    using Message = std::variant<UninstallEvent, UninstallReport>;
signals:
    void message(const std::shared_ptr<const Message>& message);
};

UninstallerModel::UninstallerModel(UninstallEngine engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_revealer(&UninstallerModel::revealInFileManager)
{
    m_inventory = buildInventory();
    restingPhase();
}

UninstallerModel::~UninstallerModel()
{
    m_worker.request_stop();
    if (m_worker.joinable())
        m_worker.join();
}

Inventory UninstallerModel::buildInventory() const
{
    // The engine keeps its services private; it builds with the same ones.
    return m_engine.buildInventory();
}

void UninstallerModel::restingPhase()
{
    const bool anySkipped = std::any_of(m_inventory.items.begin(), m_inventory.items.end(), [](const auto& item) {
        return item.state.kind == ItemState::Kind::skipped;
    });
    setPhase(!m_inventory.removableItems().empty() || anySkipped ? Phase::review : Phase::nothingToRemove);
}

void UninstallerModel::setPhase(Phase phase, std::optional<UninstallReport> report)
{
    const bool wasBusy = isBusy();
    const bool changed = phase != m_phase || report != m_report;
    m_phase = phase;
    m_report = std::move(report);
    if (changed)
        emit phaseChanged();
    if (wasBusy != isBusy())
        emit isBusyChanged();
}

void UninstallerModel::setWaitingForQuit(bool waiting)
{
    if (waiting == m_waitingForQuit)
        return;
    const bool wasBusy = isBusy();
    m_waitingForQuit = waiting;
    emit waitingForQuitChanged();
    if (wasBusy != isBusy())
        emit isBusyChanged();
}

void UninstallerModel::setConfirming(bool confirming)
{
    if (confirming == m_isConfirming)
        return;
    m_isConfirming = confirming;
    emit isConfirmingChanged();
}

void UninstallerModel::setRow(const QString& id, RowState state)
{
    m_rowStates[id] = state;
    emit rowStatesChanged();
}

int UninstallerModel::finishedCount() const
{
    return static_cast<int>(std::count_if(m_rowStates.begin(), m_rowStates.end(), [](const auto& entry) {
        return entry.second == RowState::done || entry.second == RowState::failed;
    }));
}

void UninstallerModel::refresh()
{
    m_inventory = buildInventory();
    emit inventoryChanged();
    m_rowStates.clear();
    emit rowStatesChanged();
    restingPhase();
}

void UninstallerModel::startUninstall()
{
    if (m_phase != Phase::review && m_phase != Phase::quitFailed)
        return;
    m_inventory = buildInventory();
    emit inventoryChanged();
    m_rowStates.clear();
    for (const auto& item : m_inventory.items)
        m_rowStates[item.id] = RowState::pending;
    emit rowStatesChanged();
    setWaitingForQuit(false);
    setPhase(Phase::working);

    // The previous worker belongs to a finished run: its report was its last act.
    if (m_worker.joinable())
        m_worker.join();
    auto relay = std::shared_ptr<RunRelay>(new RunRelay, [](RunRelay* r) { r->deleteLater(); });
    connect(relay.get(), &RunRelay::message, this,
            [this](const std::shared_ptr<const RunRelay::Message>& message) {
                if (const auto* event = std::get_if<UninstallEvent>(message.get()))
                    apply(*event);
                else
                    finish(std::get<UninstallReport>(*message));
            },
            Qt::DirectConnection);
    m_worker = std::jthread([engine = m_engine, inventory = m_inventory, relay](std::stop_token stop) {
        // Each message is handed to the GUI thread and emitted there; it keeps
        // the relay alive until then.
        const auto send = [&relay](RunRelay::Message message) {
            auto shared = std::make_shared<const RunRelay::Message>(std::move(message));
            QMetaObject::invokeMethod(
                relay.get(), Async::HandedOver([relay, shared] { emit relay->message(shared); }), Qt::QueuedConnection);
        };
        UninstallReport report = engine.run(inventory, [&send](const UninstallEvent& event) { send(event); }, stop);
        send(std::move(report));
    });
}

void UninstallerModel::cancelRun()
{
    m_worker.request_stop();
}

void UninstallerModel::apply(const UninstallEvent& event)
{
    switch (event.kind) {
    case UninstallEvent::Kind::removing:
        setWaitingForQuit(false);
        setRow(event.item.id, RowState::running);
        break;
    case UninstallEvent::Kind::finished: {
        const auto kind = event.outcome.kind;
        const bool failed = kind == ItemOutcome::Kind::skipped || kind == ItemOutcome::Kind::failed;
        setRow(event.item.id, failed ? RowState::failed : RowState::done);
        break;
    }
    case UninstallEvent::Kind::waitingForQuit:
        setWaitingForQuit(true);
        break;
    }
}

void UninstallerModel::finish(const UninstallReport& report)
{
    setWaitingForQuit(false);
    switch (report.outcome) {
    case UninstallOutcome::completed:
    case UninstallOutcome::incomplete:
        setPhase(Phase::finished, report);
        break;
    case UninstallOutcome::didNotQuit:
        setPhase(Phase::quitFailed);
        break;
    case UninstallOutcome::cancelled:
        refresh();
        break;
    }
}

QString UninstallerModel::remainingPathsText(const UninstallReport& report)
{
    QStringList paths;
    for (const auto& entry : report.remaining())
        paths << entry.path;
    return paths.join(QLatin1Char('\n'));
}

void UninstallerModel::copyRemainingPaths(const UninstallReport& report)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(remainingPathsText(report));
}

void UninstallerModel::revealRemaining(const UninstallReport& report)
{
    QStringList existing;
    for (const auto& entry : report.remaining()) {
        if (QFileInfo(entry.path).exists() || QFileInfo(entry.path).isSymLink())
            existing << entry.path;
    }
    if (m_revealer)
        m_revealer(existing);
}

void UninstallerModel::revealInFileManager(const QStringList& paths)
{
    QStringList uris;
    for (const auto& path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    // No file manager service: open the folder of the first path, if any.
    if (!paths.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

} // namespace Uninstaller

#include "UninstallerModel.moc"
