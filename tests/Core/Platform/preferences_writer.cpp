// preferences_writer <file> <first> [kill-before-replace]
// Sets "counter" to first, first + 1, ... in <file> until killed. With
// "kill-before-replace" it kills itself with SIGKILL while its second write is
// between writing the temporary file and replacing the preferences file.

#include "Core/Platform/UserDefaults.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const bool killBeforeReplace = argc > 3 && std::strcmp(argv[3], "kill-before-replace") == 0;
    UserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    std::int64_t counter = std::atoll(argv[2]);
    if (!defaults.set(QStringLiteral("counter"), counter))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    if (killBeforeReplace)
        UserDefaults::setBeforeReplaceHookForTesting([] { ::kill(::getpid(), SIGKILL); });
    for (;;) {
        ++counter;
        if (!defaults.set(QStringLiteral("counter"), counter))
            return 1;
    }
}
