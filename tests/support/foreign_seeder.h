// Seeders of other BitTorrent clients for loopback tests and benchmarks:
// Debian's rtorrent, aria2c and transmission-cli, plain libtorrent (Debian's
// python3-libtorrent running support/plain_libtorrent_seed.py, found through
// $KESTRIN_SOURCE_DIR) and kestrin-seed, each seeding one v1 .torrent from a
// data folder on 127.0.0.1.
//
//   kestrin::test::ForeignSeeder seeder(SeederClient::rtorrent,
//       {.torrent = file, .data = dir, .work = scratch / "rtorrent"});
//   ASSERT_TRUE(seeder.running()) << seeder.error();
//   ... connect to 127.0.0.1:seeder.port() ...
//
// Every client runs with DHT, LSD, PEX, UPnP/NAT-PMP, uTP and trackers off.
// The constructor returns once the seeder answers a BitTorrent handshake on
// its port with a complete bitfield (its files checked), or fails with
// error() after the start timeout. Output goes to <work>/<client>.log.
//
// Quirks met (2.0.8-era Debian clients):
// - rtorrent 0.9.8 refuses a torrent without "announce". It gets a copy that
//   announces to a closed loopback port (the info dictionary, hence the
//   info-hash, is the same bytes). Daemon mode (system.daemon.set) runs it
//   without a terminal. It listens before its hash check ends and sends an
//   empty bitfield until then. It chokes a peer that sends NOT_INTERESTED
//   and unchokes again only at its next choke round (about 10 s).
// - aria2c 1.36 answers a new connection only on its 1 s tick, so a
//   handshake takes up to a second. Without --interface it listens on all
//   addresses. --bt-seed-unverified seeds the files without a hash check.
//   It chokes on NOT_INTERESTED too (rechoke about every 10 s).
// - transmission-cli 3.00 reads its settings from <config>/settings.json;
//   DHT, LSD, PEX and uTP can only be turned off there. It writes a progress
//   line to standard output every second (hence the log file: a pipe nobody
//   reads would fill and stop it). It ramps its upload rate up over the
//   first seconds of a connection and verifies the files before seeding.
//   A new peer was unchoked 7 to 12 s after it connected in our runs. It
//   supports the fast extension but drops a cancelled request without the
//   REJECT that extension requires (libtorrent kept waiting for an answer,
//   and the unanswered requests filled that peer's request queue: see
//   third_party/libtorrent/0003-request-cancelled-blocks-again.patch and
//   0004-cancelled-requests-leave-the-queue.patch). It unchokes a newly
//   interested peer only at its choke round, every 10 s from its start, and
//   sends in bursts every half second, ramping up over a few seconds.
//
// Thread: one thread at a time. The destructor stops the seeder.
#pragma once

#include "support/seed_process.h"
#include "support/time_scale.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrin::test {

namespace lt = libtorrent;

enum class SeederClient { kestrin, rtorrent, aria2, transmission, plainLibtorrent };

inline char const* clientName(SeederClient client)
{
    switch (client) {
    case SeederClient::kestrin: return "kestrin-seed";
    case SeederClient::rtorrent: return "rtorrent";
    case SeederClient::aria2: return "aria2c";
    case SeederClient::transmission: return "transmission-cli";
    case SeederClient::plainLibtorrent: return "plain-libtorrent";
    }
    return "?";
}

// The program's path from $PATH; empty when it is not installed.
inline std::filesystem::path findProgram(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::string const dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t const end = std::min(dirs.find(':', start), dirs.size());
        std::filesystem::path const candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// A port on 127.0.0.1 that was free a moment ago (0 when none was found).
inline int freeLoopbackPort()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The .torrent bytes with an "announce" key added in front (kept when it has
// one already). Keys stay sorted as long as none sorts before "announce", as
// with every torrent our tools write; the info dictionary is untouched.
inline std::vector<char> withAnnounce(std::vector<char> const& torrent, std::string const& url)
{
    std::string const key = "8:announce";
    if (torrent.size() < 2 || torrent[0] != 'd' ||
        std::string(torrent.begin() + 1, torrent.begin() + std::min<std::size_t>(torrent.size(), 1 + key.size())) == key)
        return torrent;
    std::string const entry = key + std::to_string(url.size()) + ":" + url;
    std::vector<char> out;
    out.push_back('d');
    out.insert(out.end(), entry.begin(), entry.end());
    out.insert(out.end(), torrent.begin() + 1, torrent.end());
    return out;
}

// Connects to 127.0.0.1:port, sends a plain handshake for infoHash and reads
// until the peer's bitfield. True when the bitfield has all numPieces bits.
inline bool seedsAllPieces(int port, std::string const& infoHash, int numPieces, std::chrono::milliseconds timeout)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool complete = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string hello = "\x13" "BitTorrent protocol";
        hello.append(8, '\0');
        hello += infoHash;
        hello += "-KT0000-probeprobepr";
        std::string in;
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        auto fill = [&](std::size_t size) {
            char buffer[4096];
            while (in.size() < size && std::chrono::steady_clock::now() < deadline) {
                ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                in.append(buffer, static_cast<std::size_t>(n));
            }
            return in.size() >= size;
        };
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size()) && fill(68) &&
            in.compare(28, 20, infoHash) == 0) {
            in.erase(0, 68);
            for (int messages = 0; messages < 16 && fill(4); ++messages) {
                auto const* b = reinterpret_cast<unsigned char const*>(in.data());
                std::size_t const length = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
                if (length > (1u << 20) || !fill(4 + length)) break;
                if (length > 0 && in[4] == 5) {  // bitfield
                    int bits = 0;
                    for (std::size_t i = 5; i < 4 + length; ++i) bits += __builtin_popcount(static_cast<unsigned char>(in[i]));
                    complete = bits == numPieces;
                    break;
                }
                if (length > 0 && in[4] == 14) {  // have all
                    complete = true;
                    break;
                }
                in.erase(0, 4 + length);
            }
        }
    }
    ::close(fd);
    return complete;
}

struct ForeignSeedOptions {
    std::filesystem::path torrent;  // a v1 .torrent
    std::filesystem::path data;     // folder holding the torrent's content (its save path)
    std::filesystem::path work;     // the seeder's own scratch folder (created)
    std::int64_t uploadRate = 0;    // bytes per second; 0: unlimited (each client rounds to its own unit)
    std::chrono::milliseconds startTimeout{60000};
};

class ForeignSeeder {
public:
    ForeignSeeder(SeederClient client, ForeignSeedOptions const& options) : m_client(client)
    {
        if (client == SeederClient::kestrin) {
            m_kestrin.emplace(SeedOptions{.torrent = options.torrent, .data = options.data,
                                          .uploadRate = options.uploadRate, .startTimeout = options.startTimeout});
            if (!m_kestrin->running()) m_error = m_kestrin->error();
            return;
        }
        // Debian's python3: a python3 earlier on PATH may not see the binding.
        std::filesystem::path const program =
            client == SeederClient::plainLibtorrent ? std::filesystem::path("/usr/bin/python3") : findProgram(clientName(client));
        if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
            m_error = std::string(clientName(client)) + " is not installed (see scripts/install-deps)";
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(options.work, ec);
        m_log = options.work / (std::string(clientName(client)) + ".log");
        std::string infoHash;
        int pieces = 0;
        try {
            lt::torrent_info const info(options.torrent.string());
            infoHash = info.info_hashes().v1.to_string();
            pieces = info.num_pieces();
        } catch (std::exception const& e) {
            m_error = std::string("cannot read the torrent: ") + e.what();
            return;
        }

        auto const deadline = std::chrono::steady_clock::now() + scaled(options.startTimeout);
        // A port found free can be taken again before the client binds it:
        // up to three tries with a fresh port.
        for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
            int const port = freeLoopbackPort();
            if (port == 0 || !spawn(program, arguments(client, options, port))) break;
            while (std::chrono::steady_clock::now() < deadline && alive()) {
                if (seedsAllPieces(port, infoHash, pieces, std::chrono::milliseconds(3000))) {
                    m_port = port;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (m_port == 0) stop();
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        if (m_port == 0 && m_error.empty())
            m_error = std::string(clientName(client)) + " did not seed on 127.0.0.1 in time; log: " + logTail();
    }

    ~ForeignSeeder() { stop(); }
    ForeignSeeder(ForeignSeeder const&) = delete;
    ForeignSeeder& operator=(ForeignSeeder const&) = delete;

    SeederClient client() const { return m_client; }
    bool running() const { return m_kestrin ? m_kestrin->running() : m_port != 0 && m_pid > 0; }
    int port() const { return m_kestrin ? m_kestrin->port() : m_port; }
    pid_t pid() const { return m_pid; }
    std::string const& error() const { return m_error; }

    // SIGTERM, then SIGKILL after 5 s; the process is reaped in both cases.
    void stop()
    {
        if (m_kestrin) {
            m_kestrin->stop();
            return;
        }
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!reaped()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

    // The last 2000 bytes of the client's log.
    std::string logTail() const
    {
        std::ifstream in(m_log, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

private:
    static std::vector<std::string> arguments(SeederClient client, ForeignSeedOptions const& options, int port)
    {
        std::string const data = options.data.string();
        std::string const p = std::to_string(port);
        switch (client) {
        case SeederClient::rtorrent: {
            std::filesystem::path const copy = options.work / "announcing.torrent";
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << [&] {
                std::ifstream in(options.torrent, std::ios::binary);
                std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // Port 1 on loopback: nothing listens, the announce fails at once.
                auto const out = withAnnounce(bytes, "http://127.0.0.1:1/announce");
                return std::string(out.begin(), out.end());
            }();
            std::filesystem::path const session = options.work / "session";
            std::filesystem::remove_all(session);
            std::filesystem::create_directories(session);
            // KiB per second; 0 is no limit.
            std::string const upKiB = std::to_string((options.uploadRate + 1023) / 1024);
            return {"-n",
                    "-o", "throttle.global_up.max_rate.set_kb=" + upKiB,
                    "-o", "system.daemon.set=true",
                    "-o", "network.bind_address.set=127.0.0.1",
                    "-o", "network.port_range.set=" + p + "-" + p,
                    "-o", "network.port_random.set=no",
                    "-o", "dht.mode.set=disable",
                    "-o", "protocol.pex.set=no",
                    "-o", "trackers.use_udp.set=no",
                    "-o", "directory.default.set=" + data,
                    "-o", "session.path.set=" + session.string(),
                    "-o", "load.start=" + copy.string()};
        }
        case SeederClient::aria2:
            return {"--no-conf", "--max-overall-upload-limit=" + std::to_string(options.uploadRate),
                    "--interface=127.0.0.1", "--listen-port=" + p, "--disable-ipv6=true",
                    "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                    "--enable-peer-exchange=false", "--bt-exclude-tracker=*", "--seed-ratio=0.0",
                    "--bt-seed-unverified=true", "--file-allocation=none", "--summary-interval=0",
                    "--console-log-level=notice", "--dir=" + data, options.torrent.string()};
        case SeederClient::transmission: {
            std::filesystem::path const config = options.work / "config";
            std::filesystem::remove_all(config);
            std::filesystem::create_directories(config);
            std::ofstream(config / "settings.json")
                << "{\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,"
                   " \"utp-enabled\": false, \"port-forwarding-enabled\": false,"
                   " \"bind-address-ipv4\": \"127.0.0.1\", \"bind-address-ipv6\": \"::1\","
                   " \"peer-port\": " << port << ", \"peer-port-random-on-start\": false,"
                   " \"speed-limit-up-enabled\": " << (options.uploadRate > 0 ? "true" : "false") << ","
                   " \"speed-limit-up\": " << (options.uploadRate + 999) / 1000 << ", \"ratio-limit-enabled\": false,"
                   " \"idle-seeding-limit-enabled\": false, \"blocklist-enabled\": false,"
                   " \"message-level\": 1}\n";
            // The command line's -U (no upload limit) would override the settings.
            if (options.uploadRate > 0)
                return {"-g", config.string(), "-w", data, "-p", p, "-M", "-u",
                        std::to_string((options.uploadRate + 999) / 1000), options.torrent.string()};
            return {"-g", config.string(), "-w", data, "-p", p, "-M", "-U", options.torrent.string()};
        }
        case SeederClient::plainLibtorrent: {
            char const* source = std::getenv("KESTRIN_SOURCE_DIR");
            std::filesystem::path const script =
                std::filesystem::path(source != nullptr ? source : ".") / "tests/support/plain_libtorrent_seed.py";
            return {script.string(), "--torrent", options.torrent.string(), "--data", data, "--port", p,
                    "--upload-rate", std::to_string(options.uploadRate)};
        }
        case SeederClient::kestrin: break;
        }
        return {};
    }

    bool spawn(std::filesystem::path const& program, std::vector<std::string> const& args)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        std::vector<std::string> argStore{program.string()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int const rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_error = "cannot start " + program.string() + ": " + std::strerror(rc);
            return false;
        }
        m_pid = pid;
        return true;
    }

    bool reaped()
    {
        int status = 0;
        pid_t const r = ::waitpid(m_pid, &status, WNOHANG);
        return r == m_pid || (r < 0 && errno != EINTR);
    }

    bool alive()
    {
        if (m_pid <= 0) return false;
        if (!reaped()) return true;
        m_pid = -1;
        m_error = std::string(clientName(m_client)) + " exited while starting; log: " + logTail();
        return false;
    }

    SeederClient m_client;
    std::optional<SeedProcess> m_kestrin;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_error;
};

}  // namespace kestrin::test
