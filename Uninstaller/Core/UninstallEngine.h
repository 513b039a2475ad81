#pragma once

// One uninstall over a reviewed inventory: asks a running Kestrin to quit
// and waits for it (nothing is removed if it does not quit), removes each
// item in order while reporting progress, builds the inventory again to see
// what came back, and reports what happened to every item.
//
// Thread: run() blocks and belongs on a worker thread; the handler is
// called on that thread, once per event, in order. The engine is an
// immutable value; one run is one call.

#include "Uninstaller/Core/Inventory.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace Uninstaller {

struct ItemOutcome {
    enum class Kind { skipped, failed, removed, alreadyAbsent, linkRemoved };
    Kind kind = Kind::removed;
    QString text;                         // skipped
    std::vector<RemovalFailure> failures; // failed: not empty

    static ItemOutcome skipped(QString text) { return {Kind::skipped, std::move(text), {}}; }
    static ItemOutcome failed(std::vector<RemovalFailure> failures) { return {Kind::failed, {}, std::move(failures)}; }
    static ItemOutcome of(Kind kind) { return {kind, {}, {}}; }
    friend bool operator==(const ItemOutcome&, const ItemOutcome&) = default;
};

struct UninstallEvent {
    enum class Kind { removing, finished, waitingForQuit };
    Kind kind = Kind::removing;
    InventoryItem item;  // removing, finished
    ItemOutcome outcome; // finished
    friend bool operator==(const UninstallEvent&, const UninstallEvent&) = default;
};

struct ItemResult {
    InventoryItem item;
    ItemOutcome outcome;
    friend bool operator==(const ItemResult&, const ItemResult&) = default;
};

enum class UninstallOutcome { completed, incomplete, didNotQuit, cancelled };

struct RemainingPath {
    QString path;
    QString reason;
    friend bool operator==(const RemainingPath&, const RemainingPath&) = default;
};

struct UninstallReport {
    UninstallOutcome outcome = UninstallOutcome::completed;
    std::vector<ItemResult> results; // inventory order, then what the re-check added

    int alreadyAbsentCount() const;
    std::vector<RemainingPath> remaining() const;
    friend bool operator==(const UninstallReport&, const UninstallReport&) = default;
};

// The quit wait's clock: one that keeps counting while the machine sleeps.
class UninstallClock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    virtual ~UninstallClock() = default;
    virtual TimePoint now() const = 0;
    // Blocks for `duration` or until `stop` is requested, whichever is first.
    virtual void sleep(Duration duration, std::stop_token stop) const = 0;

    // CLOCK_BOOTTIME.
    static std::shared_ptr<const UninstallClock> bootTime();
};

class UninstallEngine {
public:
    struct Services {
        std::shared_ptr<const ProcessControlling> processes;
        std::shared_ptr<const PreferencesAccess> preferences;
        std::shared_ptr<const AppVerifying> verifier;
        std::shared_ptr<const UninstallClock> clock = UninstallClock::bootTime();
    };

    UninstallEngine(UninstallContext context, Services services,
                    std::chrono::milliseconds quitTimeout = std::chrono::seconds(30),
                    std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));

    const UninstallContext& context() const { return m_context; }

    // A fresh inventory over the engine's context and services; blocks.
    Inventory buildInventory() const;

    // One uninstall. Cancellation through `stop` is seen only during the
    // quit wait and right before the item phase; never fails.
    UninstallReport run(const Inventory& inventory, const std::function<void(const UninstallEvent&)>& onEvent,
                        std::stop_token stop = {}) const;

    // run() on a worker thread of its own, awaited; the handler is called on
    // that thread.
    QCoro::Task<UninstallReport> runOnWorker(Inventory inventory, std::function<void(const UninstallEvent&)> onEvent,
                                             std::stop_token stop) const;

private:
    ItemOutcome remove(const InventoryItem& item) const;
    bool isAbsentNow(const InventoryItem& item) const;
    void verify(std::vector<ItemResult>& results) const;
    InventoryBuilder builder() const;

    UninstallContext m_context;
    Services m_services;
    std::chrono::milliseconds m_quitTimeout;
    std::chrono::milliseconds m_pollInterval;
};

} // namespace Uninstaller
