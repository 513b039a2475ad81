/*
 * Assembles an OpeningModel from the caller's services and returns it together with the status,
 * recovery, subtitle and history objects it was wired to. The QObjects made here get `parent`, and
 * the model reaches them through adapters, so the concrete models are handed back in Built for the
 * views that read them directly. One swarm configuration is computed first and goes to both the
 * resolver and the model, so the two work from the same settings.
 */
#include "App/Opening/OpeningModelFactory.h"

#include "App/Opening/OpeningAdapters.h"
#include "App/Opening/RecorderHistory.h"
#include "Core/LaunchArguments.h"
#include "Core/NativeMetadataResolverFactory.h"
#include "Core/Platform/NetworkPath.h"
#include "Core/Platform/PowerEvents.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Session/SessionStatusModel.h"
#include "Playback/SessionRecoveryModel.h"
#include "Playback/Subtitles/SubtitleController.h"

#include <QCoreApplication>

namespace OpeningModelFactory {

Built make(const Services& services, QObject* parent)
{
    QStringList arguments = services.arguments.isEmpty() ? QCoreApplication::arguments() : services.arguments;
    arguments += LaunchArguments::handoff;
    const SwarmConfiguration swarm = SwarmConfiguration::fromArguments(arguments);

    auto* status = new SessionStatusModel(1, Async::Clock::continuous(), SessionStatusModel::processCpuTime, parent);
    auto* recovery = new SessionRecoveryModel(std::make_shared<SystemNetworkPath>(),
                                              std::make_shared<SystemPowerEvents>(), 1, 30, 10,
                                              RecoveryPolicy::standard(), Async::Clock::system(), parent);
    auto* player = new Opening::PlayerAdapterPlayer(services.player, parent);

    // `clock`, `reader`, `parser` and `sweep` stay unset here; the model's constructor puts its
    // own defaults in their place.
    OpeningModel::Dependencies d;
    d.player = player;
    d.cacheLimit = services.cacheLimit;
    // May end up null, in which case the model connects no health observer.
    Opening::History* history = services.recorder ? new Opening::RecorderHistory(*services.recorder, parent)
                                                  : services.history;
    d.history = history;
    d.status = std::make_shared<Opening::StatusModelAdapter>(status);
    d.recovery = std::make_shared<Opening::RecoveryModelAdapter>(recovery);
    // A controller passed in keeps the parent it has; one made here belongs to `parent`.
    SubtitleController* subtitles =
        services.subtitles ? services.subtitles : new SubtitleController(SubtitleController::applicationLimit, parent);
    d.subtitles = std::make_shared<Opening::SubtitleControllerAdapter>(subtitles);
    d.resolver = std::make_shared<NativeMetadataResolver>(swarm, NativeMetadataResolver::defaultPollInterval,
                                                          std::make_shared<NativeMetadataResolverFactory>());
    d.starter = std::make_shared<Opening::TorrentPlaybackStarter>();
    d.defaults = services.defaults ? services.defaults : &UserDefaults::standard();
    d.swarm = swarm;
    d.metadataTimeout = std::chrono::seconds(60);
    d.sessionsRoot = TorrentPlayback::sessionsRoot();
    return Built{new OpeningModel(std::move(d), parent), status, recovery, subtitles, history};
}

} // namespace OpeningModelFactory
