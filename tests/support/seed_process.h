// A loopback seeder for tests: runs the kestrin-seed tool on a .torrent and
// its data and reports the port it listens on (127.0.0.1 only).
//
//   kestrin::test::SeedProcess seed({.torrent = file, .data = dir});
//   ASSERT_TRUE(seed.running()) << seed.error();
//   params.peers.emplace_back(lt::make_address_v4("127.0.0.1"), seed.port());
//
// kestrin-seed prints the port once its files are checked, so a running
// SeedProcess is ready to upload. Its standard error (file and torrent
// errors, --reject's notes) is collected while waiting for the port and
// when stopping, or goes to a file (SeedOptions::errorLog).
// The destructor stops the seeder (SIGTERM, then SIGKILL after 5 s).
// Thread: one thread at a time.
#pragma once

#include "support/time_scale.h"
#include "support/tool_process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::test {

struct SeedOptions {
    std::filesystem::path torrent;  // the .torrent file
    std::filesystem::path data;     // directory that holds the torrent's files (its save path)
    int port = 0;                   // 0: let the system choose
    std::int64_t uploadRate = 0;    // bytes per second; 0: unlimited
    // How long to wait for the port line (includes checking the files).
    std::chrono::milliseconds startTimeout{30000};
    // Seeders (libtorrent sessions) in the one process, each on a port of
    // its own: ports() lists them.
    int sessions = 1;
    // Takes the files as complete without checking them (kestrin-seed
    // --trust-files).
    bool trustFiles = false;
    // kestrin-seed --reject values (PIECE or PIECE:COUNT).
    std::vector<std::string> rejects{};
    // A seeder whose upload slots are all taken (kestrin-seed --slots-full):
    // it chokes a peer that says NOT_INTERESTED and unchokes it again only
    // at its next round, every 15 s.
    bool slotsFull = false;
    // The seeder's standard error goes to this file (appended) instead of a
    // pipe read only at the start and the stop: for a long run, or one with
    // verbose.
    std::filesystem::path errorLog{};
    // Logs libtorrent's alerts on standard error (kestrin-seed --verbose):
    // with an errorLog only, since a pipe nobody reads would fill.
    bool verbose = false;
};

class SeedProcess {
public:
    explicit SeedProcess(SeedOptions const& options)
    {
        std::vector<std::string> args = {"--torrent", options.torrent.string(), "--data", options.data.string()};
        if (options.port != 0) {
            args.push_back("--port");
            args.push_back(std::to_string(options.port));
        }
        if (options.uploadRate > 0) {
            args.push_back("--upload-rate");
            args.push_back(std::to_string(options.uploadRate));
        }
        if (options.sessions > 1) {
            args.push_back("--sessions");
            args.push_back(std::to_string(options.sessions));
        }
        if (options.trustFiles) args.push_back("--trust-files");
        for (std::string const& reject : options.rejects) args.insert(args.end(), {"--reject", reject});
        if (options.slotsFull) args.push_back("--slots-full");
        if (options.verbose) args.push_back("--verbose");
        m_errorLog = options.errorLog;
        if (!m_process.start(toolPath("kestrin-seed"), args, m_errorLog)) {
            m_error = m_process.error();
            return;
        }
        auto const deadline = std::chrono::steady_clock::now() + scaled(options.startTimeout);
        for (int i = 0; i < options.sessions; ++i) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            auto const line = m_process.readLine(std::max(left, std::chrono::milliseconds(1)));
            if (!line) {
                m_process.terminate();
                m_ports.clear();
                m_error = "kestrin-seed printed " + std::to_string(i) + " of " + std::to_string(options.sessions) +
                          " ports; stderr: " + standardError();
                return;
            }
            int port = 0;
            try {
                std::size_t used = 0;
                int const n = std::stoi(*line, &used);
                if (used == line->size() && n > 0 && n < 65536) port = n;
            } catch (...) {
            }
            if (port == 0) {
                m_process.terminate();
                m_ports.clear();
                m_error = "kestrin-seed printed \"" + *line + "\" instead of a port";
                return;
            }
            m_ports.push_back(port);
        }
    }

    bool running() const { return !m_ports.empty() && m_process.running(); }
    int port() const { return m_ports.empty() ? 0 : m_ports.front(); }
    std::vector<int> const& ports() const { return m_ports; }
    std::string const& error() const { return m_error; }

    // Stops the seeder and returns its exit code (0 after a clean shutdown).
    std::optional<int> stop() { return m_process.terminate(); }
    // What the seeder wrote to standard error so far (from the errorLog when
    // there is one).
    std::string standardError() const
    {
        if (m_errorLog.empty()) return m_process.standardError();
        std::ifstream in(m_errorLog, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_errorLog;
    ToolProcess m_process;
    std::vector<int> m_ports;
    std::string m_error;
};

}  // namespace kestrin::test
