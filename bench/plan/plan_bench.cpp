// Time of one policy pass's planning work: DemandBook::plan followed by
// PieceScheduler::apply, for 4 readers on a 100 000-piece torrent.
// Target: under 1 ms per plan. Prints figures; never fails on time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Streaming/demand_book.h"
#include "Streaming/engine_control.h"
#include "Streaming/piece_scheduler.h"

namespace {

using namespace kestrin;

constexpr std::int32_t kPieces = 100000;
constexpr std::int64_t kPieceBytes = 262144;  // 256 KiB: 100 000 pieces ~ 24 GiB
constexpr std::int32_t kCapacity = 2048;      // 512 MiB budget / 256 KiB
// A read is exactly one piece long, so moving a reader on by one read moves it on by one piece.
constexpr std::int64_t kReadBytes = 262144;

// Its overrides only count, so the timed cost is the planning and scheduling work itself and no
// torrent engine runs.
class CountingControl : public EngineControl {
public:
    void setFilePriorities(const std::vector<int>&) override { ++calls; }
    void setPiecePriorities(const std::vector<std::pair<int, int>>& p) override { ++calls; changes += p.size(); }
    void setDeadline(int, int) override { ++calls; }
    void resetDeadline(int) override { ++calls; }
    void setWaitedPieces(const std::vector<int>&) override { ++calls; }
    std::uint64_t calls = 0;
    std::uint64_t changes = 0;
};

struct Session {
    explicit Session(bool capacityPrefetch) {
        // The first two limits are the same piece range the scheduler gets below. The flag changes
        // only the last two, which are 0 without it.
        const DemandLimits limits{0, kPieces - 1, 256, 64, 20, capacityPrefetch ? kPieces : 0, capacityPrefetch ? 256 : 0};
        // Time comes from `now`, which only the constructor and step() advance, so the reading
        // history does not depend on the machine's speed. The clock lambda captures `this`, so a
        // Session must stay where it was built.
        book = std::make_unique<DemandBook>(
            limits, static_cast<std::int64_t>(kPieces) * kPieceBytes,
            [](std::int64_t offset) { return static_cast<std::int32_t>(offset / kPieceBytes); }, [this] { return now; });
        scheduler = std::make_unique<PieceScheduler>(control, 0, kPieces - 1);
        available.assign(kPieces, false);
        for (std::int32_t start : {10000, 30000, 60000, 90000}) {
            const auto reader = book->openConsumer(true);
            std::int64_t offset = static_cast<std::int64_t>(start) * kPieceBytes;
            // A sequential history behind each reader, already in the cache.
            for (int i = 0; i < 100; ++i, offset += kReadBytes) {
                available[static_cast<std::size_t>(offset / kPieceBytes)] = true;
                book->finish(book->begin(reader, offset, kReadBytes)->request, true);
                now += 2;
            }
            // The request begun here stays open, so a plan sees an unfinished read for each
            // reader: the one started at piece 10000 has read 100 pieces and now waits at 10100.
            readers.push_back({reader, offset, book->begin(reader, offset, kReadBytes)->request});
        }
    }

    // One reader completes its read and asks for the next bytes.
    void step() {
        // Readers take turns, so each one advances on every fourth step.
        Reader& r = readers[next++ % readers.size()];
        available[static_cast<std::size_t>(r.offset / kPieceBytes)] = true;
        book->finish(r.request, true);
        r.offset += kReadBytes;
        // Wraps to the start so that long runs keep a valid offset: the reader at piece 90100 gets
        // there after 9900 reads of its own, or 39,600 steps.
        if (r.offset >= book->fileSize) r.offset = 0;
        r.request = book->begin(r.consumer, r.offset, kReadBytes)->request;
        now += 5;
    }

    void planAndApply() {
        DemandBook::PlanInput input;
        input.isAvailable = [this](std::int32_t p) { return available[static_cast<std::size_t>(p)]; };
        input.capacityPieces = kCapacity;
        const DemandBook::Plan plan = book->plan(input);
        PieceScheduler::Engine engine;
        engine.isAvailable = input.isAvailable;
        scheduler->apply(plan, engine);
        // Kept so the benchmarks can report the last plan's size once their loop is over.
        wanted = plan.wanted.size();
    }

    struct Reader {
        std::uint64_t consumer;
        std::int64_t offset;
        std::uint64_t request;
    };

    std::int64_t now = 1'000'000;
    CountingControl control;
    std::unique_ptr<DemandBook> book;
    std::unique_ptr<PieceScheduler> scheduler;
    std::vector<bool> available;
    std::vector<Reader> readers;
    std::size_t next = 0;
    std::size_t wanted = 0;
};

// Readers move between passes: the usual case while playing.
void BM_PlanAndApplyMoving(benchmark::State& state) {
    Session s(state.range(0) != 0);
    for (auto _ : state) {
        // The step is inside the timed loop, so its finish and begin calls count towards the
        // figure.
        s.step();
        s.planAndApply();
    }
    state.counters["wanted"] = static_cast<double>(s.wanted);
    // An average over all passes, including the first, which a new scheduler applies with no
    // earlier plan behind it.
    state.counters["changesPerPlan"] = static_cast<double>(s.control.changes) / static_cast<double>(state.iterations());
}

// Nothing changed since the previous pass: the idle policy loop.
void BM_PlanAndApplySteady(benchmark::State& state) {
    Session s(state.range(0) != 0);
    // One untimed pass first, so that each timed one repeats a plan already applied: clock,
    // offsets and availability then stay as they are.
    s.planAndApply();
    for (auto _ : state) s.planAndApply();
    state.counters["wanted"] = static_cast<double>(s.wanted);
}

BENCHMARK(BM_PlanAndApplyMoving)->ArgName("capacityPrefetch")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanAndApplySteady)->ArgName("capacityPrefetch")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
