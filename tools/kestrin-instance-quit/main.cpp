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
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* usage = "usage: kestrin-instance-quit\n"
                        "Asks the running Kestrin of this user to quit, as the uninstaller does.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (!InstanceChannel::requestQuit()) {
        std::fprintf(stderr, "no running instance acknowledged the quit message\n");
        return 1;
    }
    std::printf("quit acknowledged\n");
    return 0;
}
