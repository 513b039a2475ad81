// OpeningModel: the one-time upload disclosure. Work items that would start
// network activity for a new torrent park here until the user acknowledged
// it; acknowledging (or abandoning the workflow) releases them all.

#include "App/Opening/OpeningModel.h"

#include <stop_token>

// A parked waiter resumes once, on a later turn of the event loop (the
// OneShot hands over through it), whether release or cancellation comes
// first; it then goes on only when its attempt is still current.
QCoro::Task<bool> OpeningModel::awaitDisclosure(QPointer<OpeningModel> self, std::uint64_t token,
                                                Async::Cancellation cancellation)
{
    if (!self->m_disclosure.isAcknowledged()) {
        if (self->m_sheet != Sheet::disclosure) {
            ++self->m_disclosurePresentations;
            self->setSheet(Sheet::disclosure);
        }
        const QUuid id = QUuid::createUuid();
        auto shot = std::make_shared<Async::OneShot<void>>();
        if (cancellation.isCancelled()) {
            shot->succeed({});
        } else {
            self->m_disclosureWaiters.emplace(id, shot);
        }
        const std::shared_ptr<Anchor> anchor = self->m_anchor;
        std::stop_callback onCancel(cancellation.token(), [anchor, id] {
            onMain(anchor, [id](OpeningModel& model) { model.cancelDisclosureWaiter(id); });
        });
        co_await shot->wait();
    }
    if (!self)
        co_return false;
    if (self->isCurrent(token, cancellation))
        co_return true;
    self->rejectStale();
    co_return false;
}

void OpeningModel::cancelDisclosureWaiter(const QUuid& id)
{
    auto found = m_disclosureWaiters.find(id);
    if (found == m_disclosureWaiters.end())
        return;
    std::shared_ptr<Async::OneShot<void>> shot = std::move(found->second);
    m_disclosureWaiters.erase(found);
    shot->succeed({});
}

void OpeningModel::acknowledgeDisclosure()
{
    m_disclosure.acknowledge();
    if (m_sheet == Sheet::disclosure)
        setSheet(std::nullopt);
    releaseDisclosureWaiters();
}

void OpeningModel::releaseDisclosureWaiters()
{
    std::map<QUuid, std::shared_ptr<Async::OneShot<void>>> waiters = std::exchange(m_disclosureWaiters, {});
    for (auto& [id, shot] : waiters)
        shot->succeed({});
}
