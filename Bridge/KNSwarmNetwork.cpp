/*
 * Copies the application's swarm settings by value into a fresh engine record, which later setter
 * calls don't reach.
 */
#include "Bridge/KNSwarmNetwork.h"

kestrin::SwarmNetwork KNSwarmNetwork::native() const {
    kestrin::SwarmNetwork network;
    network.loopbackOnly = m_loopbackOnly;
    network.listenPort = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_listenPort));
    network.loopbackDHT = m_loopbackDHT;
    // Drops ports the default record might carry.
    network.peerPorts.clear();
    for (std::int64_t port : m_peerPorts) {
        network.peerPorts.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(port)));
    }
    network.magnet = m_magnet.value_or(std::string());
    return network;
}
