// Sends the running Kestrin of this user the instance channel's quit
// message, as the uninstaller does, for the tests of the ways out.
//
//   kestrin-instance-quit
//
// Exit status 0 once the running instance acknowledged the message, 1 when
// no instance answered.

#include "Core/Platform/InstanceChannel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: kestrin-instance-quit\n");
        return 2;
    }
    if (!InstanceChannel::requestQuit()) {
        std::fprintf(stderr, "no running instance acknowledged the quit message\n");
        return 1;
    }
    std::printf("quit acknowledged\n");
    return 0;
}
