// The Kestrin program: one process per user. Without a diagnostic harness a
// later launch hands its inputs to the running one over the instance
// channel and exits; the first one starts the application delegate, which
// shows the agreement or the main window and answers every quit source.

#include "Program/AppDelegate.h"
#include "App/Opening/OpeningModelFactory.h"
#include "App/Opening/OpeningRootView.h"
#include "App/Player/PlayerScreenFactory.h"
#include "App/Shell/AboutView.h"
#include "App/Shell/PlayerSurface.h"
#include "App/Settings/Appearance.h"
#include "App/Shell/OpeningModelPort.h"
#include "App/Shell/SignalPipe.h"
#include "Bridge/KNBridgeSupport.h"
#include "Core/Platform/InstanceChannel.h"
#include "Core/Platform/LanguageSettings.h"
#include "Core/Platform/Logging.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Relaunch/RelaunchHelper.h"
#include "Core/Session/SessionStatusModel.h"
#include "Harness/GateHarness.h"
#include "Playback/SessionRecoveryModel.h"
#include "Playback/Subtitles/SubtitleController.h"
#include "Storage/open_file_limit.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

std::unique_ptr<OpeningPort> makeOpening(AppDelegate& delegate)
{
    OpeningModelFactory::Services services;
    services.player = &delegate.player();
    services.cacheLimit = &delegate.cacheLimit();
    services.history = &delegate.openingHistory();
    services.arguments = delegate.launchArguments();
    const OpeningModelFactory::Built built = OpeningModelFactory::make(services, nullptr);
    SettingsModel* settings = &delegate.settings();
    PlayerAdapter* player = &delegate.player();
    CacheLimitModel* cacheLimit = &delegate.cacheLimit();
    // The player screens over the workflow, its status, recovery and
    // subtitles, the settings and the quit coordinator (read when the first
    // file plays).
    auto rootView = [settings, player, cacheLimit, built, &delegate](OpeningModel& model,
                                                                    std::function<void()> afterWindowClose) -> QWidget* {
        QPointer<AppDelegate> owner(&delegate);
        PlayerScreenFactory::Services screens;
        screens.player = player;
        screens.cacheLimit = cacheLimit;
        screens.settings = settings;
        screens.status = built.status;
        screens.recovery = built.recovery;
        screens.subtitles = built.subtitles;
        screens.quit = [owner]() -> QuitCoordinator* { return owner ? &owner->quit() : nullptr; };
        auto makeScreen = PlayerScreenFactory::make(model, std::move(screens));
        auto* surface = new PlayerSurface(model, makeScreen);
        auto* root = new OpeningRootView(&model, settings, surface);
        surface->setParent(root);
        surface->hide(); // the root view shows it while a file plays
        root->afterWindowClose = std::move(afterWindowClose);
        return root;
    };
    auto port = std::make_unique<OpeningModelPort>(*built.model, std::move(rootView));
    // The port owns the workflow, so it goes before the history it records to.
    for (QObject* object : {static_cast<QObject*>(built.model), static_cast<QObject*>(built.status),
                            static_cast<QObject*>(built.recovery), static_cast<QObject*>(built.subtitles)}) {
        if (object)
            object->setParent(port.get());
    }
    return port;
}

} // namespace

int main(int argc, char** argv)
{
    kestrin::raiseOpenFileLimit(); // chunk files, peers and the range server
    Logging::install();
    KNRegisterMainThread();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    QApplication::setDesktopFileName(QStringLiteral("com.tarrow.Kestrin"));
    QApplication::setWindowIcon(AboutView::applicationIcon());
    RelaunchHelper::programPath(); // read once: an update swap makes /proc/self/exe stale
    ApplicationAppearance::shared(); // the platform's look, before anything changes it
    installTranslations(UserDefaults::standard());

    const QStringList arguments = QCoreApplication::arguments();
    const bool harness = FeasibilityHarness::configurationFromArguments(arguments).has_value()
        || GateHarness::configurationFromArguments(arguments).has_value();

    // One instance per user; a harness run neither listens nor forwards.
    std::unique_ptr<InstanceChannel> channel;
    if (!harness) {
        channel = std::make_unique<InstanceChannel>();
        switch (channel->start(InstanceChannel::inputsFromArguments(arguments, QDir::currentPath()))) {
        case InstanceChannel::Role::forwarded:
            return 0;
        case InstanceChannel::Role::failed:
            qCWarning(lcPlatform) << "running without the instance channel:" << channel->errorString();
            channel.reset();
            break;
        case InstanceChannel::Role::primary:
            break;
        }
    }

    AppDelegate::Options options;
    options.arguments = arguments;
    options.makeOpening = makeOpening;
    // Once termination is decided the process ends without destroying the
    // long-lived objects: a capped quit may leave a release running, and
    // joining its threads would hang.
    options.exit = [](int status) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    };
    auto* delegate = new AppDelegate(std::move(options));

    QApplication::setQuitOnLastWindowClosed(false);
    const auto terminate = [delegate] { delegate->requestTermination(); };
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, delegate, terminate);
    if (harness) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    } else {
        auto* pipe = new SignalPipe(delegate);
        QObject::connect(pipe, &SignalPipe::received, delegate, terminate);
        QObject::connect(&application, &QGuiApplication::commitDataRequest, delegate,
                         [terminate](QSessionManager&) { terminate(); });
    }
    if (channel) {
        QObject::connect(channel.get(), &InstanceChannel::openRequested, delegate, &AppDelegate::open);
        QObject::connect(channel.get(), &InstanceChannel::quitRequested, delegate, terminate);
        QObject::connect(delegate, &AppDelegate::willTerminate, channel.get(), &InstanceChannel::stopListening);
    }

    delegate->willFinishLaunching();
    delegate->showInitialWindows();
    delegate->didFinishLaunching();
    const int status = QApplication::exec();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
