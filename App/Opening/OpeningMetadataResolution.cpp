// OpeningModel: a magnet link's metadata, raced against the time-out, and
// the peer counts shown while it waits.

#include "App/Opening/OpeningModel.h"

#include "Core/Async/CancellationError.h"

#include <memory>
#include <variant>

namespace {

// The first of the two racers to finish: the resolver's bytes, its error,
// or nothing for the time-out.
using RaceOutcome = std::variant<std::optional<QByteArray>, std::exception_ptr>;
using RaceShot = Async::OneShot<RaceOutcome>;

// Reports bytes or error through first, then signals done on both paths; resolve waits for that
// signal and would hang without it.
QCoro::Task<void> resolverRacer(std::shared_ptr<MetadataResolving> resolver, MagnetLink link,
                                MetadataResolving::PeersCallback peers, Async::Cancellation cancellation,
                                std::shared_ptr<RaceShot> first, std::shared_ptr<LaneCompletion> done)
{
    try {
        auto resolveJob = resolver->resolve(std::move(link), std::move(peers), cancellation);
        QByteArray bytes = co_await std::move(resolveJob);
        first->succeed(RaceOutcome(std::optional<QByteArray>(std::move(bytes))));
    } catch (...) {
        first->succeed(RaceOutcome(std::current_exception()));
    }
    done->signal();
}

// A cancelled sleep publishes nothing, so it is not mistaken for a time-out. If the whole attempt
// is cancelled, the resolver's outcome is what ends the race.
QCoro::Task<void> timeoutRacer(Async::Clock* clock, std::chrono::milliseconds limit,
                               Async::Cancellation cancellation, std::shared_ptr<RaceShot> first,
                               std::shared_ptr<LaneCompletion> done)
{
    try {
        auto sleepJob = clock->sleep(limit, cancellation);
        co_await std::move(sleepJob);
        first->succeed(RaceOutcome(std::optional<QByteArray>()));
    } catch (...) {
    }
    done->signal();
}

} // namespace

// Both racers are cancelled once one finished, and both are awaited before
// the outcome is published, so a resolver that lost has stopped by then.
QCoro::Task<void> OpeningModel::resolve(QPointer<OpeningModel> self, MagnetLink link, QString name,
                                        std::uint64_t token, Async::Cancellation cancellation)
{
    // Everything the race needs is copied out of the model here, since the model may be gone after
    // the first wait.
    const std::shared_ptr<MetadataResolving> resolver = self->m_resolver;
    Async::Clock* clock = &self->m_clock;
    const std::chrono::milliseconds limit = self->m_metadataTimeout;
    const Parsing parser = self->m_parser;
    const std::shared_ptr<Anchor> anchor = self->m_anchor;

    auto first = std::make_shared<RaceShot>();
    auto resolverDone = std::make_shared<LaneCompletion>();
    auto timerDone = std::make_shared<LaneCompletion>();
    // Child cancellations let the racers be stopped without cancelling the attempt itself, whose
    // own cancellation is tested further down.
    Async::Cancellation resolverCancel = cancellation.child();
    Async::Cancellation timerCancel = cancellation.child();
    // The callback holds the anchor and token, not the model, so a late count can be recognised
    // and dropped.
    MetadataResolving::PeersCallback peers = [anchor, token](std::int64_t count) {
        onMain(anchor, [token, count](OpeningModel& model) { model.updatePeers(count, token); });
    };
    resolverRacer(resolver, link, std::move(peers), resolverCancel, first, resolverDone);
    timeoutRacer(clock, limit, timerCancel, first, timerDone);
    RaceOutcome outcome = co_await first->wait();
    resolverCancel.cancel();
    timerCancel.cancel();
    co_await resolverDone->wait();
    co_await timerDone->wait();

    // Comes before the outcome is looked at, so an overtaken attempt cannot change the phase or
    // raise a failure.
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    QByteArray bytes;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        const KestrinError bridged = KestrinError::bridge(*error);
        // Only an invalid argument blames the link and returns to the start. Other resolver errors
        // end in the same phase as a real time-out.
        if (bridged.kind() == KestrinError::Kind::invalidArgument) {
            self->setPhase(Phase::start());
            self->raise(Failure::Kind::invalidMagnet());
        } else {
            qCInfo(log).noquote() << "metadata resolution failed:" << bridged.what();
            self->setPhase(Phase::metadataTimeout(name));
        }
        co_return;
    }
    // An empty optional is the timer's result.
    if (!std::get<std::optional<QByteArray>>(outcome)) {
        self->setPhase(Phase::metadataTimeout(name));
        co_return;
    }
    bytes = *std::get<std::optional<QByteArray>>(std::move(outcome));

    std::optional<TorrentMetadata> metadata;
    try {
        auto parserJob = parser(bytes, cancellation);
        metadata = co_await std::move(parserJob);
    } catch (const std::exception&) {
    }
    // Parsing suspended again, so the attempt is checked once more. This must precede the metadata
    // test: a parse that failed through cancellation would otherwise put up the time-out phase.
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    if (!metadata) {
        self->setPhase(Phase::metadataTimeout(name));
        co_return;
    }
    // The link is still intact, as the resolver was given a copy.
    TorrentContents contents(std::move(*metadata), bytes, link);
    auto presentJob = present(self, std::move(contents), token, std::nullopt, std::move(cancellation));
    co_await std::move(presentJob);
}

// The token and the phase must both fit. A count of 5 arriving after the phase became
// metadataTimeout is rejected; otherwise it would bring the fetching display back. The name is
// carried over from the current phase.
void OpeningModel::updatePeers(std::int64_t peers, std::uint64_t token)
{
    if (token == m_attempt && m_phase.kind() == Phase::Kind::fetchingMetadata)
        setPhase(Phase::fetchingMetadata(m_phase.name(), peers));
    else
        rejectStale();
}
