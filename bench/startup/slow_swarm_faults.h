#pragma once

// The slow-swarm bench's parts with slow, frozen and distant peers (see
// slow_swarm_faults.cpp).

#include <filesystem>
#include <memory>
#include <string>

class FaultParts {
public:
    // `runs` per figure; the bench's files and swarms go below `scratch`;
    // `plain`: plain libtorrent rows too.
    FaultParts(int runs, std::filesystem::path scratch, bool plain);
    ~FaultParts();
    FaultParts(const FaultParts&) = delete;
    FaultParts& operator=(const FaultParts&) = delete;

    // One of slow-peer, freeze, slowing, distant, loopback, full-slots,
    // start-faults, two-seeders, cpu, cpu-200. False when the part could not run (its files or swarm
    // could not be made).
    bool run(const std::string& part);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
