#pragma once

// What the slow-swarm bench's parts share (slow_swarm_bench.cpp and
// slow_swarm_faults.cpp): the torrents they make, a fresh swarm per run, the
// engine's and the player's start, kestrin-fetch, plain libtorrent through
// the Python binding, and the links' byte counts that tell whether a run was
// fed through its links. startup_bench takes plain libtorrent's fetch from here.

#include "Core/MetadataResolution.h"
#include "Core/TorrentContents.h"
#include "Playback/StartupBuffer.h"

#include "player_startup.h"
#include "support/slow_swarm.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace slowswarm {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr double kSwarmRate = 24e6;               // bytes per second, all six links
constexpr std::int64_t kStartBudget = 536870912;  // the smallest a user can choose
constexpr std::int64_t kFetchSize = 256 * kMiB;

double secondsSince(Clock::time_point from);
std::string loadAverage();
void flush();
// Prints the problem on standard error; returns false.
bool report(const std::string& what);
QString text(const fs::path& path);

// Seconds: median, worst, count.
struct Times : Figures {
    void add(std::optional<double> value) { value ? values.push_back(*value) : void(++failed); }
    std::string line() const;
};

// A torrent the bench made, parsed as the application parses it.
struct Made {
    fs::path torrent;
    fs::path data; // the seeders' save path
    fs::path file;
    std::optional<TorrentContents> contents;
    std::int64_t pieceSize = 0;

    const TorrentEntry& entry() const { return contents->entries.front(); }
    bool parse();
};

bool makeTorrent(Made& made, std::int64_t pieceSize);
// `size` bytes of random bytes as <dir>/data/<name>, pieces of `pieceSize`.
bool makeRandomFile(Made& made, const fs::path& dir, const std::string& name, std::int64_t size,
                    std::int64_t pieceSize);
// The whole-file part's file: 256 MiB of 1 MiB pieces.
bool makeFetchFile(Made& made, const fs::path& dir);
// kestrin-fetch's whole-file reads of a file of `size`: head 64 KiB, middle
// 64 KiB, then all.
std::vector<std::string> wholeFileReads(std::int64_t size);
// The slow-swarm MP4 (tests/support/slow_swarm.h) and its torrent.
bool makeClip(Made& made, const fs::path& dir, std::int64_t* clipSize = nullptr);

// How a swarm runs its kestrin-seed peers: this many to a process, and
// whether they skip checking their files (kestrin-seed --trust-files).
struct KestrinSeeders {
    int perProcess = 1;
    bool trustFiles = false;
};
// A swarm of `shape` (the six-seeder swarm by default); up to three tries.
std::unique_ptr<kestrin::test::SlowSwarm> freshSwarm(
    const Made& made, const fs::path& work,
    const std::vector<kestrin::test::SwarmPeerShape>& shape = kestrin::test::slowSwarmShape(),
    KestrinSeeders kestrinSeeders = {});

// What the links of a run carried to the reader.
struct Carried {
    std::int64_t down = 0;
    std::string shares; // per seeder: MB and share of all
};
// Ends the swarm's links (and `extra`'s, links of seeders outside the
// swarm) and sums what they carried.
Carried stopLinks(kestrin::test::SlowSwarm& swarm, kestrin::test::LinkProcess* extra = nullptr,
                  const std::string& extraName = {});
// A run is counted only when its links carried at least what the reader
// downloaded: a seeder of an earlier run may have found the reader's listen
// port and fed it around the links. Prints the shares (and a warning).
bool fedThroughLinks(const Carried& carried, std::int64_t downloaded, const char* what);

// Runs `action` `delay` from now on a thread of its own, unless destroyed
// first. For a link fault at a time after a blocking call started.
class Later {
public:
    Later(std::chrono::milliseconds delay, std::function<void()> action);
    ~Later();
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    std::thread m_thread;
};

// The engine's peers: these ports on 127.0.0.1.
SwarmConfiguration peersAt(const std::vector<int>& ports);

// ---- The engine's start: TorrentPlayback::start → the startup buffer ready.
struct EngineStart {
    double seconds = 0;
    StartupBufferPlan plan;
    std::uint64_t recoveries = 0;
    std::int64_t payload = 0; // downloaded by the engine when it stopped
};
// `atLoad` runs right after the clock starts.
std::optional<EngineStart> engineStart(const Made& made, const std::vector<int>& ports, const fs::path& root,
                                       const std::function<void()>& atLoad = {});

// ---- The player's start: open the .torrent → first frame.
struct PlayerStart {
    double seconds = 0;
    std::int64_t payload = 0;
};
std::optional<PlayerStart> playerStart(const Made& made, const std::vector<int>& ports,
                                       const std::function<void()>& atOpen = {});

// ---- CPU time of a child process by thread, from /proc/<pid>/task/*/stat,
// sampled every 100 ms until it ends (a thread's time up to its last sample).
// The network thread is the one seen waiting in epoll_wait: libtorrent's
// io_context (libtorrent's name for the thread is longer than Linux keeps,
// so the thread has none of its own).
class ThreadCpu {
public:
    explicit ThreadCpu(int pid);
    ~ThreadCpu();
    ThreadCpu(const ThreadCpu&) = delete;
    ThreadCpu& operator=(const ThreadCpu&) = delete;

    // Stops sampling; CPU seconds (user + system) of all threads, and of
    // the network thread(s).
    std::pair<double, double> stop();

private:
    void sample();

    int m_pid;
    struct Thread {
        long long ticks = 0;
        bool polls = false; // seen in epoll_wait
    };
    std::mutex m_mutex;
    std::map<int, Thread> m_threads;  // by thread id
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_sampler;
};

// ---- kestrin-fetch as a child process.
struct FetchRun {
    double seconds = 0;        // the process, start to exit
    double elapsedSeconds = 0; // the streamer's start to the last read done
    double cpuSeconds = 0;     // its user + system time
    std::int64_t payload = 0;  // payloadDownloaded
    double longestWaitMs = 0;  // of one read
    double firstReadMs = 0;    // the first read (up to 4 MiB) done, from the streamer's start
    double networkThreadShare = -1; // of the sampled CPU time, with sampleThreads
    std::vector<double> rangeMs;  // the time of each range, in order
    // From the event log (withEvents): the longest time from the streamer's
    // start in which the in-order prefix of finished pieces did not grow, as
    // plain libtorrent's prefix stall is measured.
    double prefixStallMs = -1;
};
// `started` runs right after the process started; `timeout` bounds the run;
// `sampleThreads` samples its threads' CPU time; `withEvents` has the engine
// write its event log for prefixStallMs; `readSize` (0: the streamer's
// per-read limit) is what one read asks for.
std::optional<FetchRun> runFetch(const Made& made, const std::vector<int>& ports, const std::vector<std::string>& ranges,
                                 std::int64_t budget, const std::function<void()>& started = {},
                                 std::chrono::seconds timeout = std::chrono::seconds(300), bool sampleThreads = false,
                                 bool withEvents = false, std::int64_t readSize = 0);

// ---- Plain libtorrent: Debian's python3-libtorrent through
// plain_libtorrent.py and plain_seed.py beside this source.
struct PlainRun {
    double seconds = 0;
    std::int64_t payload = 0;
    std::int64_t wanted = 0;
    double cpuSeconds = 0; // the Python process's user + system time
    double longestPrefixStall = 0; // seconds the in-order prefix of wanted pieces did not grow
    double networkThreadShare = -1; // of the sampled CPU time, with sampleThreads
    double firstPieceSeconds = -1; // the first wanted piece verified, from adding the torrent
};
bool plainAvailable();
// The pieces first..last (all when none), wanted in order.
std::optional<PlainRun> plainFetch(const Made& made, const std::vector<int>& ports, const fs::path& save,
                                   std::optional<std::pair<std::int64_t, std::int64_t>> pieces,
                                   const std::function<void()>& started = {}, bool sampleThreads = false);

// A plain libtorrent seeder of `made` on 127.0.0.1 (plain_seed.py).
class PlainSeed {
public:
    explicit PlainSeed(const Made& made);
    bool running() const { return m_port > 0 && m_process.running(); }
    int port() const { return m_port; }
    const std::string& error() const { return m_error; }

private:
    kestrin::test::ToolProcess m_process;
    int m_port = 0;
    std::string m_error;
};

} // namespace slowswarm
