// Shared pieces of the streamer tests: a torrent made at test time from
// random files, a kestrin-seed seeding it on 127.0.0.1, streamer options for
// it, and bounded waits for read results.
#pragma once

#include "Streaming/torrent_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include "support/loopback_swarm.h"
#include "support/seed_process.h"

namespace kestrin {

// Reaches the streamer's queues for tests that must know a job was taken.
struct TorrentStreamerTestAccess {
    static std::size_t companionQueued(TorrentStreamer& s) {
        MutexLock lock(s.companionMutex);
        return s.companionQueue.size();
    }
    static std::size_t readsQueued(TorrentStreamer& s) {
        MutexLock lock(s.queueMutex);
        return s.readQueue.size();
    }
    // libtorrent drops what does not fit in its alert queue.
    static void limitAlertQueue(TorrentStreamer& s, int size) {
        libtorrent::settings_pack pack;
        pack.set_int(libtorrent::settings_pack::alert_queue_size, size);
        s.ownSession().apply_settings(std::move(pack));
    }
};

namespace test {

namespace lt = libtorrent;
using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1024 * 1024;

struct SwarmFile {
    std::string name;  // relative to the torrent's root folder
    std::int64_t size;
};

// Random files, their v1 .torrent and (unless `seeded` is false) a seeder.
// One file gives a single-file torrent named after it; several give a
// folder "pack" holding them, in the order given.
struct Swarm {
    Swarm(const ScratchDir& dir, const std::vector<SwarmFile>& files, int pieceSize, bool seeded = true,
          std::int64_t uploadRate = 0) {
        const auto dataDir = dir / "data";
        std::filesystem::create_directories(dataDir);
        const bool single = files.size() == 1;
        const std::filesystem::path root = single ? dataDir / files[0].name : dataDir / "pack";
        std::uint32_t seed = 42;
        for (const SwarmFile& file : files) {
            std::vector<char> bytes = randomBytes(static_cast<std::size_t>(file.size), seed++);
            writeFile(single ? root : root / file.name, bytes);
            contents[file.name] = std::move(bytes);
        }
        lt::file_storage fs;
        if (single) {
            lt::add_files(fs, root.string());
        } else {
            for (const SwarmFile& file : files) fs.add_file("pack/" + file.name, file.size);  // in the given order
        }
        lt::create_torrent ct(fs, pieceSize, lt::create_torrent::v1_only);
        lt::set_piece_hashes(ct, dataDir.string());
        lt::bencode(std::back_inserter(torrent), ct.generate());
        torrentPath = dir / "swarm.torrent";
        writeFile(torrentPath, torrent);
        info = std::make_shared<lt::torrent_info>(torrent, lt::from_span);
        if (seeded) {
            SeedOptions options{torrentPath, dataDir};
            options.uploadRate = uploadRate;
            seeder = std::make_unique<SeedProcess>(options);
        }
    }

    // Index of the file whose path ends with `name`; -1 when none.
    int fileIndex(const std::string& name) const {
        const lt::file_storage& fs = info->files();
        for (int i = 0; i < fs.num_files(); ++i) {
            const std::string path = fs.file_path(lt::file_index_t(i));
            if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
                return i;
        }
        return -1;
    }

    const std::vector<char>& content(const std::string& name) const { return contents.at(name); }

    std::map<std::string, std::vector<char>> contents;
    std::vector<char> torrent;
    std::filesystem::path torrentPath;
    std::shared_ptr<lt::torrent_info> info;
    std::unique_ptr<SeedProcess> seeder;
};

inline StreamerOptions optionsFor(const Swarm& swarm, const ScratchDir& dir, std::int64_t budget) {
    StreamerOptions options;
    options.label = "T";
    options.torrentData.assign(swarm.torrent.begin(), swarm.torrent.end());
    options.saveDir = (dir / "session").string();
    options.network.loopbackOnly = true;
    if (swarm.seeder) options.network.peerPorts = {swarm.seeder->port()};
    options.budgetBytes = budget;
    options.aheadPieces = 4;
    options.behindPieces = 2;
    return options;
}

// Collects the results of one job's callback; counts the calls. Held by
// shared_ptr: the callback keeps it alive for a streamer that outlives the
// test's own reference.
struct Outcome : std::enable_shared_from_this<Outcome> {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ReadResult> results;

    TorrentStreamer::ReadCallback callback() {
        return [self = shared_from_this()](ReadResult result) {
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->results.push_back(std::move(result));
            }
            self->cv.notify_all();
        };
    }
    // Waits (bounded) for the first result; a failed wait yields timedOut "test wait".
    ReadResult wait(std::chrono::milliseconds timeout = 120s) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, timeout, [this] { return !results.empty(); }))
            return readFailure(ReadError::timedOut, "test wait");
        return results.front();
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
};

inline ReadResult readNow(TorrentStreamer& streamer, std::uint64_t consumer, std::int64_t offset,
                          std::int64_t length) {
    auto outcome = std::make_shared<Outcome>();
    streamer.read(consumer, offset, length, outcome->callback());
    return outcome->wait();
}

inline ReadResult readNow(TorrentStreamer& streamer, std::int64_t offset, std::int64_t length) {
    return readNow(streamer, streamer.defaultConsumer(), offset, length);
}

inline bool sameBytes(const ReadResult& result, const std::vector<char>& content, std::int64_t offset) {
    return result.ok && offset + static_cast<std::int64_t>(result.data.size()) <= static_cast<std::int64_t>(content.size()) &&
           std::equal(result.data.begin(), result.data.end(),
                      reinterpret_cast<const std::uint8_t*>(content.data()) + offset);
}

// A started streamer, or null after recording the start failure.
inline std::unique_ptr<TorrentStreamer> startStreamer(StreamerOptions options) {
    auto streamer = std::make_unique<TorrentStreamer>(std::move(options));
    std::string error;
    if (!streamer->start(error)) {
        ADD_FAILURE() << "start failed: " << error;
        return nullptr;
    }
    return streamer;
}

}  // namespace test
}  // namespace kestrin
