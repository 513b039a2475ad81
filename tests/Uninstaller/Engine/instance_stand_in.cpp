// A stand-in Kestrin for engine tests: takes the instance lock, listens on
// the single-instance channel in FOLDER and answers the quit message.
//
//   uninstaller_instance_stand_in FOLDER quit-after MS   quits MS after the quit message
//   uninstaller_instance_stand_in FOLDER never           ignores the quit message
//
// Prints "ready" once it holds the lock; exits 3 when another instance does.

#include "Core/Platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    InstanceChannel::Options options;
    options.folder = args[1];
    const bool quits = args[2] == "quit-after";
    const int delay = args.size() > 3 ? args[3].toInt() : 0;

    InstanceChannel channel(options);
    if (channel.start({}) != InstanceChannel::Role::primary)
        return 3;
    QObject::connect(&channel, &InstanceChannel::quitRequested, &app, [&] {
        std::printf("quit requested\n");
        std::fflush(stdout);
        if (quits)
            QTimer::singleShot(delay, &app, &QCoreApplication::quit);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
