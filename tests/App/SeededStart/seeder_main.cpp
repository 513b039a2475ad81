// A seeder of another BitTorrent client (or kestrin-seed) for the test
// scripts: starts it on 127.0.0.1 as tests/support/foreign_seeder.h does,
// prints its port on a line of its own once it seeds every piece, and stops
// it on SIGTERM or SIGINT, or when the script that started it is gone.
//
//   test_seeder <kestrin|rtorrent|aria2|transmission> <torrent> <data folder> <work folder>
//
// Exit status 0 after a clean stop, 1 when the seeder did not start, 2 on a
// bad argument.

#include "support/foreign_seeder.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

std::optional<kestrin::test::SeederClient> clientNamed(std::string_view name)
{
    using kestrin::test::SeederClient;
    if (name == "kestrin") return SeederClient::kestrin;
    if (name == "rtorrent") return SeederClient::rtorrent;
    if (name == "aria2") return SeederClient::aria2;
    if (name == "transmission") return SeederClient::transmission;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    const auto client = argc == 5 ? clientNamed(argv[1]) : std::nullopt;
    if (!client) {
        std::fprintf(stderr, "usage: test_seeder <kestrin|rtorrent|aria2|transmission> <torrent> <data> <work>\n");
        return 2;
    }
    // The stop signals are taken by sigtimedwait below, so the seeder is
    // always stopped (and reaped) before this program ends.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const pid_t parent = ::getppid();

    kestrin::test::ForeignSeeder seeder(*client, {.torrent = argv[2], .data = argv[3], .work = argv[4]});
    if (!seeder.running()) {
        std::fprintf(stderr, "test_seeder: %s\n", seeder.error().c_str());
        return 1;
    }
    std::printf("%d\n", seeder.port());
    std::fflush(stdout);
    // A script killed outright leaves this program to a new parent: the
    // seeder is stopped then too.
    const timespec tick{0, 250'000'000};
    while (::getppid() == parent && seeder.running()) {
        if (sigtimedwait(&stops, nullptr, &tick) > 0) break;
    }
    seeder.stop();
    return 0;
}
