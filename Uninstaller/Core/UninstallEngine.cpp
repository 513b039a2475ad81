/*
 * Carries out an uninstall: gets the running application to quit, removes the inventory's items
 * one by one, then takes a second inventory to see what is really gone. run drives these phases
 * and reports through events and a final report; remove handles one item according to its target
 * kind, and verify may turn an apparent success into a failure. The engine holds no state that
 * changes during a run, so const calls suffice and a copy can work on another thread.
 */
#include "Uninstaller/Core/UninstallEngine.h"

#include "Core/Async/WorkerPool.h"

#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace Uninstaller {

using OutcomeKind = ItemOutcome::Kind;

int UninstallReport::alreadyAbsentCount() const
{
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](const ItemResult& result) {
        return result.outcome.kind == OutcomeKind::alreadyAbsent;
    }));
}

// A failed item adds one line per recorded failure and a skipped item adds one, so one item with
// three failures plus one skipped item give four lines.
std::vector<RemainingPath> UninstallReport::remaining() const
{
    std::vector<RemainingPath> paths;
    for (const ItemResult& result : results) {
        if (result.outcome.kind == OutcomeKind::failed) {
            for (const RemovalFailure& failure : result.outcome.failures)
                paths.push_back(RemainingPath{failure.path, failure.reason.explanation()});
        } else if (result.outcome.kind == OutcomeKind::skipped) {
            paths.push_back(RemainingPath{result.item.path, result.outcome.text});
        }
    }
    return paths;
}

namespace {

class BootTimeClock final : public UninstallClock {
public:
    TimePoint now() const override
    {
        // This clock is unaffected by changes to the wall time and keeps counting during suspend,
        // so time asleep counts towards the quit deadline.
        timespec ts {};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
    void sleep(Duration duration, std::stop_token stop) const override
    {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is constantly false and nobody notifies, so a spurious wake-up does not
        // end the pause; just the elapsed duration or a stop request does.
        wake.wait_for(lock, stop, duration, [] { return false; });
    }
};

ItemOutcome fromRemoval(const RemovalOutcome& outcome)
{
    switch (outcome.kind) {
    case RemovalOutcome::Kind::removed:
        return ItemOutcome::of(OutcomeKind::removed);
    case RemovalOutcome::Kind::alreadyAbsent:
        return ItemOutcome::of(OutcomeKind::alreadyAbsent);
    case RemovalOutcome::Kind::linkRemoved:
        return ItemOutcome::of(OutcomeKind::linkRemoved);
    case RemovalOutcome::Kind::failed:
        break;
    }
    return ItemOutcome::failed(outcome.failures);
}

ItemOutcome failedWith(const QString& path, RemovalReason reason)
{
    return ItemOutcome::failed({RemovalFailure{path, std::move(reason)}});
}

// What the re-check makes of a place that should be gone.
ItemOutcome stillThere(const InventoryItem& fresh, const QString& path)
{
    // A place the new inventory skips has a more exact reason in its text, which is passed on;
    // otherwise the item is simply reported as there again.
    if (fresh.state.kind == ItemState::Kind::skipped)
        return failedWith(path, RemovalReason::other(fresh.state.text));
    return failedWith(path, RemovalReason::make(RemovalReason::Kind::reappeared));
}

QThreadPool& workerPool()
{
    // Uninstall runs get a pool of their own, so they do not take up threads of the global one
    // while they block on polling and deletion.
    static QThreadPool pool;
    return pool;
}

} // namespace

std::shared_ptr<const UninstallClock> UninstallClock::bootTime()
{
    static const auto clock = std::make_shared<const BootTimeClock>();
    return clock;
}

UninstallEngine::UninstallEngine(UninstallContext context, Services services, std::chrono::milliseconds quitTimeout,
                                 std::chrono::milliseconds pollInterval)
    : m_context(std::move(context)), m_services(std::move(services)), m_quitTimeout(quitTimeout), m_pollInterval(pollInterval)
{
}

Inventory UninstallEngine::buildInventory() const
{
    return builder().build();
}

InventoryBuilder UninstallEngine::builder() const
{
    return InventoryBuilder(m_context, m_services.verifier, m_services.preferences);
}

// Cancelling works up to the start of removal. The early returns carry no results because nothing
// has been touched by then.
UninstallReport UninstallEngine::run(const Inventory& inventory, const std::function<void(const UninstallEvent&)>& onEvent,
                                     std::stop_token stop) const
{
    const auto send = [&onEvent](UninstallEvent event) {
        if (onEvent)
            onEvent(event);
    };
    const ProcessControlling& processes = *m_services.processes;
    const UninstallClock& clock = *m_services.clock;

    if (!processes.instances().empty()) {
        send(UninstallEvent{UninstallEvent::Kind::waitingForQuit, {}, {}});
        processes.requestQuit();
        const UninstallClock::TimePoint deadline = clock.now() + m_quitTimeout;
        for (;;) {
            // The order of the checks matters: an instance that has gone counts as success even if
            // a stop or the deadline came at the same moment. With a timeout of 1000 ms and polls
            // of 300 ms, checks fall at about 0, 300, 600, 900 and 1200 ms, and the last one gives
            // up.
            if (processes.instances().empty())
                break;
            if (stop.stop_requested())
                return UninstallReport{UninstallOutcome::cancelled, {}};
            if (clock.now() >= deadline)
                return UninstallReport{UninstallOutcome::didNotQuit, {}};
            clock.sleep(m_pollInterval, stop);
        }
    }
    // The last look at the stop token. From here on the run goes through the whole inventory, so
    // its report covers each item.
    if (stop.stop_requested())
        return UninstallReport{UninstallOutcome::cancelled, {}};

    std::vector<ItemResult> results;
    for (const InventoryItem& item : inventory.items) {
        send(UninstallEvent{UninstallEvent::Kind::removing, item, {}});
        ItemOutcome outcome;
        // Asked again for each item, since the application may be started during the run. While it
        // runs nothing is deleted: an item already gone is reported as absent, any other as
        // failed, and the loop goes on.
        if (processes.instances().empty())
            outcome = remove(item);
        else if (isAbsentNow(item))
            outcome = ItemOutcome::of(OutcomeKind::alreadyAbsent);
        else
            outcome = failedWith(item.path, RemovalReason::make(RemovalReason::Kind::applicationRunning));
        results.push_back(ItemResult{item, outcome});
        send(UninstallEvent{UninstallEvent::Kind::finished, item, outcome});
    }

    // Must come before the outcome is computed, because it can change results to failed and append
    // new ones.
    verify(results);
    const bool incomplete = std::any_of(results.begin(), results.end(), [](const ItemResult& result) {
        return result.outcome.kind == OutcomeKind::skipped || result.outcome.kind == OutcomeKind::failed;
    });
    return UninstallReport{incomplete ? UninstallOutcome::incomplete : UninstallOutcome::completed, std::move(results)};
}

ItemOutcome UninstallEngine::remove(const InventoryItem& item) const
{
    // The inventory decided against this item, so its reason is carried into the report and
    // nothing is touched.
    if (item.state.kind == ItemState::Kind::skipped)
        return ItemOutcome::skipped(item.state.text);
    const ItemTarget& target = item.target;
    switch (target.kind) {
    case ItemTarget::Kind::preferences:
        if (!m_services.preferences->hasValues(target.domain))
            return ItemOutcome::of(OutcomeKind::alreadyAbsent);
        // removeAll reports nothing, so "removed" is provisional here; verify finds out whether
        // values are left.
        m_services.preferences->removeAll(target.domain);
        return ItemOutcome::of(OutcomeKind::removed);
    case ItemTarget::Kind::tree:
        return fromRemoval(SafeRemover(target.anchor, m_context.userID, target.requiresOwnedAnchor).remove(target.components));
    case ItemTarget::Kind::appBundle:
        break;
    }
    // Ownership of the anchor is not demanded for the bundle, as it may lie in a shared folder
    // such as "/opt".
    const SafeRemover remover(target.anchor, m_context.userID, false);
    const Presence presence = remover.presence({target.name});
    if (presence.kind == Presence::Kind::absent)
        return ItemOutcome::of(OutcomeKind::alreadyAbsent);
    if (presence.kind == Presence::Kind::undetermined)
        return failedWith(item.path, presence.reason);
    // Without an identity from the inventory there is nothing to tie the present directory to the
    // one examined then, so it is left alone.
    if (!target.identity)
        return failedWith(item.path, RemovalReason::make(RemovalReason::Kind::changedSinceVerification));
    // Verified again right before removal because time has passed since the inventory, including
    // the wait for the application to quit. The recorded identity then goes along with the
    // removal.
    if (const auto problem = m_services.verifier->verify(item.path, m_context.bundleIdentifier))
        return failedWith(item.path, RemovalReason::other(problem->explanation()));
    return fromRemoval(remover.remove({target.name}, target.identity));
}

// Used while the application runs, so it looks without changing anything. A presence that cannot
// be determined does not count as absent.
bool UninstallEngine::isAbsentNow(const InventoryItem& item) const
{
    const ItemTarget& target = item.target;
    switch (target.kind) {
    case ItemTarget::Kind::tree:
        return SafeRemover(target.anchor, m_context.userID, target.requiresOwnedAnchor).presence(target.components).kind
               == Presence::Kind::absent;
    case ItemTarget::Kind::appBundle:
        return SafeRemover(target.anchor, m_context.userID, false).presence({target.name}).kind == Presence::Kind::absent;
    case ItemTarget::Kind::preferences:
        // hasValues is also false for a store that cannot be read, so the inventory must have
        // found the item absent as well.
        return item.state.kind == ItemState::Kind::absent && !m_services.preferences->hasValues(target.domain);
    }
    return false;
}

// Compares the results with a newly built inventory. Successes can become failures here, but
// skipped and failed results stay as they are, with their original reasons.
void UninstallEngine::verify(std::vector<ItemResult>& results) const
{
    const Inventory fresh = builder().build();
    std::set<QString> known;
    for (ItemResult& result : results) {
        // Recorded before the outcome is looked at, so that failed and skipped items are not added
        // a second time by the loop below.
        known.insert(result.item.id);
        const auto kind = result.outcome.kind;
        if (kind != OutcomeKind::removed && kind != OutcomeKind::alreadyAbsent && kind != OutcomeKind::linkRemoved)
            continue;
        const auto found = std::find_if(fresh.items.begin(), fresh.items.end(),
                                        [&](const InventoryItem& item) { return item.id == result.item.id; });
        // An item the new inventory no longer mentions counts as gone, just like one it lists as
        // absent.
        if (found != fresh.items.end() && found->state.kind != ItemState::Kind::absent)
            result.outcome = stillThere(*found, result.item.path);
    }
    for (const InventoryItem& item : fresh.items) {
        // insert reports false for an id seen before, so what passes is new: something that
        // appeared after the first inventory. It is added as a failure and makes the run
        // incomplete.
        if (item.state.kind == ItemState::Kind::absent || !known.insert(item.id).second)
            continue;
        results.push_back(ItemResult{item, stillThere(item, item.path)});
    }
}

QCoro::Task<UninstallReport> UninstallEngine::runOnWorker(Inventory inventory,
                                                          std::function<void(const UninstallEvent&)> onEvent,
                                                          std::stop_token stop) const
{
    // The task owns copies of the engine, the inventory and the callback, so the worker does not
    // depend on the caller's objects. `onEvent` is called on the worker thread; a receiver bound
    // to another thread must pass the events on itself.
    QFuture<UninstallReport> future = Async::onWorkerPool(
        workerPool(), [engine = *this, inventory = std::move(inventory), onEvent = std::move(onEvent),
                       stop = std::move(stop)] { return engine.run(inventory, onEvent, stop); });
    co_return co_await future;
}

} // namespace Uninstaller
