// Helpers for tests that run real libtorrent sessions on 127.0.0.1:
// loopback-only session settings, bounded alert and condition waits, test
// data and torrents made at test time, and scratch directories.
//
// Header-only; link LibtorrentRasterbar::torrent-rasterbar.
#pragma once

#include "Streaming/loopback_settings.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

namespace lt = libtorrent;
using namespace std::chrono_literals;

enum class TorrentMode { v1, v2, hybrid };

inline char const* modeName(TorrentMode mode)
{
    switch (mode) {
    case TorrentMode::v1: return "v1";
    case TorrentMode::v2: return "v2";
    case TorrentMode::hybrid: return "hybrid";
    }
    return "?";
}

// Settings for a test session confined to 127.0.0.1: listens on the given
// port (0: the system chooses), TCP only, no DHT, LSD, UPnP or NAT-PMP,
// several connections per address (every peer is 127.0.0.1), no closing of
// connections between seeds and a 1 s reconnect time.
inline lt::settings_pack loopbackSettings(int port = 0,
                                          lt::alert_category_t alerts = lt::alert_category::error |
                                                                        lt::alert_category::status |
                                                                        lt::alert_category::storage |
                                                                        lt::alert_category::piece_progress)
{
    lt::settings_pack s = loopbackSessionSettings(port);
    s.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    s.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    s.set_bool(lt::settings_pack::enable_incoming_utp, false);
    s.set_bool(lt::settings_pack::close_redundant_connections, false);
    s.set_int(lt::settings_pack::min_reconnect_time, 1);
    s.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(alerts)));
    return s;
}

// Polls condition every 10 ms until it holds or timeout passes.
inline bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout = 30s)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Pops the session's alerts for up to timeout and hands each to onAlert
// until it returns true. Alerts seen before that are consumed. The alert
// pointer is only valid inside the call.
inline bool waitForAlert(lt::session& session, std::function<bool(lt::alert*)> const& onAlert,
                         std::chrono::milliseconds timeout = 30s)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<lt::alert*> alerts;
    for (;;) {
        session.pop_alerts(&alerts);
        for (lt::alert* a : alerts)
            if (onAlert(a)) return true;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        session.wait_for_alert(std::min<std::chrono::steady_clock::duration>(deadline - now, 100ms));
    }
}

// The port the session listens on, once its listen socket is open; 0 when
// none opened within the timeout.
inline int listenPort(lt::session& session, std::chrono::milliseconds timeout = 10s)
{
    int port = 0;
    waitUntil([&] { return (port = session.listen_port()) != 0; }, timeout);
    return port;
}

// Deterministic pseudo-random bytes.
inline std::vector<char> randomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<char> bytes(size);
    for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
    return bytes;
}

inline void writeFile(std::filesystem::path const& path, std::vector<char> const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The whole file, or an empty vector when it cannot be read.
inline std::vector<char> readFile(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Metadata for a file or folder; its parent directory is the save path.
// pieceSize: a power of two, at least 16 KiB.
inline std::shared_ptr<lt::torrent_info> makeTorrent(std::filesystem::path const& content, int pieceSize,
                                                     TorrentMode mode)
{
    lt::file_storage fs;
    lt::add_files(fs, content.string());
    lt::create_flags_t flags = {};
    if (mode == TorrentMode::v1) flags |= lt::create_torrent::v1_only;
    if (mode == TorrentMode::v2) flags |= lt::create_torrent::v2_only;
    lt::create_torrent ct(fs, pieceSize, flags);
    lt::set_piece_hashes(ct, content.parent_path().string());
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), ct.generate());
    return std::make_shared<lt::torrent_info>(buffer, lt::from_span);
}

// A fresh directory below $KESTRIN_TEST_TMP (or the system's temporary
// directory), removed with everything in it by the destructor, unless
// KESTRIN_KEEP_TEST_FILES is set (to read a run's logs afterwards).
class ScratchDir {
public:
    explicit ScratchDir(std::string const& prefix = "kestrin-test")
    {
        char const* base = std::getenv("KESTRIN_TEST_TMP");
        std::filesystem::path root =
            (base != nullptr && *base != '\0') ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(root);
        std::string pattern = (root / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + root.string());
        m_path = pattern;
    }
    ~ScratchDir()
    {
        if (char const* keep = std::getenv("KESTRIN_KEEP_TEST_FILES"); keep != nullptr && *keep != '\0') return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

}  // namespace kestrin::test
