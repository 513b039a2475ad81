// The slow-swarm bench's parts with a peer that is slow, silent or far:
//
//   slow-peer     the six links and a seventh seeder (plain libtorrent,
//                 plain_seed.py) behind 100 ms and 8 KB/s; the fetch part's
//                 whole-file reads: the rate against the same reads without
//                 it (target ≥ 0.95) and the longest read wait (target ≤ the
//                 run without it + 0.5 s).
//   freeze        the fastest link frozen (connection open, nothing
//                 delivered) 2 s into the whole file: the longest read wait
//                 (target ≤ 1.5 s), the payload against the file (target
//                 ≤ 1.03) and the rate (target ≥ 0.6 × the run without it).
//   slowing       the fastest link slowing to 16 KB/s 2 s into the whole
//                 file (kestrin-link --rate-at): the same figures and targets.
//   distant       one rtorrent seeder at 4 MB/s behind 600 ms, then 1500 ms,
//                 then 40 ms rising to 1500 ms 3 s in (kestrin-link
//                 --rtt-at); a 64 MiB file read whole in reads of 256 KiB
//                 (what the range server asks for a player): the rate
//                 against plain libtorrent's (target ≥ 1 ×) and the longest
//                 read wait against plain libtorrent's longest stall of its
//                 in-order prefix (target ≤ 1 ×).
//   start-faults  the start part's load → startup buffer ready and open →
//                 first frame with the fastest link frozen 1.5 s after the
//                 load (floor: the buffer at the remaining 16 MB/s), and with
//                 the 8 KB/s seventh seeder among the peers (floor at
//                 24 MB/s); target swarm − loopback ≤ 1.25 × floor.
//   two-seeders   two kestrin-seeds behind 20 ms, one at 8 MB/s and one at
//                 8 KB/s (then 2 KB/s); a 64 MiB file of 512 KiB pieces read
//                 as a seeking player reads (0:4 MiB, 32 MiB:4 MiB,
//                 4 MiB:16 MiB): the first read against the fast seeder
//                 alone (target ≤ 1.2 ×).
//   cpu           60 kestrin-seeds behind links of 20-200 ms and
//                 0.1-1 MB/s, the whole 256 MiB file: CPU seconds (user +
//                 system) of the kestrin-fetch process per GB downloaded
//                 against plain libtorrent's Python process in the same
//                 swarm (target ≤ 1.25 ×), and the share of it that
//                 libtorrent's network thread took (from /proc: the thread
//                 that waits in epoll_wait).
//   cpu-200       the same with 200 kestrin-seeds.
//   loopback      one kestrin-seed, then one rtorrent, on 127.0.0.1 with no
//                 link, a 1 GiB file read whole from each: the rate against
//                 plain libtorrent's from the same seeder (target ≥ 1 ×),
//                 rates from each reader's own start.
//   full-slots    one kestrin-seed on 127.0.0.1 with no link whose upload
//                 slots are full (--slots-full: it chokes a peer that says
//                 NOT_INTERESTED and unchokes it only at its 15 s round) and
//                 that rejects one piece once, the last or one in the
//                 middle; a 64 MiB file of 1 MiB pieces read whole in reads
//                 of 256 KiB, a fresh seeder for each reader: the longest
//                 read wait (target ≤ 2.5 s) and the whole file against
//                 plain libtorrent's (target ≤ 1.5 × plain's + the 2 s
//                 back-off of a first reject).
//
// Every run has a fresh swarm and counts only when its links carried at
// least what the reader downloaded (a seeder of an earlier run may reach
// the reader around its link).

#include "slow_swarm_faults.h"

#include "opening_swarm.h"
#include "slow_swarm_support.h"
#include "support/seed_process.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

using namespace slowswarm;
using kestrin::test::LinkProcess;
using kestrin::test::SeederClient;
using kestrin::test::SlowSwarm;
using kestrin::test::SwarmPeerShape;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kSlowPeerRate = 8'000;       // the seventh seeder's link, bytes per second
constexpr std::int64_t kSlowPeerRttMs = 100;
// The six links carry 24 MB/s in all, so losing the 8 MB/s one leaves 16. start-faults divides the
// startup buffer by this for its frozen floor: a buffer of 8 MB would have a floor of 0.5 s here
// against 0.33 s at the whole swarm's rate.
constexpr double kRateWithoutFastest = 16e6;        // the six links less the 8 MB/s one
// Two clocks use this value. The freeze is counted from the moment the reader calls its start
// action, while the slowing is handed to the link as a schedule and counted from the link's own
// start. The two agree only as long as the reader starts right after the swarm is up.
constexpr auto kFreezeIntoFile = 2000ms;
constexpr auto kFreezeAfterLoad = 1500ms;
constexpr std::int64_t kTwoSeedersSize = 64 * kMiB;
constexpr std::int64_t kSlowingRate = 16'000;       // the fastest link's rate once it slows
constexpr std::int64_t kDistantSize = 64 * kMiB;
constexpr std::int64_t kDistantRate = 4'000'000;
// Reading 64 MiB in 600 s needs about 0.112 MB/s, the figure printed when a run gives no result.
// Raising kDistantSize or lowering this limit raises the slowest rate that can still finish.
constexpr std::chrono::seconds kDistantLimit{600}; // for kestrin-fetch
// The range server's read for a player: the grain a player waits at.
constexpr std::int64_t kDistantReadSize = 256 * 1024;
// The distant part's rows: a round trip, and what it becomes when.
struct DistantRow {
    const char* label;
    std::int64_t rttMs;
    std::int64_t rttAtMs = -1;  // -1: it stays
    std::int64_t laterRttMs = 0;
};
// The two plain rows give only a round trip, so rttAtMs stays -1 and the link keeps it. The third
// starts at 40 ms and goes to 1500 ms once 3000 ms have passed, so a reader that tuned itself to
// the short trip has to adapt in the middle of the file.
constexpr DistantRow kDistantRows[] = {{"600 ms", 600}, {"1500 ms", 1500}, {"40 ms, 1500 ms from 3 s", 40, 3000, 1500}};
constexpr std::int64_t kLoopbackSize = 1024 * kMiB;
constexpr std::int64_t kFullSlotsSize = 64 * kMiB;
constexpr double kFirstRejectBackoffSeconds = 2.0;
// Used only when more than 60 seeders are asked for: 200 of them then make 20 processes of ten
// sessions.
constexpr int kSeedersPerProcess = 10;              // cpu-200's kestrin-seeds in one process

// Each value reaches the swarm by its own route. freezeFastest marks the first link and needs a
// signal during the run, slowFastest is a schedule given to the first link before it starts, and
// slowPeer leaves the six links alone and adds a seventh seeder. A new value needs a branch in
// faultSwarm, and one in faultAt if something must happen while the reader runs.
enum class Fault { none, slowPeer, freezeFastest, slowFastest };

// The worst run is tried first and the median only when the worst misses. With a target of at most
// 1500 ms, a worst of 1800 and a median of 1200 give "met by the median, not the worst". Pass
// `atMost` as false for rates, where `worst` must then be the lowest value. Mind the order of the
// first two arguments: the compiler cannot tell them apart.
const char* verdict(double worst, double median, double target, bool atMost = true)
{
    const auto within = [&](double value) { return atMost ? value <= target : value >= target; };
    return within(worst) ? "met" : within(median) ? "met by the median, not the worst" : "not met";
}

// Goes through Figures, so these rows take the median by the same rule as the player's figures:
// the upper of the two middle values for an even count (1, 2, 3, 4 gives 3) and 0 for an empty
// list. The list is taken by value, so the caller's order stays as it was.
double medianOf(std::vector<double> values)
{
    Figures figures;
    figures.values = std::move(values);
    return figures.median();
}

// The worst is the largest value, which fits times, waits, payloads and CPU cost. For rates the
// worst is the smallest, and the parts that list rates use their own `lowest` instead.
double worstOf(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A fresh six-seeder swarm with the fault's addition: the fastest link on
// the freeze signal, or a seventh seeder behind its own slow link.
struct FaultSwarm {
    // Members are destroyed in reverse order, so the seventh seeder's link goes before the seeder
    // it forwards to, and both go before the six-link swarm. Keep the declarations in this order.
    std::unique_ptr<SlowSwarm> swarm;
    std::unique_ptr<PlainSeed> seventh;
    std::unique_ptr<LinkProcess> seventhLink;

    // The reader must be given the links' ports and not the seeders' own, or the traffic would go
    // around the delays and rates being measured. The seventh link process holds a single link,
    // hence port 0 of it, and its port comes last in the list.
    std::vector<int> ports() const
    {
        std::vector<int> ports = swarm->linkPorts();
        if (seventhLink)
            ports.push_back(seventhLink->port(0));
        return ports;
    }
    // Has an effect to measure only on a swarm built with Fault::freezeFastest, since that is
    // where a link is marked to freeze on the signal.
    void freeze() { swarm->freezeLinks(); }
    // Gives what the links carried, which the callers hold against the reader's payload. The
    // seventh link is passed as a null pointer when the fault has none. Call it after the reader
    // has ended, as it stops the links the reader is fed through.
    Carried stop() { return stopLinks(*swarm, seventhLink.get(), "plain libtorrent"); }
};

// Builds the shape first, then the swarm, then the optional seventh seeder, and gives nothing when
// a step fails. What had already started is then owned by the local `result` and goes with it, so
// callers have nothing to tidy up.
std::optional<FaultSwarm> faultSwarm(const Made& made, Fault fault, const fs::path& work)
{
    std::vector<SwarmPeerShape> shape = kestrin::test::slowSwarmShape();
    // Relies on slowSwarmShape listing the fastest link (20 ms, 8 MB/s) first. If that order
    // changed, the freeze and the slowing would hit another link and both the 16 MB/s floor and
    // the printed headings would be wrong.
    if (fault == Fault::freezeFastest)
        shape.front().freezeOnSignal = true;
    // The links start just before the swarm is returned and the reader starts.
    if (fault == Fault::slowFastest) {
        // No timer is needed for this fault: the link itself drops from 8 MB/s to kSlowingRate at
        // this time, which is why faultAt returns nothing for it.
        shape.front().slowAtMs = kFreezeIntoFile.count();
        shape.front().slowRate = kSlowingRate;
    }
    FaultSwarm result;
    result.swarm = freshSwarm(made, work, shape);
    if (!result.swarm)
        return std::nullopt;
    // The seeder has to be running before its link is made, because the link is given the port the
    // seeder listens on. The six normal links keep their full 24 MB/s, so this peer adds 8 KB/s
    // and any loss of rate against the run without it comes from how the reader treats the peer.
    if (fault == Fault::slowPeer) {
        result.seventh = std::make_unique<PlainSeed>(made);
        if (!result.seventh->running()) {
            report("the plain libtorrent seeder did not start: " + result.seventh->error());
            return std::nullopt;
        }
        result.seventhLink = std::make_unique<LinkProcess>(std::vector<kestrin::test::LinkShape>{
            {.targetPort = result.seventh->port(), .rttMs = kSlowPeerRttMs, .rate = kSlowPeerRate}});
        if (!result.seventhLink->running()) {
            report("the seventh seeder's link did not start: " + result.seventhLink->error());
            return std::nullopt;
        }
    }
    return result;
}

// The action that brings the fault on at `delay` after the reader started
// (nothing for a fault that is there from the start).
std::function<void()> faultAt(Fault fault, std::optional<FaultSwarm>& swarm, std::optional<Later>& later,
                              std::chrono::milliseconds delay)
{
    // The empty function tells the reader that there is nothing to run at its start. A slow peer
    // is there from the beginning and a slowing link follows its own schedule.
    if (fault != Fault::freezeFastest)
        return {};
    // The action holds references to the caller's `swarm` and `later`, so both must outlive the
    // read. The delay begins when the reader calls the action, not when faultAt is called, which
    // keeps the swarm's set-up time out of it. Callers declare `later` after `swarm` and reset it
    // before stopping the links, so the timer is gone before the swarm it points to.
    return [&swarm, &later, delay] { later.emplace(delay, [&swarm] { swarm->freeze(); }); };
}

// Whole-file reads of one kind of swarm: seconds, the longest read wait and
// the payload against the file of each counted run.
struct WholeFile {
    // The lists have one entry per counted run, while runs that failed or were fed around the
    // links show up only in the Times' failure count. Sizes can therefore be smaller than the
    // number of runs. Plain libtorrent has no wait list, as its whole-file reads here report only
    // time and payload.
    Times kestrin;
    std::vector<double> waitsMs;
    std::vector<double> payloads;
    Times plain;
    std::vector<double> plainPayloads;
};

// `count` seeders: round trips spread evenly over 20-200 ms, rates over
// 0.1-1 MB/s in a fixed shuffled order (about 33 MB/s in all for 60).
std::vector<SwarmPeerShape> manySeedersShape(int count)
{
    // Rates climb evenly with the index: for 60 seeders, index 0 gets 100,000 and index 59 gets
    // 1,000,000 bytes per second, about 15,250 apart. `count` must be at least 2, since both this
    // and the round trip divide by count - 1. The products are computed in int and fit for the 60
    // and 200 used here.
    std::vector<std::int64_t> rates;
    for (int i = 0; i < count; ++i)
        rates.push_back(100'000 + 900'000 * i / (count - 1));
    // Round trips rise with the index below, so without the shuffle the nearest seeder would also
    // be the slowest one and the farthest the fastest. The fixed generator seed gives each swarm
    // of a given size the same pairing, so that runs and both readers can be compared.
    std::shuffle(rates.begin(), rates.end(), std::mt19937(60));
    std::vector<SwarmPeerShape> shape;
    // Integer arithmetic: for 60 seeders, index 30 gets 20 + 5400 / 59 = 111 ms. The first seeder
    // gets 20 ms and the last 200 ms whatever the count.
    for (int i = 0; i < count; ++i)
        shape.push_back({SeederClient::kestrin, 20 + 180 * i / (count - 1), rates[std::size_t(i)]});
    return shape;
}

} // namespace

// Lives as long as the FaultParts that owns it, so that parts run one after another share the 256
// MiB file and the fault-free runs instead of making them again.
struct FaultParts::State {
    int runs = 0;
    fs::path scratch;
    bool plain = false;
    // One counter for all names, so a directory name is not handed out twice in one State even
    // when the parts reuse words such as "swarm" or "plain".
    int serial = 0;
    // Empty until a part needs the file. slow-peer, freeze, slowing and both cpu parts read it
    // through bulkFile.
    std::optional<Made> bulk;
    // The runs without a fault, filled by the first of slow-peer, freeze and slowing to ask. The
    // later ones compare with the same figures, so they are not measured side by side; the printed
    // load averages help to judge whether the machine changed in between.
    std::optional<WholeFile> noFault;

    fs::path fresh(const std::string& name) { return scratch / (name + "-" + std::to_string(serial++)); }

    // Must return true before wholeFile or baseline is called, because both dereference `bulk`.
    // The file is made once, and later calls return at once.
    bool bulkFile()
    {
        if (bulk)
            return true;
        // Built in a local and moved in only on success, so a failed attempt leaves `bulk` empty
        // and the next part tries again instead of reading half a file.
        Made made;
        if (!makeFetchFile(made, scratch / "bulk"))
            return false;
        bulk = std::move(made);
        return true;
    }

    // Measures one fault for every run, kestrin-fetch first and then plain libtorrent when it is
    // installed, each on a swarm of its own. The steps of a side keep a fixed order: build the
    // swarm, read, drop the timer, stop the links, and only then decide from the carried bytes
    // whether the run counts.
    WholeFile wholeFile(Fault fault, const char* label)
    {
        const std::int64_t size = bulk->entry().size;
        WholeFile result;
        for (int run = 0; run < runs; ++run) {
            for (int side = 0; side < (plain ? 2 : 1); ++side) {
                std::optional<FaultSwarm> swarm = faultSwarm(*bulk, fault, fresh("swarm"));
                if (!swarm) {
                    // A swarm that did not come up costs this side one run and the part goes on.
                    // The other parts that build plain swarms with freshSwarm give up instead.
                    ++(side == 0 ? result.kestrin : result.plain).failed;
                    continue;
                }
                // Declared after `swarm`, so that it is destroyed first on any way out of the loop
                // body. Its action calls freeze on that swarm.
                std::optional<Later> later;
                const auto started = faultAt(fault, swarm, later, kFreezeIntoFile);
                if (side == 0) {
                    const auto fetched = runFetch(*bulk, swarm->ports(), wholeFileReads(size), kFetchSize, started);
                    // The timer goes before the links are stopped: a freeze must not reach a swarm
                    // that is being taken down, which could happen when the read fails within the
                    // first 2 s.
                    later.reset();
                    const Carried carried = swarm->stop();
                    std::printf("    %s run %d kestrin-fetch (load %s): ", label, run + 1, loadAverage().c_str());
                    if (fetched)
                        std::printf("%.2f s, longest read wait %.0f ms, payload %.4f\n", fetched->seconds,
                                    fetched->longestWaitMs, double(fetched->payload) / double(size));
                    else
                        std::printf("failed\n");
                    // A finished read is not enough. If the links carried less than the reader
                    // says it downloaded, some bytes came from a seeder directly, and the time
                    // says nothing about this swarm. Such a run is printed above but counted as
                    // failed.
                    if (fetched && fedThroughLinks(carried, fetched->payload, "kestrin-fetch")) {
                        result.kestrin.add(fetched->seconds);
                        result.waitsMs.push_back(fetched->longestWaitMs);
                        result.payloads.push_back(double(fetched->payload) / double(size));
                    } else {
                        ++result.kestrin.failed;
                    }
                } else {
                    const auto fetched = plainFetch(*bulk, swarm->ports(), fresh("plain"), std::nullopt, started);
                    later.reset();
                    const Carried carried = swarm->stop();
                    std::printf("    %s run %d plain libtorrent (load %s): ", label, run + 1, loadAverage().c_str());
                    if (fetched)
                        std::printf("%.2f s, payload %.4f\n", fetched->seconds, double(fetched->payload) / double(size));
                    else
                        std::printf("failed\n");
                    // The same rule as for kestrin-fetch: an uncounted run hands the Times an
                    // empty value and adds no payload, so `plainPayloads` describes the same runs
                    // as the times.
                    const bool counted = fetched && fedThroughLinks(carried, fetched->payload, "plain");
                    result.plain.add(counted ? std::optional<double>(fetched->seconds) : std::nullopt);
                    if (counted)
                        result.plainPayloads.push_back(double(fetched->payload) / double(size));
                }
                flush();
            }
        }
        return result;
    }

    // Needs bulkFile to have succeeded. The reference stays good while the caller measures its
    // fault, because `noFault` is set once and not replaced. The callers ask for it before the
    // faulted runs, so on first use the fault-free reads come first in the output too.
    const WholeFile& baseline()
    {
        if (!noFault) {
            std::printf("  the same reads on the six links alone (no fault), %d runs:\n", runs);
            noFault = wholeFile(Fault::none, "no fault");
        }
        return *noFault;
    }

    // The rate of `with` against the no-fault runs', by the median and by
    // the worst run.
    void rateRow(const char* who, const Times& with, const Times& without, double target)
    {
        // Both sides read the same file, so the ratio of rates is the inverse ratio of times. With
        // a fault-free median of 12 s, a median of 16 s gives 0.75 and a worst run of 20 s gives
        // 0.60. The fault-free median is the base for both, so one bad fault-free run does not
        // shift the result. A time of 0 gives a ratio of 0, which misses the target.
        const double median = with.median() > 0 ? without.median() / with.median() : 0;
        const double worst = with.worst() > 0 ? without.median() / with.worst() : 0;
        std::printf("  %-16s %s (no fault: %s)\n", who, with.line().c_str(), without.line().c_str());
        std::printf("  %-16s rate against no fault: median %.3f, worst %.3f; target ≥ %.2f: %s\n", "", median, worst,
                    target, verdict(worst, median, target, false));
    }

    // Returns false only when the file cannot be made. Missed targets and failed runs are printed
    // and do not change the result, which holds for the other parts' targets as well.
    bool slowPeer()
    {
        std::printf("\n== slow-peer: the whole file with a seventh seeder (plain libtorrent) behind %lld ms and "
                    "%lld KB/s ==\n",
                    static_cast<long long>(kSlowPeerRttMs), static_cast<long long>(kSlowPeerRate / 1000));
        std::printf("load average: %s\n", loadAverage().c_str());
        if (!bulkFile())
            return false;
        const WholeFile& without = baseline();
        const WholeFile with = wholeFile(Fault::slowPeer, "slow peer");
        std::printf("slow-peer (256 MiB, kestrin-fetch's longest read wait from its transfer line):\n");
        rateRow("kestrin-fetch", with.kestrin, without.kestrin, 0.95);
        // The allowance is added to the fault-free median and not to its worst: with a median of
        // 300 ms the limit is 800 ms, even if a single fault-free run waited 700 ms.
        const double limit = medianOf(without.waitsMs) + 500;
        std::printf("  %-16s longest read wait: median %.0f ms, worst %.0f ms (no fault: median %.0f ms, worst "
                    "%.0f ms); target ≤ no fault's median + 500 ms = %.0f ms: %s\n",
                    "", medianOf(with.waitsMs), worstOf(with.waitsMs), medianOf(without.waitsMs),
                    worstOf(without.waitsMs), limit, verdict(worstOf(with.waitsMs), medianOf(with.waitsMs), limit));
        payloadRow(with, 1.03);
        if (plain)
            rateRow("plain libtorrent", with.plain, without.plain, 0.95);
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }

    // The payload against the file, kestrin's and plain libtorrent's.
    void payloadRow(const WholeFile& with, double target)
    {
        // Payload above 1 is data downloaded more than once or not needed. For the 256 MiB file
        // the target of 1.03 allows about 7.7 MiB of it. Plain libtorrent's line below has no
        // verdict, as it is there only for comparison.
        std::printf("  %-16s payload against the file: median %.4f, worst %.4f; target ≤ %.2f: %s\n", "kestrin-fetch",
                    medianOf(with.payloads), worstOf(with.payloads), target,
                    verdict(worstOf(with.payloads), medianOf(with.payloads), target));
        if (plain)
            std::printf("  %-16s payload against the file: median %.4f, worst %.4f\n", "plain libtorrent",
                        medianOf(with.plainPayloads), worstOf(with.plainPayloads));
    }

    // The whole file with the fastest link frozen or slowed 2 s in.
    bool fastestFault(Fault fault)
    {
        // Expects freezeFastest or slowFastest. Every other value would be labelled and printed as
        // slowing.
        const bool frozen = fault == Fault::freezeFastest;
        if (frozen)
            std::printf("\n== freeze: the whole file, the fastest link (20 ms 8 MB/s) frozen 2 s in ==\n");
        else
            std::printf("\n== slowing: the whole file, the fastest link (20 ms 8 MB/s) slowing to %lld KB/s 2 s in ==\n",
                        static_cast<long long>(kSlowingRate / 1000));
        std::printf("load average: %s\n", loadAverage().c_str());
        if (!bulkFile())
            return false;
        const WholeFile& without = baseline();
        const WholeFile with = wholeFile(fault, frozen ? "frozen" : "slowing");
        std::printf(frozen ? "freeze (256 MiB; the frozen link stays frozen):\n"
                           : "slowing (256 MiB; the link stays slow):\n");
        // Unlike slow-peer's limit, this one is absolute: however long the fault-free reads
        // waited, a player should be served within 1500 ms after the fastest link stops
        // delivering.
        std::printf("  %-16s longest read wait: median %.0f ms, worst %.0f ms (no fault: median %.0f ms); target "
                    "≤ 1500 ms: %s\n",
                    "kestrin-fetch", medianOf(with.waitsMs), worstOf(with.waitsMs), medianOf(without.waitsMs),
                    verdict(worstOf(with.waitsMs), medianOf(with.waitsMs), 1500));
        payloadRow(with, 1.03);
        // What an ideal reader could reach, for scale: at 24 MB/s the file takes about 11.2 s.
        // With the fastest link gone after 2 s, 48 MB are in and the other 220 MB come at 16 MB/s,
        // 15.8 s in all, or 0.71 of the fault-free rate. The target of 0.6 leaves some room below
        // that.
        rateRow("kestrin-fetch", with.kestrin, without.kestrin, 0.6);
        if (plain)
            rateRow("plain libtorrent", with.plain, without.plain, 0.6);
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }

    // One rtorrent seeder behind a distant link, or one whose round trip
    // rises, the whole 64 MiB file read as a player reads it through the
    // range server, against plain libtorrent: rates from each reader's own
    // start (the streamer's, the torrent's addition), kestrin's longest read
    // wait against plain libtorrent's longest stall of its in-order prefix.
    bool distant()
    {
        std::printf("\n== distant: one rtorrent seeder behind 600 ms, then 1500 ms, then 40 ms rising to 1500 ms 3 s "
                    "in, at %lld MB/s; %lld MiB read whole in reads of 256 KiB ==\n",
                    static_cast<long long>(kDistantRate / 1'000'000), static_cast<long long>(kDistantSize / kMiB));
        std::printf("load average: %s\n", loadAverage().c_str());
        Made made;
        if (!makeRandomFile(made, scratch / "distant", "distant.bin", kDistantSize, 512 * 1024))
            return false;
        // A read is written as offset:length in bytes, so this is one read of the whole file. The
        // read size passed to runFetch cuts it into the 256 KiB steps at which waits are noticed.
        const std::vector<std::string> reads = {"0:" + std::to_string(kDistantSize)};
        for (const DistantRow& row : kDistantRows) {
            SwarmPeerShape seeder{SeederClient::rtorrent, row.rttMs, kDistantRate};
            seeder.rttAtMs = row.rttAtMs;  // from the links' start, just before the reader's
            seeder.laterRttMs = row.laterRttMs;
            const std::vector<SwarmPeerShape> shape = {seeder};
            // All per counted run. `waits` and `prefixStalls` are kestrin-fetch's, `stalls` is
            // plain libtorrent's longest prefix stall. All three are in seconds, the rates in
            // bytes per second.
            std::vector<double> rates, waits, plainRates, stalls, prefixStalls;
            int failed = 0, plainFailed = 0;
            for (int run = 0; run < runs; ++run) {
                for (int side = 0; side < (plain ? 2 : 1); ++side) {
                    const auto swarm = freshSwarm(made, fresh("swarm"), shape);
                    if (!swarm)
                        return false;
                    const char* who = side == 0 ? "kestrin-fetch" : "plain libtorrent";
                    // `wait` has two meanings: the longest read wait for kestrin-fetch and the
                    // longest stall of the in-order prefix for plain libtorrent. It is set
                    // together with `rate`, so the code below tests `rate` alone before using
                    // both.
                    std::optional<double> rate, wait;
                    double prefixStall = -1;
                    std::int64_t payload = 0;
                    if (side == 0) {
                        if (const auto f = runFetch(made, swarm->linkPorts(), reads, kStartBudget, {}, kDistantLimit,
                                                    false, true, kDistantReadSize)) {
                            // Uses elapsedSeconds, the streamer's own time, and not the `seconds`
                            // of the fetch used by the whole-file parts. Plain libtorrent is timed
                            // from adding the torrent, and at these round trips process start-up
                            // should not be charged to one side only. The lower bound of 1 ms
                            // keeps the division defined.
                            rate = double(kDistantSize) / std::max(f->elapsedSeconds, 1e-3);
                            wait = f->longestWaitMs / 1000;
                            payload = f->payload;
                            prefixStall = f->prefixStallMs / 1000;
                        }
                    } else if (const auto f = plainFetch(made, swarm->linkPorts(), fresh("plain"), std::nullopt)) {
                        rate = double(kDistantSize) / std::max(f->seconds, 1e-3);
                        wait = f->longestPrefixStall;
                        payload = f->payload;
                    }
                    // The links are stopped before anything is judged, as their final byte counts
                    // are what the check below needs.
                    const Carried carried = stopLinks(*swarm);
                    std::printf("    %s run %d %s (load %s): ", row.label, run + 1, who, loadAverage().c_str());
                    if (rate && side == 0)
                        std::printf("%.3f MB/s, longest read wait %.2f s, longest prefix stall %.2f s, payload %.4f\n",
                                    *rate / 1e6, *wait, prefixStall, double(payload) / double(kDistantSize));
                    else if (rate)
                        std::printf("%.3f MB/s, longest prefix stall %.2f s, payload %.4f\n", *rate / 1e6, *wait,
                                    double(payload) / double(kDistantSize));
                    else if (side == 0)
                        std::printf("failed, or not done in %lld s (below %.3f MB/s)\n",
                                    static_cast<long long>(kDistantLimit.count()),
                                    double(kDistantSize) / double(kDistantLimit.count()) / 1e6);
                    else
                        std::printf("failed\n");
                    const bool counted = rate && fedThroughLinks(carried, payload, who);
                    if (!counted)
                        ++(side == 0 ? failed : plainFailed);
                    else if (side == 0)
                        rates.push_back(*rate), waits.push_back(*wait), prefixStalls.push_back(prefixStall);
                    else
                        plainRates.push_back(*rate), stalls.push_back(*wait);
                    flush();
                }
            }
            // The worst rate is the lowest.
            const auto lowest = [](const std::vector<double>& v) {
                // The counterpart of worstOf for rates, with the same 0 for an empty list.
                return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
            };
            std::printf("distant %s (rates in MB/s; %zu kestrin runs, %d failed or invalid; %zu plain, %d):\n",
                        row.label, rates.size(), failed, plainRates.size(), plainFailed);
            std::printf("  %-16s rate median %.3f, worst %.3f; longest read wait median %.2f s, worst %.2f s\n",
                        "kestrin-fetch", medianOf(rates) / 1e6, lowest(rates) / 1e6, medianOf(waits), worstOf(waits));
            // Without a counted kestrin run the medians would be 0, and a wait of 0 s would pass a
            // "≤" target. The comparison is therefore left out and the targets are reported as not
            // met.
            if (plain && rates.empty()) {
                std::printf("  %-16s rate median %.3f, worst %.3f; longest prefix stall median %.2f s, worst %.2f s; "
                            "kestrin-fetch counted no run: targets not met\n",
                            "plain libtorrent", medianOf(plainRates) / 1e6, lowest(plainRates) / 1e6, medianOf(stalls),
                            worstOf(stalls));
            } else if (plain) {
                // The lower bound of 1 byte per second only keeps the ratios below from dividing
                // by zero.
                const double base = std::max(medianOf(plainRates), 1.0);
                const double stall = medianOf(stalls);
                std::printf("  %-16s rate median %.3f, worst %.3f; longest prefix stall median %.2f s, worst %.2f s\n",
                            "plain libtorrent", medianOf(plainRates) / 1e6, lowest(plainRates) / 1e6, stall,
                            worstOf(stalls));
                std::printf("  %-16s rate against plain: median %.2f ×, worst %.2f ×; target ≥ 1 ×: %s\n", "",
                            medianOf(rates) / base, lowest(rates) / base,
                            verdict(lowest(rates) / base, medianOf(rates) / base, 1.0, false));
                // The printed figures are ratios, but the verdict compares the waits with the
                // stall directly in seconds. That is the same test as a ratio of at most 1 and
                // does not depend on the 1 ms lower bound used for printing.
                std::printf("  %-16s longest read wait against plain's prefix stall (median %.2f s): median %.2f ×, "
                            "worst %.2f ×; target ≤ 1 ×: %s\n",
                            "", stall, medianOf(waits) / std::max(stall, 1e-3), worstOf(waits) / std::max(stall, 1e-3),
                            verdict(worstOf(waits), medianOf(waits), stall));
                // The same figure from the event log: plain libtorrent's
                // prefix grows a piece (512 KiB) at a time.
                std::printf("  %-16s kestrin's own longest prefix stall (its event log, pieces finished in order): "
                            "median %.2f s, worst %.2f s; against plain's: median %.2f ×, worst %.2f ×\n",
                            "", medianOf(prefixStalls), worstOf(prefixStalls),
                            medianOf(prefixStalls) / std::max(stall, 1e-3), worstOf(prefixStalls) / std::max(stall, 1e-3));
            }
        }
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }

    // One seeder on 127.0.0.1 with no link, our own and rtorrent (most of a
    // real swarm is not libtorrent): the engine's own cost per block is
    // what sets the rate there.
    bool loopback()
    {
        std::printf("\n== loopback: one seeder on 127.0.0.1 (kestrin-seed, then rtorrent), no link; %lld MiB of 1 MiB "
                    "pieces read whole ==\n",
                    static_cast<long long>(kLoopbackSize / kMiB));
        std::printf("load average: %s\n", loadAverage().c_str());
        Made made;
        if (!makeRandomFile(made, scratch / "loopback", "loopback.bin", kLoopbackSize, kMiB))
            return false;
        const std::vector<std::string> reads = {"0:" + std::to_string(kLoopbackSize)};
        // One seeder process per client serves all its runs and both readers, and is gone when the
        // loop moves on. There is no link here, so the runs are not checked with fedThroughLinks.
        for (const SeederClient client : {SeederClient::kestrin, SeederClient::rtorrent}) {
            kestrin::test::ForeignSeeder seed(
                client, {.torrent = made.torrent, .data = made.data, .work = fresh(clientName(client))});
            if (!seed.running())
                return report(seed.error());
            std::vector<double> rates, plainRates, payloads;
            for (int run = 0; run < runs; ++run) {
                if (const auto f = runFetch(made, {seed.port()}, reads, kStartBudget)) {
                    // From the streamer's own start, as in distant. One GiB in 2 s gives about 537
                    // MB/s, so even half a second of process start-up would change the result
                    // visibly.
                    rates.push_back(double(kLoopbackSize) / std::max(f->elapsedSeconds, 1e-3));
                    payloads.push_back(double(f->payload) / double(kLoopbackSize));
                    std::printf("    %s run %d kestrin-fetch (load %s): %.1f MB/s, payload %.4f\n", clientName(client),
                                run + 1, loadAverage().c_str(), rates.back() / 1e6, payloads.back());
                } else {
                    // A failed run is only printed. The summary shows how many runs each side
                    // counted, which is to be read against the number asked for.
                    std::printf("    %s run %d kestrin-fetch: failed\n", clientName(client), run + 1);
                }
                if (plain) {
                    if (const auto f = plainFetch(made, {seed.port()}, fresh("plain"), std::nullopt)) {
                        plainRates.push_back(double(kLoopbackSize) / std::max(f->seconds, 1e-3));
                        std::printf("    %s run %d plain libtorrent (load %s): %.1f MB/s\n", clientName(client),
                                    run + 1, loadAverage().c_str(), plainRates.back() / 1e6);
                    } else {
                        std::printf("    %s run %d plain libtorrent: failed\n", clientName(client), run + 1);
                    }
                }
                flush();
            }
            const auto lowest = [](const std::vector<double>& v) {
                return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
            };
            std::printf("loopback from %s (MB/s; %zu kestrin runs, %zu plain):\n", clientName(client), rates.size(),
                        plainRates.size());
            std::printf("  %-16s rate median %.1f, worst %.1f; payload median %.4f\n", "kestrin-fetch",
                        medianOf(rates) / 1e6, lowest(rates) / 1e6, medianOf(payloads));
            if (plain) {
                // As in distant, the bound only guards the division. Both the median and the
                // lowest kestrin rate are held against plain's median.
                const double base = std::max(medianOf(plainRates), 1.0);
                std::printf("  %-16s rate median %.1f, worst %.1f\n", "plain libtorrent", medianOf(plainRates) / 1e6,
                            lowest(plainRates) / 1e6);
                std::printf("  %-16s rate against plain: median %.2f ×, worst %.2f ×; target ≥ 1 ×: %s\n", "",
                            medianOf(rates) / base, lowest(rates) / base,
                            verdict(lowest(rates) / base, medianOf(rates) / base, 1.0, false));
            }
            std::printf("load average: %s\n", loadAverage().c_str());
            flush();
        }
        return true;
    }

    bool fullSlots()
    {
        std::printf("\n== full-slots: one kestrin-seed on 127.0.0.1, no link, its upload slots full, rejecting one "
                    "piece once; %lld MiB of 1 MiB pieces read whole in reads of 256 KiB ==\n",
                    static_cast<long long>(kFullSlotsSize / kMiB));
        std::printf("load average: %s\n", loadAverage().c_str());
        Made made;
        if (!makeRandomFile(made, scratch / "full-slots", "full-slots.bin", kFullSlotsSize, kMiB))
            return false;
        const std::vector<std::string> reads = {"0:" + std::to_string(kFullSlotsSize)};
        // 64 MiB in pieces of 1 MiB make 64 pieces, so the rows reject piece 63 and piece 30. The
        // last piece leaves the reader no other work while it waits to ask again, whereas the
        // middle one is met with pieces still to fetch.
        const std::int64_t pieces = kFullSlotsSize / made.pieceSize;
        const std::pair<const char*, std::int64_t> rows[] = {{"the last piece", pieces - 1},
                                                             {"a middle piece", pieces / 2 - 2}};
        for (const auto& [label, piece] : rows) {
            std::vector<double> waits, times, plainTimes, stalls;
            int failed = 0, plainFailed = 0;
            for (int run = 0; run < runs; ++run) {
                // Both readers must meet the single reject, which is why the seeder is made inside
                // this loop. Sharing one would let the second reader off.
                for (int side = 0; side < (plain ? 2 : 1); ++side) {
                    // (a seeder rejects once in its life: a fresh one for each reader)
                    kestrin::test::SeedProcess seed({.torrent = made.torrent,
                                                     .data = made.data,
                                                     .rejects = {std::to_string(piece)},
                                                     .slotsFull = true});
                    if (!seed.running())
                        return report(seed.error());
                    std::printf("    %s (piece %lld) run %d ", label, static_cast<long long>(piece), run + 1);
                    if (side == 0) {
                        // The limit of 120 s ends a read that hangs on the choked connection, and
                        // the run then counts as failed. Waits are measured at the 256 KiB grain
                        // of the player's reads, not once per piece.
                        const auto f = runFetch(made, {seed.port()}, reads, kStartBudget, {}, 120s, false, false,
                                                kDistantReadSize);
                        std::printf("kestrin-fetch (load %s): ", loadAverage().c_str());
                        if (f) {
                            std::printf("whole file %.2f s, longest read wait %.2f s\n", f->elapsedSeconds,
                                        f->longestWaitMs / 1000);
                            times.push_back(f->elapsedSeconds);
                            waits.push_back(f->longestWaitMs / 1000);
                        } else {
                            std::printf("failed\n");
                            ++failed;
                        }
                    } else {
                        const auto f = plainFetch(made, {seed.port()}, fresh("plain"), std::nullopt);
                        std::printf("plain libtorrent (load %s): ", loadAverage().c_str());
                        if (f) {
                            std::printf("whole file %.2f s, longest prefix stall %.2f s\n", f->seconds,
                                        f->longestPrefixStall);
                            plainTimes.push_back(f->seconds);
                            stalls.push_back(f->longestPrefixStall);
                        } else {
                            std::printf("failed\n");
                            ++plainFailed;
                        }
                    }
                    // Stopped before the next reader's seeder starts, so that two seeders of the
                    // same torrent do not run on this machine at once.
                    seed.stop();
                    flush();
                }
            }
            std::printf("full-slots, %s (%zu kestrin runs, %d failed; %zu plain, %d failed):\n", label, times.size(),
                        failed, plainTimes.size(), plainFailed);
            // One failed run is enough for "not met" here, whatever the other runs show, and an
            // empty list is caught as well because its median of 0 would pass the limit.
            std::printf("  %-16s whole file median %.2f s, worst %.2f s; longest read wait median %.2f s, worst "
                        "%.2f s; target ≤ 2.5 s: %s\n",
                        "kestrin-fetch", medianOf(times), worstOf(times), medianOf(waits), worstOf(waits),
                        failed > 0 || waits.empty() ? "not met" : verdict(worstOf(waits), medianOf(waits), 2.5));
            if (plain) {
                // With a plain median of 1.0 s the target is 1.5 + 2.0 = 3.5 s. The back-off is
                // added outside the factor because its length does not depend on how fast the file
                // comes. Missing plain runs are caught in the verdict below, where the target
                // would otherwise shrink to 2 s.
                const double target = 1.5 * medianOf(plainTimes) + kFirstRejectBackoffSeconds;
                std::printf("  %-16s whole file median %.2f s, worst %.2f s; longest prefix stall median %.2f s, "
                            "worst %.2f s\n",
                            "plain libtorrent", medianOf(plainTimes), worstOf(plainTimes), medianOf(stalls),
                            worstOf(stalls));
                std::printf("  %-16s whole file against 1.5 × plain's median + %.0f s (%.2f s): %s\n", "",
                            kFirstRejectBackoffSeconds, target,
                            failed > 0 || times.empty() || plainTimes.empty()
                                ? "not met"
                                : verdict(worstOf(times), medianOf(times), target));
            }
        }
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }

    bool startFaults()
    {
        std::printf("\n== start-faults: load → startup buffer ready and open → first frame, the fastest link frozen "
                    "1.5 s after the load, or an 8 KB/s seeder among the peers ==\n");
        std::printf("load average: %s\n", loadAverage().c_str());
        Made clip;
        if (!makeClip(clip, scratch / "clip"))
            return false;
        // This seeder has no link and runs through the whole part. It serves the warm-up and the
        // loopback measurements that the swarm's times are set against.
        kestrin::test::SeedProcess seed({.torrent = clip.torrent, .data = clip.data});
        if (!seed.running())
            return report(seed.error());
        const std::vector<int> loopback = {seed.port()};
        // An uncounted run warms the page cache, libVLC's plugins and gives the plan.
        const auto warm = engineStart(clip, loopback, fresh("session"));
        if (!warm || !playerStart(clip, loopback))
            return false;
        // A reference into `warm`, which must therefore stay alive to the end of the method. The
        // plan of the uncounted run sets the piece range and the floors for all the rows.
        const StartupBufferPlan& plan = warm->plan;
        // First and last piece, both included. The -1 keeps a buffer that ends on a piece boundary
        // from taking one piece too many: with pieces of 512 KiB, 2 MiB from offset 0 end in piece
        // 3, where the plain quotient would say 4.
        const std::pair<std::int64_t, std::int64_t> pieces = {
            plan.startOffset / clip.pieceSize, (plan.startOffset + plan.requiredBytes - 1) / clip.pieceSize};
        std::printf("startup buffer %.1f MiB; floors: %.2f s at 16 MB/s (frozen), %.2f s at 24 MB/s (slow peer); "
                    "%d runs\n",
                    double(plan.requiredBytes) / kMiB, double(plan.requiredBytes) / kRateWithoutFastest,
                    double(plan.requiredBytes) / kSwarmRate, runs);
        flush();

        // One Times for each of the three measurements. The `what` loop below picks the member by
        // the same order: 0 is `engine`, 1 is `frame`, 2 is `plainRange`.
        struct Row {
            Times engine, frame, plainRange;
        };
        Row frozen, slow, local;
        for (int run = 0; run < runs; ++run) {
            // Within a run both faults and all measurements follow each other, and the loopback
            // times are taken at its end, so a change in the machine's load touches all rows
            // alike. Each measurement gets its own swarm, because a freeze cannot be taken back
            // and a second reader would not be a new peer.
            for (const Fault fault : {Fault::freezeFastest, Fault::slowPeer}) {
                Row& row = fault == Fault::freezeFastest ? frozen : slow;
                const char* label = fault == Fault::freezeFastest ? "frozen" : "slow peer";
                for (int what = 0; what < (plain ? 3 : 2); ++what) {
                    std::optional<FaultSwarm> swarm = faultSwarm(clip, fault, fresh("swarm"));
                    if (!swarm) {
                        ++(what == 0 ? row.engine : what == 1 ? row.frame : row.plainRange).failed;
                        continue;
                    }
                    std::optional<Later> later;
                    // For the frozen link the 1.5 s run from the reader's call of this action. For
                    // the slow peer it is empty and `later` stays unset.
                    const auto atLoad = faultAt(fault, swarm, later, kFreezeAfterLoad);
                    std::optional<double> seconds;
                    std::int64_t payload = 0;
                    const char* who = what == 0 ? "load → buffer ready" : what == 1 ? "open → first frame" : "plain";
                    if (what == 0) {
                        if (const auto done = engineStart(clip, swarm->ports(), fresh("session"), atLoad))
                            seconds = done->seconds, payload = done->payload;
                    } else if (what == 1) {
                        if (const auto done = playerStart(clip, swarm->ports(), atLoad))
                            seconds = done->seconds, payload = done->payload;
                    } else if (const auto done = plainFetch(clip, swarm->ports(), fresh("plain"), pieces, atLoad)) {
                        seconds = done->seconds, payload = done->payload;
                    }
                    // The same order as in wholeFile: first the timer, then the links. It matters
                    // more here, since a start can be over before the 1.5 s have passed.
                    later.reset();
                    const Carried carried = swarm->stop();
                    if (seconds)
                        std::printf("    %s run %d %s: %.2f s\n", label, run + 1, who, *seconds);
                    else
                        std::printf("    %s run %d %s: failed\n", label, run + 1, who);
                    // `payload` stays 0 after a failure, but `seconds` is tested first, so a
                    // failed run is not mistaken for one that was fed through the links.
                    const bool counted = seconds && fedThroughLinks(carried, payload, who);
                    (what == 0 ? row.engine : what == 1 ? row.frame : row.plainRange)
                        .add(counted ? seconds : std::nullopt);
                    flush();
                }
            }
            // Measured once per run and used for both faults. No link is involved, so a finished
            // run counts without the check of the carried bytes.
            const auto engine = engineStart(clip, loopback, fresh("session"));
            local.engine.add(engine ? std::optional<double>(engine->seconds) : std::nullopt);
            const auto frame = playerStart(clip, loopback);
            local.frame.add(frame ? std::optional<double>(frame->seconds) : std::nullopt);
            if (plain) {
                const auto range = plainFetch(clip, loopback, fresh("plain"), pieces);
                local.plainRange.add(range ? std::optional<double>(range->seconds) : std::nullopt);
            }
        }
        // Subtracting the loopback median takes out what the engine or the player needs even with
        // a fast seeder, and leaves what the swarm adds. With a floor of 0.40 s the target is 0.50
        // s: a swarm median of 1.3 s against a loopback median of 0.9 s adds 0.4 s and meets it, a
        // worst run of 1.6 s adds 0.7 s and does not.
        const auto row = [&](const char* what, const Times& swarm, const Times& loop, double floor) {
            const double target = 1.25 * floor;
            std::printf("  %-28s swarm %s\n  %-28s loopback %s\n", what, swarm.line().c_str(), "", loop.line().c_str());
            std::printf("  %-28s swarm − loopback median %+.2f s, worst %+.2f s; target ≤ 1.25 × floor = %.2f s: %s\n",
                        "", swarm.median() - loop.median(), swarm.worst() - loop.median(), target,
                        verdict(swarm.worst() - loop.median(), swarm.median() - loop.median(), target));
        };
        for (const Fault fault : {Fault::freezeFastest, Fault::slowPeer}) {
            const Row& faulted = fault == Fault::freezeFastest ? frozen : slow;
            // The frozen row is judged by the 16 MB/s that remain, as if the link were gone from
            // the start. The 1.5 s in which it still delivers are a small bonus. The slow peer
            // takes nothing away, so its floor stays at 24 MB/s.
            const double floor =
                double(plan.requiredBytes) / (fault == Fault::freezeFastest ? kRateWithoutFastest : kSwarmRate);
            std::printf("start, %s (floor %.2f s):\n",
                        fault == Fault::freezeFastest ? "the fastest link frozen 1.5 s after the load"
                                                      : "an 8 KB/s seeder among the peers",
                        floor);
            row("kestrin load → buffer ready", faulted.engine, local.engine, floor);
            row("kestrin open → first frame", faulted.frame, local.frame, floor);
            if (plain)
                row("plain libtorrent the range", faulted.plainRange, local.plainRange, floor);
        }
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }

    bool twoSeeders()
    {
        std::printf("\n== two-seeders: 64 MiB of 512 KiB pieces from a 20 ms 8 MB/s kestrin-seed and a 20 ms slow one; "
                    "reads 0:4 MiB, 32 MiB:4 MiB, 4 MiB:16 MiB ==\n");
        std::printf("load average: %s\n", loadAverage().c_str());
        Made made;
        if (!makeRandomFile(made, scratch / "two", "two.bin", kTwoSeedersSize, 512 * 1024))
            return false;
        // In bytes these are 0:4194304, 33554432:4194304 and 4194304:16777216: the head, a jump to
        // the middle of the file, and a return to the place where the first read ended. The part's
        // target concerns the first read only.
        const std::vector<std::string> reads = {"0:" + std::to_string(4 * kMiB),
                                                std::to_string(32 * kMiB) + ":" + std::to_string(4 * kMiB),
                                                std::to_string(4 * kMiB) + ":" + std::to_string(16 * kMiB)};
        const SwarmPeerShape fast{SeederClient::kestrin, 20, 8'000'000};
        // The shape and the results of one row of the table. The entries below are aggregates, so
        // a new field must be added at the matching place in each of them.
        struct Setup {
            const char* name;
            std::vector<SwarmPeerShape> shape;
            Times first, all, plainFirst;
            std::vector<double> waitsMs;
        };
        std::vector<Setup> setups;
        // The fast seeder alone has to stay first: the summary takes setups.front() as the base of
        // both comparisons.
        setups.push_back({"the fast seeder alone", {fast}, {}, {}, {}, {}});
        setups.push_back({"and one at 8 KB/s", {fast, {SeederClient::kestrin, 20, 8'000}}, {}, {}, {}, {}});
        setups.push_back({"and one at 2 KB/s", {fast, {SeederClient::kestrin, 20, 2'000}}, {}, {}, {}, {}});
        for (int run = 0; run < runs; ++run) {
            for (Setup& setup : setups) {
                {
                    // In its own block, so that this swarm is gone before plain libtorrent's is
                    // started.
                    const auto swarm = freshSwarm(made, fresh("swarm"), setup.shape);
                    if (!swarm)
                        return false;
                    const auto fetched = runFetch(made, swarm->linkPorts(), reads, kStartBudget);
                    const Carried carried = stopLinks(*swarm);
                    std::printf("    %s run %d kestrin-fetch: ", setup.name, run + 1);
                    if (fetched)
                        std::printf("first read %.0f ms, all %.2f s, longest read wait %.0f ms\n", fetched->firstReadMs,
                                    fetched->seconds, fetched->longestWaitMs);
                    else
                        std::printf("failed\n");
                    // Only the first read's Times records a failure. `all` and `waitsMs` receive
                    // values from the same counted runs and so match it in size.
                    if (fetched && fedThroughLinks(carried, fetched->payload, "kestrin-fetch")) {
                        setup.first.add(fetched->firstReadMs / 1000);
                        setup.all.add(fetched->seconds);
                        setup.waitsMs.push_back(fetched->longestWaitMs);
                    } else {
                        ++setup.first.failed;
                    }
                }
                if (plain) {
                    const auto swarm = freshSwarm(made, fresh("swarm"), setup.shape);
                    if (!swarm)
                        return false;
                    // 4 MiB in pieces of 512 KiB are 8 pieces, so the included range is 0 to 7,
                    // the same bytes as kestrin-fetch's first read.
                    const auto fetched = plainFetch(made, swarm->linkPorts(), fresh("plain"),
                                                    std::make_pair(std::int64_t(0), 4 * kMiB / made.pieceSize - 1));
                    const Carried carried = stopLinks(*swarm);
                    if (fetched)
                        std::printf("    %s run %d plain libtorrent the first 4 MiB: %.2f s\n", setup.name, run + 1,
                                    fetched->seconds);
                    else
                        std::printf("    %s run %d plain libtorrent the first 4 MiB: failed\n", setup.name, run + 1);
                    const bool counted = fetched && fedThroughLinks(carried, fetched->payload, "plain");
                    setup.plainFirst.add(counted ? std::optional<double>(fetched->seconds) : std::nullopt);
                }
                flush();
            }
        }
        std::printf("two-seeders (kestrin-fetch's first read: the first 4 MiB, from the streamer's start; plain "
                    "libtorrent: pieces 0-7 from adding the torrent):\n");
        const Setup& alone = setups.front();
        for (const Setup& setup : setups) {
            std::printf("  %-22s kestrin first read %s; all three reads %s; longest read wait median %.0f ms\n",
                        setup.name, setup.first.line().c_str(), setup.all.line().c_str(), medianOf(setup.waitsMs));
            if (plain)
                std::printf("  %-22s plain first 4 MiB %s\n", "", setup.plainFirst.line().c_str());
            // Compared by address, as the base row has nothing to be set against.
            if (&setup == &alone)
                continue;
            // A reader that hands urgent blocks to the slow seeder would be far off this target:
            // one 16 KiB block takes about 2 s at 8 KB/s and 8 s at 2 KB/s, while the whole 4 MiB
            // take the fast seeder some 0.5 s.
            const double target = 1.2 * alone.first.median();
            std::printf("  %-22s first read against the fast seeder alone: median %.2f ×, worst %.2f ×; target ≤ "
                        "1.2 × (%.2f s): %s\n",
                        "", setup.first.median() / std::max(alone.first.median(), 1e-9),
                        setup.first.worst() / std::max(alone.first.median(), 1e-9), target,
                        verdict(setup.first.worst(), setup.first.median(), target));
            if (plain)
                std::printf("  %-22s plain against its fast seeder alone: median %.2f ×\n", "",
                            setup.plainFirst.median() / std::max(alone.plainFirst.median(), 1e-9));
        }
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }

    // `seeders` selects the swarm, the way the seeders are hosted and the label, which is "cpu"
    // for exactly 60 and "cpu-200" for all else. Another size would need a label of its own.
    bool cpu(int seeders)
    {
        std::printf("\n== %s: the whole 256 MiB file from %d kestrin-seeds behind links of 20-200 ms and 0.1-1 MB/s "
                    "==\n",
                    seeders == 60 ? "cpu" : "cpu-200", seeders);
        std::printf("load average: %s\n", loadAverage().c_str());
        if (!bulkFile())
            return false;
        const std::int64_t size = bulk->entry().size;
        const std::vector<SwarmPeerShape> shape = manySeedersShape(seeders);
        // Hundreds of seeders that each check the whole file (some 2 CPU
        // seconds each) and run a process each starve the machine before
        // the reader starts: beyond 60 they take the file as whole without
        // checking it, ten sessions to a process, each still a session of
        // its own on its own port. (libtorrent's seed mode instead hashes
        // each piece in every seeder as it is first asked for: 200 seeders
        // did so while the reader was measured, load average 170.)
        const KestrinSeeders hosting =
            seeders > 60 ? KestrinSeeders{.perProcess = kSeedersPerProcess, .trustFiles = true} : KestrinSeeders{};
        // The division rounds up, so a last process that is not full is counted too: (200 + 9) /
        // 10 = 20.
        if (hosting.perProcess > 1)
            std::printf("%d kestrin-seed processes of %d seeders (libtorrent sessions) each, the file taken as whole "
                        "unchecked\n",
                        (seeders + hosting.perProcess - 1) / hosting.perProcess, hosting.perProcess);
        std::vector<double> kestrinPerGB, plainPerGB, kestrinShares, plainShares;
        Times kestrinTimes, plainTimes;
        for (int run = 0; run < runs; ++run) {
            for (int side = 0; side < (plain ? 2 : 1); ++side) {
                const auto setUp = Clock::now();
                const auto swarm = freshSwarm(*bulk, fresh("swarm"), shape, hosting);
                if (!swarm)
                    return false;
                const double setUpSeconds = secondsSince(setUp);
                // The payload of -1 marks a side that gave no result, and it is tested as greater
                // than 0 further down. That also keeps the division by the payload defined.
                double cpuSeconds = 0, seconds = 0, share = -1;
                std::int64_t payload = -1;
                // The last argument of each call, true only in this part, goes with the CPU
                // figures read from the result.
                if (side == 0) {
                    if (const auto fetched = runFetch(*bulk, swarm->linkPorts(), wholeFileReads(size), kFetchSize, {},
                                                      300s, true))
                        cpuSeconds = fetched->cpuSeconds, seconds = fetched->seconds, payload = fetched->payload,
                        share = fetched->networkThreadShare;
                } else if (const auto fetched =
                               plainFetch(*bulk, swarm->linkPorts(), fresh("plain"), std::nullopt, {}, true)) {
                    cpuSeconds = fetched->cpuSeconds, seconds = fetched->seconds, payload = fetched->payload,
                    share = fetched->networkThreadShare;
                }
                const Carried carried = stopLinks(*swarm);
                const char* who = side == 0 ? "kestrin-fetch" : "plain libtorrent";
                std::printf("    run %d %s (swarm up in %.1f s, load %s): ", run + 1, who, setUpSeconds,
                            loadAverage().c_str());
                // Cost is given per byte downloaded and not per byte of the file, so a reader that
                // fetches data twice does not look dearer per GB for it. For example, 5 s of CPU
                // for 268.4 MB are 18.6 s per GB.
                if (payload > 0)
                    std::printf("%.2f s, CPU %.2f s for %.1f MB: %.2f s per GB; network thread %.0f%% of it\n", seconds,
                                cpuSeconds, double(payload) / 1e6, cpuSeconds / (double(payload) / 1e9), 100 * share);
                else
                    std::printf("failed\n");
                const bool counted = payload > 0 && fedThroughLinks(carried, payload, who);
                (side == 0 ? kestrinTimes : plainTimes).add(counted ? std::optional<double>(seconds) : std::nullopt);
                // The costs and the shares are filled together, so both lists describe the same
                // counted runs as the Times.
                if (counted) {
                    (side == 0 ? kestrinPerGB : plainPerGB).push_back(cpuSeconds / (double(payload) / 1e9));
                    (side == 0 ? kestrinShares : plainShares).push_back(share);
                }
                flush();
            }
        }
        std::printf("%s (user + system seconds of the reading process per GB (1e9 bytes) downloaded; the share of "
                    "libtorrent's network thread, sampled from /proc every 100 ms):\n",
                    seeders == 60 ? "cpu" : "cpu-200");
        std::printf("  %-16s %s; CPU median %.2f s/GB, worst %.2f s/GB; network thread median %.0f%%, most %.0f%%\n",
                    "kestrin-fetch", kestrinTimes.line().c_str(), medianOf(kestrinPerGB), worstOf(kestrinPerGB),
                    100 * medianOf(kestrinShares), 100 * worstOf(kestrinShares));
        if (plain) {
            std::printf("  %-16s %s; CPU median %.2f s/GB, worst %.2f s/GB; network thread median %.0f%%, most "
                        "%.0f%%\n",
                        "plain libtorrent", plainTimes.line().c_str(), medianOf(plainPerGB), worstOf(plainPerGB),
                        100 * medianOf(plainShares), 100 * worstOf(plainShares));
        }
        // A side without a counted run has a median of 0, and a kestrin cost of 0 would pass the
        // "≤ 1.25" target, so no verdict is given.
        if (plain && (kestrinPerGB.empty() || plainPerGB.empty())) {
            std::printf("  %-16s a side counted no run: no comparison\n", "");
        } else if (plain) {
            const double base = std::max(medianOf(plainPerGB), 1e-9);
            std::printf("  %-16s kestrin against plain: median %.2f ×, worst %.2f ×; target ≤ 1.25 ×: %s\n", "",
                        medianOf(kestrinPerGB) / base, worstOf(kestrinPerGB) / base,
                        verdict(worstOf(kestrinPerGB) / base, medianOf(kestrinPerGB) / base, 1.25));
        }
        std::printf("load average: %s\n", loadAverage().c_str());
        flush();
        return true;
    }
};

FaultParts::FaultParts(int runs, std::filesystem::path scratch, bool plain)
    : m_state(std::make_unique<State>())
{
    m_state->runs = runs;
    m_state->scratch = std::move(scratch);
    m_state->plain = plain;
}

// Defined here, where State is complete: the owning pointer has to be able to destroy it, and
// State is defined only in this source.
FaultParts::~FaultParts() = default;

// Runs one part by its name on the shared State, so the order of the calls decides which part pays
// for the file and the fault-free runs. False means that the part could not be set up or that the
// name is unknown, not that a target was missed.
bool FaultParts::run(const std::string& part)
{
    if (part == "slow-peer")
        return m_state->slowPeer();
    if (part == "freeze")
        return m_state->fastestFault(Fault::freezeFastest);
    if (part == "slowing")
        return m_state->fastestFault(Fault::slowFastest);
    if (part == "distant")
        return m_state->distant();
    if (part == "loopback")
        return m_state->loopback();
    if (part == "full-slots")
        return m_state->fullSlots();
    if (part == "start-faults")
        return m_state->startFaults();
    if (part == "two-seeders")
        return m_state->twoSeeders();
    if (part == "cpu")
        return m_state->cpu(60);
    if (part == "cpu-200")
        return m_state->cpu(200);
    return report("no part " + part);
}
