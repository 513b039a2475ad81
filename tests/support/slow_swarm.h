// A swarm shaped like a real one on 127.0.0.1: six seeders of different
// clients, each behind a link of its own round trip and rate (one
// kestrin-link process), 24 MB/s in all:
//
//   rtorrent           20 ms  8 MB/s
//   aria2c             40 ms  6 MB/s
//   transmission-cli   80 ms  4 MB/s
//   rtorrent          120 ms  3 MB/s
//   aria2c            160 ms  2 MB/s
//   kestrin-seed      200 ms  1 MB/s   (the slowest)
//
//   SlowSwarmClip const clip = makeSlowSwarmClip(scratch / "clip");
//   kestrin::test::SlowSwarm swarm({.torrent = clip.torrent, .data = clip.data, .work = scratch / "swarm"});
//   ASSERT_TRUE(swarm.running()) << swarm.error();
//   ... peers at swarm.linkPorts(); swarm.slowest().linkPort ...
//
// SlowSwarmOptions::shape gives another swarm (any clients, round trips
// and rates, fastest first or not); a peer whose shape has freezeOnSignal
// has its link frozen by freezeLinks() (connections open, nothing
// delivered) and thawed by thawLinks(); one with slowAtMs has its link slow
// down to slowRate that long after the links start (just before the
// constructor returns), one with rttAtMs has its link's round trip become
// laterRttMs then.
//
// The seeders share the data folder (none of them writes to a complete
// torrent's files); each has its own work folder below `work`. They start
// on threads of their own, 16 at a time, and the constructor returns when
// all seed (or one failed). Seeders are not rate-limited: the links are.
//
// Thread: one thread at a time. The destructor stops the links, then the
// seeders.
#pragma once

#include "support/foreign_seeder.h"
#include "support/link_process.h"
#include "support/tool_process.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrin::test {

struct SwarmPeerShape {
    SeederClient client;
    std::int64_t rttMs;
    std::int64_t rate;  // bytes per second, each direction
    bool freezeOnSignal = false;  // freezeLinks() and thawLinks() act on its link
    // Its link slows to slowRate this long after the links start (-1: never).
    std::int64_t slowAtMs = -1;
    std::int64_t slowRate = 0;
    // Its link's round trip becomes laterRttMs this long after the links
    // start (-1: never).
    std::int64_t rttAtMs = -1;
    std::int64_t laterRttMs = 0;
};

// The swarm, fastest first.
inline std::vector<SwarmPeerShape> slowSwarmShape()
{
    return {{SeederClient::rtorrent, 20, 8'000'000},    {SeederClient::aria2, 40, 6'000'000},
            {SeederClient::transmission, 80, 4'000'000}, {SeederClient::rtorrent, 120, 3'000'000},
            {SeederClient::aria2, 160, 2'000'000},       {SeederClient::kestrin, 200, 1'000'000}};
}

struct SlowSwarmOptions {
    std::filesystem::path torrent;  // a v1 .torrent
    std::filesystem::path data;     // its content (the seeders' save path)
    std::filesystem::path work;     // scratch for the seeders (created)
    std::vector<SwarmPeerShape> shape = slowSwarmShape();
    std::chrono::milliseconds startTimeout{90000};
    // kestrin-seed peers run this many to a process (kestrin-seed
    // --sessions): a swarm of hundreds without a process each.
    int kestrinPerProcess = 1;
    // kestrin-seed peers seed without checking their files first (kestrin-seed
    // --trust-files): each check hashes the whole torrent.
    bool kestrinTrustFiles = false;
    // Each connection reaches its seeder from an address of its own, as
    // engines on different machines would (kestrin-link --distinct-sources).
    bool distinctSources = false;
};

struct SwarmPeer {
    SeederClient client;
    std::int64_t rttMs;
    std::int64_t rate;
    int seederPort;  // the seeder itself (no link)
    int linkPort;    // the seeder behind its link: the port to give the engine
    std::int64_t slowAtMs = -1;  // its link runs at slowRate from this long after linksStarted() (-1: never)
    std::int64_t slowRate = 0;
};

// The torrent: one 3-minute 1280x720 MP4 of about 5 Mbit/s (115 MB
// with its AAC audio) whose index is at the end of the file (no
// +faststart), alone in a v1 torrent of 512 KiB pieces.
struct SlowSwarmClip {
    static constexpr std::int64_t kPieceSize = 524288;
    std::int64_t pieceSize = kPieceSize;  // of this torrent
    std::filesystem::path data;     // the seeders' save path: holds clip.mp4
    std::filesystem::path file;     // data / "clip.mp4"
    std::filesystem::path torrent;  // its .torrent
    std::int64_t size = 0;
    std::string error;  // empty when made
};

// Makes the clip below `dir` with ffmpeg (libx264 ultrafast; CBR with filler
// data holds the rate on a test pattern that would compress far below it)
// and its torrent with kestrin-mktorrent. About 15 s on an idle machine.
inline SlowSwarmClip makeSlowSwarmClip(std::filesystem::path const& dir, int seconds = 180)
{
    SlowSwarmClip clip;
    clip.data = dir / "data";
    clip.file = clip.data / "clip.mp4";
    clip.torrent = dir / "clip.torrent";
    std::filesystem::create_directories(clip.data);
    ToolProcess ffmpeg;
    if (!ffmpeg.start(findProgram("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                       "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "5M",
                       "-minrate", "5M", "-maxrate", "5M", "-bufsize", "2M", "-x264-params", "nal-hrd=cbr", "-g", "50",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest", clip.file.string()})) {
        clip.error = "ffmpeg: " + ffmpeg.error();
        return clip;
    }
    auto const code = ffmpeg.wait(std::chrono::minutes(5));
    if (code != 0) {
        clip.error = "ffmpeg could not make the clip: " + ffmpeg.standardError();
        return clip;
    }
    std::error_code ec;
    clip.size = static_cast<std::int64_t>(std::filesystem::file_size(clip.file, ec));
    ToolRun const made = runTool("kestrin-mktorrent", {"--mode", "v1", "--piece-size",
                                                       std::to_string(SlowSwarmClip::kPieceSize), clip.file.string(),
                                                       clip.torrent.string()});
    if (made.exitCode != 0) clip.error = "kestrin-mktorrent failed: " + made.err;
    return clip;
}

// A file of `size` random bytes (data / "random.bin") alone in a v1
// torrent of 512 KiB pieces (or pieceSize), for swarm runs that need no
// video.
inline SlowSwarmClip makeRandomSwarmData(std::filesystem::path const& dir, std::int64_t size,
                                         std::int64_t pieceSize = SlowSwarmClip::kPieceSize)
{
    SlowSwarmClip made;
    made.pieceSize = pieceSize;
    made.data = dir / "data";
    made.file = made.data / "random.bin";
    made.torrent = dir / "random.torrent";
    std::filesystem::create_directories(made.data);
    {
        std::ofstream out(made.file, std::ios::binary | std::ios::trunc);
        std::mt19937_64 random(static_cast<std::uint64_t>(size) * 2654435761u);
        std::vector<std::uint64_t> chunk(1 << 16);
        for (std::int64_t written = 0; written < size && out;) {
            for (std::uint64_t& word : chunk) word = random();
            std::int64_t const n = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(chunk.size() * 8));
            out.write(reinterpret_cast<char const*>(chunk.data()), static_cast<std::streamsize>(n));
            written += n;
        }
        if (!out) {
            made.error = "cannot write " + made.file.string();
            return made;
        }
    }
    made.size = size;
    ToolRun const torrent = runTool("kestrin-mktorrent", {"--mode", "v1", "--piece-size",
                                                          std::to_string(pieceSize),
                                                          made.file.string(), made.torrent.string()});
    if (torrent.exitCode != 0) made.error = "kestrin-mktorrent failed: " + torrent.err;
    return made;
}

class SlowSwarm {
public:
    explicit SlowSwarm(SlowSwarmOptions const& options)
    {
        std::vector<int> ports(options.shape.size(), 0);
        bool const grouped = options.kestrinPerProcess > 1;
        // At most kStartingAtOnce seeders start at a time: a swarm of hundreds
        // started at once starves the machine until some miss their time.
        std::vector<std::pair<std::size_t, std::future<std::unique_ptr<ForeignSeeder>>>> starting;
        auto const collect = [&] {
            for (auto& [i, s] : starting) {
                m_seeders.push_back(s.get());
                if (m_seeders.back()->running()) ports[i] = m_seeders.back()->port();
                else m_error += std::string(clientName(options.shape[i].client)) + ": " + m_seeders.back()->error() + "\n";
            }
            starting.clear();
        };
        std::vector<std::size_t> kestrinPeers;
        for (std::size_t i = 0; i < options.shape.size(); ++i) {
            SwarmPeerShape const shape = options.shape[i];
            if ((grouped || options.kestrinTrustFiles) && shape.client == SeederClient::kestrin) {
                kestrinPeers.push_back(i);
                continue;
            }
            if (starting.size() == kStartingAtOnce) collect();
            ForeignSeedOptions const seed{.torrent = options.torrent,
                                          .data = options.data,
                                          .work = options.work / (std::string(clientName(shape.client)) + "-" +
                                                                  std::to_string(i)),
                                          .uploadRate = 0,
                                          .startTimeout = options.startTimeout};
            starting.emplace_back(i, std::async(std::launch::async, [shape, seed] {
                return std::make_unique<ForeignSeeder>(shape.client, seed);
            }));
        }
        collect();
        startGroups(options, kestrinPeers, ports);
        std::vector<LinkShape> links;
        for (std::size_t i = 0; i < options.shape.size(); ++i)
            links.push_back({.targetPort = ports[i],
                             .rttMs = options.shape[i].rttMs,
                             .rate = options.shape[i].rate,
                             .rateAtMs = options.shape[i].slowAtMs,
                             .laterRate = options.shape[i].slowRate,
                             .rttAtMs = options.shape[i].rttAtMs,
                             .laterRttMs = options.shape[i].laterRttMs,
                             .onSignal = options.shape[i].freezeOnSignal});
        if (!m_error.empty()) return;
        m_links = std::make_unique<LinkProcess>(
            links, options.distinctSources ? std::vector<std::string>{"--distinct-sources"} : std::vector<std::string>{});
        if (!m_links->running()) {
            m_error = m_links->error();
            return;
        }
        for (std::size_t i = 0; i < options.shape.size(); ++i)
            m_peers.push_back({options.shape[i].client, options.shape[i].rttMs, options.shape[i].rate, ports[i],
                               m_links->port(i), options.shape[i].slowAtMs, options.shape[i].slowRate});
    }
    static constexpr std::size_t kStartingAtOnce = 16;

    ~SlowSwarm()
    {
        m_links.reset();
        m_seeders.clear();
        m_groups.clear();
    }
    SlowSwarm(SlowSwarm const&) = delete;
    SlowSwarm& operator=(SlowSwarm const&) = delete;

    bool running() const { return m_error.empty() && !m_peers.empty(); }
    // When the links started: a link's change of rate counts from then.
    std::chrono::steady_clock::time_point linksStarted() const
    {
        return m_links ? m_links->started() : std::chrono::steady_clock::time_point{};
    }
    std::string const& error() const { return m_error; }
    std::vector<SwarmPeer> const& peers() const { return m_peers; }

    std::vector<int> linkPorts() const
    {
        std::vector<int> ports;
        for (SwarmPeer const& p : m_peers) ports.push_back(p.linkPort);
        return ports;
    }
    // The peer of the lowest rate (of the longest round trip among equals).
    SwarmPeer const& slowest() const
    {
        return *std::min_element(m_peers.begin(), m_peers.end(), [](SwarmPeer const& a, SwarmPeer const& b) {
            return a.rate != b.rate ? a.rate < b.rate : a.rttMs > b.rttMs;
        });
    }
    // Freezes (thaws) the links of the peers shaped freezeOnSignal, every
    // link when none is; true when the relay was told. It acts a moment later.
    bool freezeLinks() { return m_links && m_links->freeze(); }
    bool thawLinks() { return m_links && m_links->thaw(); }
    // The relay's note of the nth freeze, thaw, change of rate or change of
    // round trip of peer i's link (in the order of peers()): its time in ms
    // after linksStarted(); empty when there was none within `timeout`. The
    // notes stay readable after stopLinks().
    std::optional<std::int64_t> linkNote(LinkEvent event, std::size_t i, std::chrono::milliseconds timeout, int nth = 0)
    {
        return m_links ? m_links->waitFor(event, i, timeout, nth) : std::nullopt;
    }
    // Ends the links (the seeders keep running) and returns what each
    // carried, in the order of peers().
    std::vector<LinkTraffic> stopLinks()
    {
        if (!m_links) return {};
        m_links->stop();
        return m_links->traffic();
    }
    // The peer behind link port `port`; nullptr when none is.
    SwarmPeer const* byLinkPort(int port) const
    {
        for (SwarmPeer const& p : m_peers)
            if (p.linkPort == port) return &p;
        return nullptr;
    }

private:
    // The kestrin-seed peers `indices` (of options.shape), kestrinPerProcess
    // to a process; as many processes start at a time as hold about
    // kStartingAtOnce seeders.
    void startGroups(SlowSwarmOptions const& options, std::vector<std::size_t> const& indices, std::vector<int>& ports)
    {
        std::size_t const perProcess = static_cast<std::size_t>(std::max(options.kestrinPerProcess, 1));
        std::size_t const atOnce = std::max<std::size_t>(1, kStartingAtOnce / perProcess);
        std::vector<std::pair<std::size_t, std::future<std::unique_ptr<SeedProcess>>>> starting;  // first index
        auto const collect = [&] {
            for (auto& [first, s] : starting) {
                m_groups.push_back(s.get());
                SeedProcess const& group = *m_groups.back();
                if (!group.running()) {
                    m_error += "kestrin-seed --sessions: " + group.error() + "\n";
                    continue;
                }
                for (std::size_t k = 0; k < group.ports().size(); ++k) ports[indices[first + k]] = group.ports()[k];
            }
            starting.clear();
        };
        for (std::size_t first = 0; first < indices.size(); first += perProcess) {
            if (starting.size() == atOnce) collect();
            SeedOptions const seed{.torrent = options.torrent,
                                   .data = options.data,
                                   .startTimeout = options.startTimeout,
                                   .sessions = static_cast<int>(std::min(perProcess, indices.size() - first)),
                                   .trustFiles = options.kestrinTrustFiles};
            starting.emplace_back(first, std::async(std::launch::async,
                                                    [seed] { return std::make_unique<SeedProcess>(seed); }));
        }
        collect();
    }

    std::vector<std::unique_ptr<ForeignSeeder>> m_seeders;
    std::vector<std::unique_ptr<SeedProcess>> m_groups;
    std::unique_ptr<LinkProcess> m_links;
    std::vector<SwarmPeer> m_peers;
    std::string m_error;
};

}  // namespace kestrin::test
