/*
 * Builds test files and torrents, starts slow peer swarms, and times how fast several readers get
 * their data: the engine in this process, a player model, the kestrin-fetch tool and a Python
 * script using libtorrent. The make functions fill a Made, whose parsed contents engineStart needs
 * and whose paths the other readers use. A reader's result carries the payload it counted;
 * stopLinks then ends the links and sums what they carried, and fedThroughLinks compares the two.
 * Failures are printed by report and come back as false, null or an empty optional. ThreadCpu and
 * Later run their own threads beside a measurement, and their destructors join them.
 */
#include "slow_swarm_support.h"

#include "Core/NativeTorrent.h"
#include "Core/NativeWorker.h"
#include "Playback/TorrentPlayback.h"

#include "opening_swarm.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <errno.h>
#include <unistd.h>

namespace slowswarm {

using namespace openingswarm;
using kestrin::test::SlowSwarm;

double secondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The first three fields of /proc/loadavg plus the core count. If the file can't be read the three
// strings stay empty and the line is still built.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c + " (" + std::to_string(std::thread::hardware_concurrency()) + " cores)";
}

// When stdout goes to a file or pipe it is buffered, so rows printed earlier would otherwise show
// up after later stderr messages.
void flush()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

// Returns false in every case, so a caller can write "condition || report(...)" and get both the
// message and the failed result in one expression.
bool report(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    return false;
}

QString text(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

std::string Times::line() const
{
    char buffer[160];
    // The failure note appears only for a nonzero count. The temporary string behind c_str() lives
    // until the end of this full expression, so the pointer is valid while snprintf reads it.
    std::snprintf(buffer, sizeof buffer, "median %6.2f s, worst %6.2f s (%zu runs%s)", median(), worst(), values.size(),
                  failed ? (", " + std::to_string(failed) + " failed or invalid").c_str() : "");
    return buffer;
}

// Reads the torrent file named by this object and stores the parsed contents together with the raw
// bytes. It succeeds for single-file torrents only; with another count the contents stay set
// although the result is false.
bool Made::parse()
{
    const std::string bytes = sessiontest::slurp(torrent);
    const QByteArray torrentData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    auto parsed = sessiontest::await(NativeTorrent::parseMetadata(torrentData, NativeWorker::metadata()));
    if (!parsed->value)
        return report("the torrent did not parse");
    contents.emplace(std::move(*parsed->value), torrentData, std::nullopt);
    return contents->entries.size() == 1 || report("the torrent has more than one file");
}

// Expects made.file and made.torrent to be set, and the file to be written already, since the tool
// reads it from disk. The && skips parsing when the tool failed.
bool makeTorrent(Made& made, std::int64_t pieceSize)
{
    made.pieceSize = pieceSize;
    const kestrin::test::ToolRun run = kestrin::test::runTool(
        "kestrin-mktorrent", {"--mode", "v1", "--piece-size", std::to_string(pieceSize), made.file.string(),
                              made.torrent.string()});
    return (run.exitCode == 0 || report("kestrin-mktorrent failed: " + run.err)) && made.parse();
}

// Writes the file under dir/data and the torrent beside that directory, so the data directory can
// be handed to a seeder as it is.
bool makeRandomFile(Made& made, const fs::path& dir, const std::string& name, std::int64_t size,
                    std::int64_t pieceSize)
{
    made.data = dir / "data";
    made.file = made.data / name;
    made.torrent = dir / (name + ".torrent");
    fs::create_directories(made.data);
    // The fixed seed makes the same size give the same bytes, and so the same pieces, on every
    // run.
    std::mt19937_64 random(47);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::ofstream out(made.file, std::ios::binary);
    // Writes one block of 1 MiB per round and cuts the last one to what is left: a size of 2.5 MiB
    // gives writes of 1, 1 and 0.5 MiB. The block is filled whole each time, even when only part
    // of it is written.
    for (std::int64_t written = 0; written < size; written += kMiB) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()), std::min(kMiB, size - written));
    }
    // Closing comes before the good() test so that an error in the final flush, such as a full
    // disk, also counts as a failed write.
    out.close();
    return (out.good() || report("could not write " + made.file.string())) && makeTorrent(made, pieceSize);
}

bool makeFetchFile(Made& made, const fs::path& dir)
{
    return makeRandomFile(made, dir, "bulk.bin", kFetchSize, kMiB);
}

// Ranges in offset:length form: the start, the middle, then the whole file. For 1000000 bytes
// these are 0:65536, 500000:65536 and 0:1000000. The middle range stays inside the file from
// 131072 bytes up.
std::vector<std::string> wholeFileReads(std::int64_t size)
{
    return {"0:65536", std::to_string(size / 2) + ":65536", "0:" + std::to_string(size)};
}

// Fills made from a ready clip instead of random bytes. clipSize may be null; otherwise it is set
// before parsing, so it can hold a value even when the result is false.
bool makeClip(Made& made, const fs::path& dir, std::int64_t* clipSize)
{
    const kestrin::test::SlowSwarmClip clip = kestrin::test::makeSlowSwarmClip(dir);
    if (!clip.error.empty())
        return report(clip.error);
    made.torrent = clip.torrent;
    made.data = clip.data;
    made.file = clip.file;
    made.pieceSize = kestrin::test::SlowSwarmClip::kPieceSize;
    if (clipSize)
        *clipSize = clip.size;
    return made.parse();
}

// Up to three tries: a seeder that did not come up in time is rare, but a
// busy machine makes it likelier.
std::unique_ptr<SlowSwarm> freshSwarm(const Made& made, const fs::path& work,
                                      const std::vector<kestrin::test::SwarmPeerShape>& shape, KestrinSeeders kestrinSeeders)
{
    // Each try works in its own directory, so leftovers of a failed one don't meet the next. The
    // failed swarm is destroyed at the end of its round, before another is made; after three
    // failures the result is null.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto swarm = std::make_unique<SlowSwarm>(kestrin::test::SlowSwarmOptions{
            .torrent = made.torrent, .data = made.data, .work = work / ("try-" + std::to_string(attempt)),
            .shape = shape, .kestrinPerProcess = kestrinSeeders.perProcess,
            .kestrinTrustFiles = kestrinSeeders.trustFiles});
        if (swarm->running())
            return swarm;
        report("the swarm did not start: " + swarm->error());
    }
    return nullptr;
}

// Stops the swarm's links, and the extra link process if there is one, then adds up the bytes sent
// down through them. It ends the swarm's links, so call it when the reader is done.
Carried stopLinks(SlowSwarm& swarm, kestrin::test::LinkProcess* extra, const std::string& extraName)
{
    struct Share {
        std::string name;
        std::int64_t rttMs;
        std::int64_t down;
    };
    std::vector<Share> shares;
    long long connections = 0;
    // Traffic is matched to a peer by link port; a link whose port belongs to no peer is left out
    // of both the bytes and the connection count.
    for (const auto& t : swarm.stopLinks())
        if (const kestrin::test::SwarmPeer* p = swarm.byLinkPort(t.port)) {
            shares.push_back({kestrin::test::clientName(p->client), p->rttMs, t.down});
            connections += t.connections;
        }
    // The extra process is stopped before its traffic is read. Its shapes and traffic are matched
    // by index, and its connections are not added to the count.
    if (extra) {
        extra->stop();
        const std::vector<kestrin::test::LinkTraffic> traffic = extra->traffic();
        for (std::size_t i = 0; i < traffic.size(); ++i)
            shares.push_back({extraName, extra->shape(i).rttMs, traffic[i].down});
    }
    Carried carried;
    for (const Share& s : shares)
        carried.down += s.down;
    // Many seeders: the total and the busiest few only.
    const bool many = shares.size() > 8;
    // Up to eight links are listed in their given order. With more, say twelve, they are sorted by
    // bytes, five are listed, and the totals below stand for the rest.
    if (many)
        std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.down > b.down; });
    for (std::size_t i = 0; i < shares.size() && (!many || i < 5); ++i) {
        char item[128];
        // The percentage is the link's part of the total; the divisor is at least 1, so links that
        // carried nothing print 0% instead of dividing by zero.
        std::snprintf(item, sizeof item, "%s%s %lld ms %.3f MB (%.0f%%)", carried.shares.empty() ? "" : ", ",
                      shares[i].name.c_str(), static_cast<long long>(shares[i].rttMs), double(shares[i].down) / 1e6,
                      100.0 * double(shares[i].down) / double(std::max<std::int64_t>(carried.down, 1)));
        carried.shares += item;
    }
    if (many)
        carried.shares += ", … of " + std::to_string(shares.size()) + " links, " +
                          std::to_string(static_cast<long long>(carried.down / 1000000)) + " MB in all, " +
                          std::to_string(connections) + " connections accepted";
    return carried;
}

// Whatever the reader downloaded must have crossed a link, and links carry protocol bytes on top,
// so carried bytes below the download mean a way around them. For example, 50 MB carried against
// 60 MB downloaded makes the run invalid.
bool fedThroughLinks(const Carried& carried, std::int64_t downloaded, const char* what)
{
    std::printf("      links (%s): %s\n", what, carried.shares.c_str());
    if (carried.down >= downloaded)
        return true;
    std::printf("      INVALID run: the links carried %.1f MB, the reader downloaded %.1f MB (a seeder reached it "
                "around its link)\n",
                double(carried.down) / 1e6, double(downloaded) / 1e6);
    return false;
}

// Runs the action once on its own thread after the delay, unless the object is destroyed first.
// The thread starts in the initialiser list, so the mutex, condition variable and flag must be
// declared before m_thread.
Later::Later(std::chrono::milliseconds delay, std::function<void()> action)
    : m_thread([this, delay, action = std::move(action)] {
          std::unique_lock<std::mutex> lock(m_mutex);
          // The predicate ignores spurious wake-ups and is false only when the delay ran out
          // uncancelled. The action runs with the mutex held, so the destructor waits for it to
          // finish; an action that destroyed its own Later would block forever.
          if (!m_wake.wait_for(lock, delay, [this] { return m_cancelled; }))
              action();
      })
{
}

Later::~Later()
{
    {
        // The flag is set under the mutex so that the change can't fall between the thread's check
        // and its wait, which would lose the wake-up and make join wait out the whole delay.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

SwarmConfiguration peersAt(const std::vector<int>& ports)
{
    SwarmConfiguration swarm;
    std::vector<std::int64_t> list(ports.begin(), ports.end());
    swarm.loopbackPeers = list;
    return swarm;
}

namespace {

// Payload bytes counted by the engine so far, or 0 while there is no streamer or engine.
std::int64_t payloadOf(const TorrentPlayback& playback)
{
    const auto& streamer = playback.streamer();
    return streamer && streamer->engine() ? streamer->engine()->wireCounters().payloadReceived.load() : 0;
}

fs::path besideThisSource(const char* name)
{
    return fs::path(KESTRIN_BENCH_SOURCE_DIR) / name;
}

} // namespace

// Times a start from loading the torrent to the end of the startup buffer, without a player. made
// must have been parsed, as its contents are dereferenced here.
std::optional<EngineStart> engineStart(const Made& made, const std::vector<int>& ports, const fs::path& root,
                                       const std::function<void()>& atLoad)
{
    fs::create_directories(root);
    // The directory is made before the clock starts, so it doesn't count; atLoad runs after it, so
    // time spent in the callback does.
    const auto t0 = Clock::now();
    if (atLoad)
        atLoad();
    auto started = sessiontest::await(TorrentPlayback::start(*made.contents, made.entry(), peersAt(ports),
                                                             SessionCacheBudget{kStartBudget},
                                                             UploadRateLimit::unlimited, text(root), {}, {}),
                                      120s);
    if (!started->value) {
        report("start failed: " + (started->kestrinError() ? std::string(started->kestrinError()->what()) : "?"));
        return std::nullopt;
    }
    const std::shared_ptr<TorrentPlayback> playback = *started->value;
    // A wait that ends without a value leaves ready false below; the playback is still stopped
    // before the empty result is returned.
    auto buffered = sessiontest::await(
        StartupBuffer::run(playback, 0, StartupBufferPolicy::opening(), {}, Async::Cancellation()), 150s);
    EngineStart result;
    result.seconds = secondsSince(t0);
    result.recoveries = playback->streamer()->recoveriesRun();
    const bool ready = buffered->value && buffered->value->outcome == StartupBufferOutcome::ready();
    if (buffered->value) {
        result.plan = buffered->value->plan;
        // The hold is released once the plan has been copied out, before the playback is stopped.
        if (buffered->value->hold)
            buffered->value->hold->release();
    }
    // The counter and the recoveries are read while the playback still runs, and the time was
    // taken before them, so stopping adds nothing to the result.
    result.payload = payloadOf(*playback);
    sessiontest::await(playback->stop(), 60s);
    if (!ready) {
        report("the startup buffer did not end ready in 150 s");
        return std::nullopt;
    }
    return result;
}

// The same measurement through the player model, up to the first frame. The world is built before
// the clock starts, so its setup is left out, while atOpen is included.
std::optional<PlayerStart> playerStart(const Made& made, const std::vector<int>& ports,
                                       const std::function<void()>& atOpen)
{
    OpeningWorld world(true, peersAt(ports));
    const auto t0 = Clock::now();
    if (atOpen)
        atOpen();
    world.model().open(QUrl::fromLocalFile(text(made.torrent)));
    if (!world.waitForFirstFrame(std::nullopt, 120s)) {
        report("no first frame in 120 s (" + world.describe() + ")");
        return std::nullopt;
    }
    PlayerStart result;
    result.seconds = secondsSince(t0);
    if (world.model().playback() && world.model().playback()->torrentPlayback())
        result.payload = payloadOf(*world.model().playback()->torrentPlayback());
    world.finish();
    return result;
}

// Samples the process's threads about every 100 ms until stopped. The kernel drops a thread's
// /proc entry when it ends, so a single reading at the end would miss the time of threads that had
// finished.
ThreadCpu::ThreadCpu(int pid)
    : m_pid(pid), m_sampler([this] {
          std::unique_lock<std::mutex> lock(m_mutex);
          while (!m_stopping) {
              // sample() takes the same mutex for each thread it records, so holding it here would
              // deadlock. It also lets stop() set the flag while /proc is being read.
              lock.unlock();
              sample();
              lock.lock();
              m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping; });
          }
      })
{
}

ThreadCpu::~ThreadCpu()
{
    stop();
}

void ThreadCpu::sample()
{
    std::error_code ec;
    const fs::path tasks = fs::path("/proc") / std::to_string(m_pid) / "task";
    // The error_code forms end the loop quietly when the process goes away during the listing,
    // where the others would throw.
    for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // tid (name) state ... utime stime: fields 14 and 15, the name may hold anything.
        const auto open = line.find('(');
        // Searching for the last ')' copes with names that contain spaces or brackets. In "7 (a)
        // b) S 1 ..." the text after the last bracket starts at S, which is field 3, hence the
        // count from 3 below.
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::atoll(field.c_str());
            else if (i == 15)
                stime = std::atoll(field.c_str());
        }
        // The system call it waits in: epoll_wait (232) or epoll_pwait (281,
        // 441 for epoll_pwait2) on x86-64.
        std::ifstream call(it->path() / "syscall");
        long long number = -1;
        // For a thread that is running the file holds a word instead of a number, so the read
        // fails and polls is false.
        const bool polls = (call >> number) && (number == 232 || number == 281 || number == 441);
        const int tid = std::atoi(it->path().filename().c_str());
        std::lock_guard<std::mutex> guard(m_mutex);
        Thread& t = m_threads[tid];
        // One sighting in a poll call marks the thread for good, and its whole time then counts as
        // polling. Keeping the largest tick count means a later reading can't lower it.
        t.polls = t.polls || polls;
        t.ticks = std::max(t.ticks, utime + stime);
    }
}

// Returns the CPU seconds of all sampled threads, then of those seen polling. Time used after the
// last sample is not included. Calling it again is harmless, as the join is skipped and the sums
// are the same.
std::pair<double, double> ThreadCpu::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_sampler.joinable())
        m_sampler.join();
    // Ticks become seconds through the system's tick rate: at 100 ticks per second, 250 ticks are
    // 2.5 s. The sampler has been joined, so m_threads is read without the lock.
    const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
    double all = 0, named = 0;
    for (const auto& [tid, t] : m_threads) {
        all += double(t.ticks) * tick;
        if (t.polls)
            named += double(t.ticks) * tick;
    }
    return {all, named};
}

namespace {

// The polling threads' part of the total: 4 s in all with 1 s polling gives 0.25. Without any CPU
// time it is 0, avoiding a division by zero.
double shareOf(const std::pair<double, double>& cpu)
{
    return cpu.first > 0 ? cpu.second / cpu.first : 0;
}

} // namespace

namespace {

// The longest time from the log's start in which the in-order prefix of
// finished pieces did not grow ("finished" events); -1 without any.
double prefixStallMs(const fs::path& events)
{
    std::map<std::int64_t, double> finished; // piece → first finished, ms
    std::ifstream in(events);
    for (std::string line; std::getline(in, line);) {
        // A plain text search first, so that the other lines of the log aren't parsed as JSON. The
        // parse doesn't throw on a broken line; it gives a value that is not an object.
        if (line.find("\"finished\"") == std::string::npos)
            continue;
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        // emplace keeps the first time of a piece that is reported more than once.
        if (j.is_object() && j.value("ev", "") == "finished")
            finished.emplace(j.value("piece", std::int64_t(-1)), j.value("tMs", 0.0));
    }
    if (finished.empty())
        return -1;
    std::vector<std::pair<double, std::int64_t>> byTime;
    for (const auto& [piece, at] : finished)
        byTime.emplace_back(at, piece);
    std::sort(byTime.begin(), byTime.end());
    std::int64_t prefix = 0;
    double grown = 0, longest = 0;
    for (const auto& [at, piece] : byTime) {
        // Only the piece that the prefix waits for can make it grow. With piece 0 at 100 ms, 2 at
        // 200 and 1 at 500, the event at 200 is skipped, the one at 500 moves the prefix from 1 to
        // 3, and the longest stall is 400 ms.
        if (piece != prefix)
            continue;
        while (finished.count(prefix) != 0 && finished[prefix] <= at)
            ++prefix;
        longest = std::max(longest, at - grown);
        grown = at;
    }
    return longest;
}

} // namespace

// Runs kestrin-fetch against the given ports and gathers its figures. The wall time is measured
// here, the payload and read waits come from the tool's JSON output, and the stall from its event
// log. A timeout, a nonzero exit or missing figures give an empty result.
std::optional<FetchRun> runFetch(const Made& made, const std::vector<int>& ports, const std::vector<std::string>& ranges,
                                 std::int64_t budget, const std::function<void()>& started,
                                 std::chrono::seconds timeout, bool sampleThreads, bool withEvents,
                                 std::int64_t readSize)
{
    std::vector<std::string> args = {"--torrent", made.torrent.string(), "--budget", std::to_string(budget),
                                     "--seek-pattern", "--out", "/dev/null"};
    if (readSize > 0) {
        args.push_back("--read-size");
        args.push_back(std::to_string(readSize));
    }
    for (int port : ports) {
        args.push_back("--peer");
        args.push_back(std::to_string(port));
    }
    for (const std::string& range : ranges) {
        args.push_back("--range");
        args.push_back(range);
    }
    // With KESTRIN_BENCH_KEEP=DIR each run's event log and output stay there.
    static int kept = 0;
    fs::path keep;
    fs::path events;
    // The environment variable wins over withEvents, so a kept run has an event log either way.
    // The process id and counter keep file names apart between processes and between runs of one
    // process.
    if (const char* dir = std::getenv("KESTRIN_BENCH_KEEP"); dir != nullptr && *dir != 0) {
        keep = fs::path(dir) / ("fetch-" + std::to_string(::getpid()) + "-" + std::to_string(++kept));
        fs::create_directories(fs::path(dir));
        events = keep.string() + ".events";
    } else if (withEvents) {
        events = made.torrent.parent_path() / ("fetch-" + std::to_string(++kept) + ".events");
    }
    if (!events.empty()) {
        args.push_back("--events");
        args.push_back(events.string());
    }
    kestrin::test::ToolProcess fetch;
    const auto t0 = Clock::now();
    if (!fetch.start(kestrin::test::toolPath("kestrin-fetch"), args)) {
        report("kestrin-fetch: " + fetch.error());
        return std::nullopt;
    }
    std::optional<ThreadCpu> threads;
    if (sampleThreads)
        threads.emplace(fetch.pid());
    // Called once the tool has been launched and with the clock running, so time spent in the
    // callback is part of the measured seconds.
    if (started)
        started();
    const std::optional<int> code = fetch.wait(timeout);
    FetchRun run;
    // Taken before the sampler is joined and before a tool that timed out is terminated, so
    // neither adds to the figure.
    run.seconds = secondsSince(t0);
    if (threads)
        run.networkThreadShare = shareOf(threads->stop());
    if (!code)
        fetch.terminate(std::chrono::milliseconds(0));
    run.cpuSeconds = fetch.cpuSeconds();
    // Stays -1 if no transfer line is found below, which sets a failed run apart from one that
    // downloaded 0 bytes.
    run.payload = -1;
    if (!keep.empty()) {
        std::ofstream(keep.string() + ".out") << fetch.standardOutput() << fetch.standardError();
        std::printf("      kept %s.{events,out}\n", keep.c_str());
    }
    if (!events.empty()) {
        // The log is evaluated before it is deleted; it is deleted only when the run isn't kept.
        run.prefixStallMs = prefixStallMs(events);
        if (keep.empty())
            fs::remove(events);
    }
    std::istringstream lines(fetch.standardOutput());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        // The transfer line (the statistics line after it has a payload count too).
        if (j.is_object() && j.contains("payloadDownloaded") && j.contains("longestReadWaitMs")) {
            run.payload = j.at("payloadDownloaded").get<std::int64_t>();
            run.longestWaitMs = j.value("longestReadWaitMs", 0.0);
            run.firstReadMs = j.value("firstReadMs", 0.0);
            run.elapsedSeconds = j.value("elapsedMs", 0.0) / 1000;
            run.rangeMs = j.value("rangeMs", std::vector<double>{});
        }
    }
    if (code.value_or(-1) != 0 || run.payload < 0) {
        report("kestrin-fetch failed (" + std::to_string(code.value_or(-1)) + "): " + fetch.standardError());
        return std::nullopt;
    }
    return run;
}

// Debian's python3 (a python3 earlier on PATH may not see the binding).
bool plainAvailable()
{
    return sessiontest::runProgram("/usr/bin/python3", {"-c", "import libtorrent"}, 30000) == 0;
}

// The comparison run with libtorrent's Python binding. An empty pieces passes no piece limit to
// the script; a given pair is passed as first:second. The save directory is created here and
// removed again afterwards.
std::optional<PlainRun> plainFetch(const Made& made, const std::vector<int>& ports, const fs::path& save,
                                   std::optional<std::pair<std::int64_t, std::int64_t>> pieces,
                                   const std::function<void()>& started, bool sampleThreads)
{
    fs::create_directories(save);
    std::vector<std::string> args = {besideThisSource("plain_libtorrent.py").string(), "--torrent",
                                     made.torrent.string(), "--save", save.string(), "--timeout", "240"};
    for (int port : ports) {
        args.push_back("--peer");
        args.push_back(std::to_string(port));
    }
    if (pieces) {
        args.push_back("--pieces");
        args.push_back(std::to_string(pieces->first) + ":" + std::to_string(pieces->second));
    }
    kestrin::test::ToolProcess python;
    if (!python.start("/usr/bin/python3", args)) {
        report("python3: " + python.error());
        return std::nullopt;
    }
    std::optional<ThreadCpu> threads;
    if (sampleThreads)
        threads.emplace(python.pid());
    if (started)
        started();
    // The script is given a timeout of 240 and this wait allows 300 s, leaving it room to end by
    // itself and print its result. A wait that runs out becomes -1 and the script is terminated.
    const int code = python.wait(std::chrono::seconds(300)).value_or(-1);
    const double share = threads ? shareOf(threads->stop()) : -1;
    if (code == -1)
        python.terminate();
    const std::string out = python.standardOutput();
    // Only the first output line is parsed; without a newline, find gives npos and the whole text
    // is taken.
    const nlohmann::json j = nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
    std::error_code ignored;
    // Removed after failed runs as well, so downloaded data isn't left for a later run with the
    // same directory; errors in removing it are ignored.
    fs::remove_all(save, ignored);
    if (code != 0 || !j.is_object()) {
        report("plain libtorrent failed (" + std::to_string(code) + "): " + out + python.standardError());
        return std::nullopt;
    }
    // Fields absent from the JSON take the defaults given here. A share of -1 means that threads
    // were not sampled.
    return PlainRun{j.value("seconds", 0.0), j.value("payload", std::int64_t(0)), j.value("wanted", std::int64_t(0)),
                    python.cpuSeconds(), j.value("longestPrefixStall", 0.0), share, j.value("firstPiece", -1.0)};
}

// Starts a libtorrent seeder on the directory that already holds the data. The constructor doesn't
// report through its return: on failure m_error holds the reason.
PlainSeed::PlainSeed(const Made& made)
{
    if (!m_process.start("/usr/bin/python3", {besideThisSource("plain_seed.py").string(), "--torrent",
                                              made.torrent.string(), "--save", made.data.string()})) {
        m_error = "python3: " + m_process.error();
        return;
    }
    const auto line = m_process.readLine(std::chrono::seconds(30));
    // The script's first line is its port. A missing line or text that isn't a number both become
    // 0 and end in the error below.
    m_port = line ? std::atoi(line->c_str()) : 0;
    if (m_port <= 0)
        m_error = "plain_seed.py printed no port: " + m_process.standardError();
}

} // namespace slowswarm
