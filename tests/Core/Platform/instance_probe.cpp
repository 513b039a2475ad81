// instance_probe <folder> --quit | --quit-as-uid <uid> | --running | [launch arguments…]
// A launch as the application makes it, over the channel folder <folder>.
// Prints "primary" then one line per event ("open" and the inputs separated
// by tabs, or "quit", after which it exits 0), or "forwarded" and exits 0.

#include "Core/Platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    InstanceChannel::Options options;
    options.folder = arguments.takeAt(1);
    options.clientTimeout = std::chrono::seconds(5);
    options.startTimeout = std::chrono::seconds(20);

    if (arguments.value(1) == QStringLiteral("--quit"))
        return InstanceChannel::requestQuit(options) ? 0 : 1;
    if (arguments.value(1) == QStringLiteral("--quit-as-uid")) {
        // Another user's attempt: prints "acknowledged" or "refused".
        const uid_t uid = arguments.value(2).toUInt();
        options.socketName = QFileInfo(options.socketPath()).fileName(); // the owner's socket
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            return 77;
        const bool acknowledged = InstanceChannel::requestQuit(options);
        std::printf("%s\n", acknowledged ? "acknowledged" : "refused");
        return 0;
    }
    if (arguments.value(1) == QStringLiteral("--running")) {
        std::printf("%s\n", InstanceChannel::isInstanceRunning(options) ? "running" : "not running");
        return 0;
    }

    InstanceChannel channel(options);
    QObject::connect(&channel, &InstanceChannel::openRequested, [](const QStringList& inputs) {
        std::printf("%s\n", qPrintable((QStringList{QStringLiteral("open")} + inputs).join(QLatin1Char('\t'))));
        std::fflush(stdout);
    });
    QObject::connect(&channel, &InstanceChannel::quitRequested, &application, [] {
        std::printf("quit\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    switch (channel.start(InstanceChannel::inputsFromArguments(arguments, QDir::currentPath()))) {
    case InstanceChannel::Role::forwarded:
        std::printf("forwarded\n");
        return 0;
    case InstanceChannel::Role::failed:
        std::fprintf(stderr, "%s\n", qPrintable(channel.errorString()));
        return 1;
    case InstanceChannel::Role::primary:
        std::printf("primary\n");
        std::fflush(stdout);
        return application.exec();
    }
    return 1;
}
