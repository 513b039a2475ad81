// Drives a bounded disk back end directly: the test thread plays libtorrent's
// network thread and runs the io_context that receives every completion.
#pragma once

#include "Storage/bounded_disk_io.h"
#include "Storage/disk_hub.h"
#include "Storage/piece_store.h"
#include "support/loopback_swarm.h"

#include <gtest/gtest.h>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrin::test {

namespace lt = libtorrent;

// One file of a test layout; pad files carry libtorrent's pad flag.
struct FileShape {
    std::int64_t size = 0;
    bool pad = false;
};

// Lays the files out in the given order. The index counts pads too, so a file that follows one pad
// and one real file is "t/f2". pieceLength must be positive.
inline lt::file_storage makeFiles(const std::vector<FileShape>& shapes, int pieceLength) {
    lt::file_storage files;
    int index = 0;
    std::int64_t total = 0;
    for (const FileShape& shape : shapes) {
        const std::string name = shape.pad ? ".pad/" + std::to_string(shape.size) : "t/f" + std::to_string(index);
        files.add_file(name, shape.size, shape.pad ? lt::file_storage::flag_pad_file : lt::file_flags_t{});
        total += shape.size;
        ++index;
    }
    files.set_name("t");
    files.set_piece_length(pieceLength);
    // Rounds up so that a short tail gets its own piece: 151072 bytes in pieces of 65536 give
    // (151072 + 65535) / 65536 = 3.
    files.set_num_pieces(static_cast<int>((total + pieceLength - 1) / pieceLength));
    return files;
}

// Byte k of every piece's test content.
inline char patternByte(std::int64_t k) { return static_cast<char>((k * 31 + 7) % 251); }

// `offset` counts from the start of the piece, so equal offsets in two pieces have equal content.
// The values repeat every 251 bytes, which does not divide 16384, so neighbouring blocks differ:
// block 0 starts with 7 and block 1 with 138.
inline std::vector<char> pattern(int offset, int length) {
    std::vector<char> bytes(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) bytes[static_cast<std::size_t>(i)] = patternByte(offset + i);
    return bytes;
}

inline std::string hex(const char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // A plain char may be negative, and shifting it would then index before the digit table.
        const auto byte = static_cast<unsigned char>(data[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Holds worker threads inside the hub's worker hook until permits are given.
class WorkerGate {
public:
    // Runs on a worker thread through the hub's worker hook and returns at once when the gate is
    // open.
    void pass() {
        std::unique_lock lock(m_mutex);
        m_signal.wait(lock, [this] { return m_open || m_permits > 0; });
        // A closed gate uses up one permit per call, so permit(2) lets exactly two calls through.
        // An open gate leaves the permits alone.
        if (!m_open) --m_permits;
        ++m_passed;
        m_signal.notify_all();
    }
    void permit(int count) {
        std::lock_guard lock(m_mutex);
        m_permits += count;
        m_signal.notify_all();
    }
    // Nothing closes a gate again. To stop workers later, holdWorkers() installs a new one.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_signal.notify_all();
    }
    int passed() const {
        std::lock_guard lock(m_mutex);
        return m_passed;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    int m_permits = 0;
    int m_passed = 0;
    bool m_open = false;
};

// Counts on_disk() calls and remembers the thread of the last one.
struct CountingObserver final : lt::disk_observer {
    void on_disk() override {
        ++calls;
        thread = std::this_thread::get_id();
    }
    std::atomic<int> calls{0};
    std::thread::id thread;
};

// Result of one asynchronous write, filled in by its completion handler. `calls` makes a handler
// that runs twice visible, and `thread` records where it ran.
struct Outcome {
    bool done = false;
    int calls = 0;
    lt::storage_error error;
    std::thread::id thread;
};

// Usage is open(), then write() or writePiece(), then runUntil() to let the handlers run.
// Completions are delivered only while the test thread polls ioContext, so an Outcome does not
// change between those calls.
class DiskIOTest : public ::testing::Test {
protected:
    static constexpr std::int64_t MiB = 1024 * 1024;

    ~DiskIOTest() override { shutDown(); }

    // Builds the hub and the back end and registers one torrent with `files`.
    void open(lt::file_storage files, DiskOptions options = DiskOptions{256 * MiB, 4, 64 * MiB}) {
        torrentFiles = std::move(files);
        hub = std::make_shared<DiskHub>(options);
        // The hook captures its own shared_ptr to the gate, so replacing the member later does not
        // pull the gate from under a worker that is inside pass().
        hub->setWorkerHook([gate = gate] { gate->pass(); });
        gate->open();
        disk = makeBoundedDiskIO(ioContext, hub);
        storage = registerTorrent(torrentFiles, sessionPath());
        // The lookup must follow registerTorrent(), which is what makes the back end create the
        // store under this path. A failed ASSERT below leaves only open(), not the calling test.
        store = hub->store(sessionPath());
        ASSERT_NE(store, nullptr);
    }

    lt::storage_holder registerTorrent(const lt::file_storage& files, const std::string& path) {
        lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
        lt::storage_params params(files, nullptr, path, lt::storage_mode_sparse, priorities, lt::sha1_hash());
        return disk->new_torrent(params, nullptr);
    }

    std::string sessionPath() const { return (scratch.path() / "session").string(); }

    // Closes the gate: workers stop before each job until permitted.
    void holdWorkers() {
        // Call this after open(), since it needs the hub. Jobs that already went through the old,
        // open gate are not held back.
        gate = std::make_shared<WorkerGate>();
        hub->setWorkerHook([gate = gate] { gate->pass(); });
    }

    // Runs completions on this thread until `condition` holds (bounded).
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // An io_context that ran out of work is stopped, and poll() would then return without
            // running anything until restart().
            ioContext.restart();
            ioContext.poll();
            // Tested before the deadline, so even a zero timeout gets one poll and one check.
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Runs completions for a short while, for checks that something does NOT happen.
    void settle(std::chrono::milliseconds span = std::chrono::milliseconds(100)) {
        // The condition is never true, so this always takes the whole span.
        runUntil([] { return false; }, span);
    }

    lt::peer_request request(int piece, int start, int length) const {
        lt::peer_request r;
        r.piece = lt::piece_index_t(piece);
        r.start = start;
        r.length = length;
        return r;
    }

    // Issues a block write of `data`; the outcome fills in when its handler runs.
    std::shared_ptr<Outcome> write(int piece, int start, const std::vector<char>& data,
                                   std::shared_ptr<lt::disk_observer> observer = nullptr, bool* exceeded = nullptr,
                                   const std::string& label = "") {
        // Shared with the handler, so the caller may drop the result before the write completes.
        auto outcome = std::make_shared<Outcome>();
        const bool result = disk->async_write(
            storage, request(piece, start, static_cast<int>(data.size())), data.data(), std::move(observer),
            [this, outcome, label](const lt::storage_error& error) {
                outcome->done = true;
                ++outcome->calls;
                outcome->error = error;
                outcome->thread = std::this_thread::get_id();
                if (!label.empty()) events.push_back(label);
            });
        // This is async_write's own return value, by which libtorrent learns that the write queue
        // is over its limit and that it should wait for the observer.
        if (exceeded != nullptr) *exceeded = result;
        return outcome;
    }

    // Writes the pattern into every block of `piece` that `blocks` names.
    std::vector<std::shared_ptr<Outcome>> writePiece(int piece, int blocks, int pieceSize) {
        std::vector<std::shared_ptr<Outcome>> outcomes;
        for (int b = 0; b < blocks; ++b) {
            const int start = b * 16384;
            // The last block may be short: a piece of 20000 bytes with 2 blocks gives lengths
            // 16384 and 3616. Every named block must start inside the piece, or the length turns
            // negative.
            const int length = std::min(16384, pieceSize - start);
            // The pattern is a temporary that dies with this statement, so the back end has to be
            // done with the caller's buffer when async_write returns.
            outcomes.push_back(write(piece, start, pattern(start, length)));
        }
        return outcomes;
    }

    static bool allDone(const std::vector<std::shared_ptr<Outcome>>& outcomes) {
        for (const auto& o : outcomes)
            if (!o->done) return false;
        return true;
    }

    // The order matters. Opening the gate first frees workers that would otherwise block the
    // abort, and the storage holder must go while the disk object it refers to still exists. The
    // polls run handlers that capture this fixture while it is intact. A second call finds no disk
    // and skips that part, so a test may call it before the destructor does.
    void shutDown() {
        if (gate) gate->open();
        if (disk) {
            storage.reset();
            runUntil([] { return false; }, std::chrono::milliseconds(20));
            disk->abort(true);
            runUntil([] { return false; }, std::chrono::milliseconds(20));
            disk.reset();
        }
        store.reset();
        hub.reset();
    }

    ScratchDir scratch{"kestrin-diskio"};
    // Declared before the disk, so it is also destroyed after it.
    lt::io_context ioContext;
    std::shared_ptr<WorkerGate> gate = std::make_shared<WorkerGate>();
    std::shared_ptr<DiskHub> hub;
    std::unique_ptr<lt::disk_interface> disk;
    lt::storage_holder storage;
    std::shared_ptr<PieceStore> store;
    std::vector<std::string> events;
    lt::file_storage torrentFiles;
};

}  // namespace kestrin::test
