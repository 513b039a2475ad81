#pragma once

// The application's mutable record of swarm settings, handed across the
// façade to the streamer factories and the metadata resolver: loopback peers
// for diagnostic swarms, and the magnet link whose peers and trackers are
// added to a playback. Engine side: plain C++, no Qt.
//
// Thread: filled on one thread and then handed over; it has no lock.

#include "Streaming/swarm_network.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KNSwarmNetwork {
public:
    bool loopbackOnly() const { return m_loopbackOnly; }
    void setLoopbackOnly(bool value) { m_loopbackOnly = value; }

    std::int64_t listenPort() const { return m_listenPort; }
    void setListenPort(std::int64_t value) { m_listenPort = value; }

    bool loopbackDHT() const { return m_loopbackDHT; }
    void setLoopbackDHT(bool value) { m_loopbackDHT = value; }

    const std::vector<std::int64_t>& peerPorts() const { return m_peerPorts; }
    void setPeerPorts(std::vector<std::int64_t> value) { m_peerPorts = std::move(value); }

    // UTF-8 magnet URI of the torrent being played, when it came from one.
    const std::optional<std::string>& magnet() const { return m_magnet; }
    void setMagnet(std::optional<std::string> value) { m_magnet = std::move(value); }

    // The engine's record: the listen port and each peer port truncated to
    // 32 bits, an absent magnet as empty text.
    kestrin::SwarmNetwork native() const;

private:
    bool m_loopbackOnly = false;
    std::int64_t m_listenPort = 0;
    bool m_loopbackDHT = false;
    std::vector<std::int64_t> m_peerPorts;
    std::optional<std::string> m_magnet;
};
