#include "Streaming/torrent_streamer.h"
#include "Streaming/request_end_log.h"
#include "Streaming/request_queue_ceiling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>

#include <nlohmann/json.hpp>

namespace kestrin {

namespace lt = libtorrent;

void TorrentStreamer::PolicyWake::signal() {
    {
        MutexLock lock(mutex);
        signalled = true;
    }
    cv.notify_one();
}

TorrentStreamer::TorrentStreamer(StreamerOptions options)
    : options(std::move(options)), wake(std::make_shared<PolicyWake>()) {
    if (!this->options.clock) this->options.clock = &DemandBook::steadyMillis;
    startTime = std::chrono::steady_clock::now();
}

TorrentStreamer::~TorrentStreamer() {
    stop({});
}

std::vector<std::int32_t> TorrentStreamer::filePriorities() const {
    std::vector<std::int32_t> priorities;
    if (!info) return priorities;
    const int files = info->files().num_files();
    priorities.assign(static_cast<std::size_t>(files), 0);
    if (selectedFile >= 0 && selectedFile < files) priorities[static_cast<std::size_t>(selectedFile)] = 4;
    return priorities;
}

std::int32_t TorrentStreamer::pieceOfOffset(std::int64_t offset) const {
    if (fileLength <= 0) return firstPiece;
    const std::int64_t clamped = std::clamp<std::int64_t>(offset, 0, fileLength - 1);
    const int piece = pieceMap->pieceAt(selectedFile, clamped);
    return piece < 0 ? firstPiece : piece;
}

bool TorrentStreamer::storeAvailable(std::int32_t piece) const {
    return store && store->state(piece) == PieceState::available;
}

std::int64_t TorrentStreamer::nowMs() const {
    return nowUs() / 1000;
}

std::int64_t TorrentStreamer::nowUs() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startTime);
    return us.count();
}

double TorrentStreamer::nowMsExact() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startTime).count();
}

std::int64_t TorrentStreamer::postedAtMs(const lt::alert& alert) const {
    return postedAtUs(alert) / 1000;
}

std::int64_t TorrentStreamer::postedAtUs(const lt::alert& alert) const {
    // Both clocks read once and rounded once: rounding the age and the time
    // apart made alerts posted together a millisecond apart either way.
    const auto age = lt::clock_type::now() - alert.timestamp();
    const auto sinceStart = std::chrono::steady_clock::now() - startTime;
    return std::chrono::duration_cast<std::chrono::microseconds>(sinceStart - age).count();
}

namespace {

// Alerts libtorrent keeps for us while the events log is on (a block
// request and a block arrival each are one).
constexpr std::int32_t kEventsAlertQueue = 200000;

std::vector<char> loadTorrentBytes(const StreamerOptions& options) {
    if (!options.torrentData.empty())
        return std::vector<char>(options.torrentData.begin(), options.torrentData.end());
    std::ifstream in(options.torrentPath, std::ios::binary);
    if (!in) return {};
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int32_t ceilDiv(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>((a + b - 1) / b);
}

// Gives every torrent of the session an upload gate over one shared state.
class UploadGateExtension final : public lt::plugin {
public:
    explicit UploadGateExtension(std::shared_ptr<UploadGateState> state) : state(std::move(state)) {}
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
        return std::make_shared<UploadGate>(state);
    }

private:
    std::shared_ptr<UploadGateState> state;
};

// Gives every torrent of the session the peer-wire message counters.
class WireCounterExtension final : public lt::plugin {
public:
    explicit WireCounterExtension(std::shared_ptr<WireCounters> counters) : counters(std::move(counters)) {}
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
        return std::make_shared<WireCounterPlugin>(counters);
    }

private:
    std::shared_ptr<WireCounters> counters;
};

}  // namespace

bool TorrentStreamer::start(std::string& error) {
    startTime = std::chrono::steady_clock::now();
    trace = std::getenv("KESTRIN_STREAMER_TRACE") != nullptr;
    if (!loadTorrent(error)) return false;
    prepareDemand();
    if (!prepareFiles(error)) return false;
    startSession();
    addTorrent();
    if (!openStore(error)) return false;
    startThreads();
    return true;
}

bool TorrentStreamer::loadTorrent(std::string& error) {
    const std::vector<char> bytes = loadTorrentBytes(options);
    lt::error_code ec;
    auto parsed = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), ec, lt::from_span);
    if (ec) {
        error = "invalid torrent: " + ec.message();
        return false;
    }
    info = parsed;
    numPieces = info->files().num_pieces();
    nominalPieceLength = info->files().piece_length();

    pieceMap = std::make_unique<PieceMap>(info->files());
    selectedFile = options.fileIndex < 0 ? pieceMap->firstPlayableFile() : options.fileIndex;
    if (selectedFile < 0 || !pieceMap->pieceRange(selectedFile, firstPiece, lastPiece)) {
        error = "no playable file at the selected index";
        return false;
    }
    fileLength = info->files().file_size(lt::file_index_t(selectedFile));
    fileOffsetInTorrent = info->files().file_offset(lt::file_index_t(selectedFile));
    return true;
}

void TorrentStreamer::prepareDemand() {
    const auto count = static_cast<std::size_t>(numPieces);
    requiredFlags = std::make_unique<std::atomic<std::uint8_t>[]>(count);
    evictionMarks = std::make_unique<std::atomic<std::uint8_t>[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
        requiredFlags[i].store(0);
        evictionMarks[i].store(0);
    }
    {
        MutexLock lock(errorMutex);
        hashFailures.assign(count, 0);
    }

    const std::int64_t pieceLen = std::max<std::int64_t>(1, nominalPieceLength);
    effectiveAhead = options.aheadPieces >= 0 ? options.aheadPieces : std::max(1, ceilDiv(67108864, pieceLen));
    effectiveBehind = options.behindPieces >= 0 ? options.behindPieces : std::max(1, ceilDiv(16777216, pieceLen));

    DemandLimits limits;
    limits.firstPiece = firstPiece;
    limits.lastPiece = lastPiece;
    limits.ahead = effectiveAhead;
    limits.behind = effectiveBehind;
    limits.deadlineStepMs = 20;
    limits.windowDeadlines = true;
    limits.capacityAhead = options.capacityPrefetch ? numPieces : 0;
    limits.prefetchCap = options.capacityPrefetch ? std::max(1, effectiveAhead) : 0;
    {
        MutexLock lock(planningMutex);
        book = std::make_unique<DemandBook>(limits, fileLength,
                                            [this](std::int64_t offset) { return pieceOfOffset(offset); });
        defaultConsumerId = book->openConsumer(false);
    }

    // Bytes of other files that share the file's boundary pieces.
    std::vector<std::int32_t> boundary{firstPiece};
    if (lastPiece != firstPiece) boundary.push_back(lastPiece);
    std::vector<FileSlice> slices;
    for (std::int32_t piece : boundary) {
        if (pieceMap->mapPiece(piece, slices) != PieceMap::kOk) continue;
        for (const FileSlice& slice : slices)
            if (slice.fileIndex != selectedFile && !slice.isPadding) stats.boundaryOverheadBytes += slice.length;
    }
}

bool TorrentStreamer::prepareFiles(std::string& error) {
    if (!options.verifyFile.empty()) {
        verifyFd = ::open(options.verifyFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (verifyFd < 0) {
            error = "cannot open the verification file";
            return false;
        }
    }

    std::filesystem::create_directories(options.saveDir);
    ::chmod(options.saveDir.c_str(), 0700);

    if (!options.eventsLog.empty()) std::ofstream(options.eventsLog, std::ios::trunc);
    return true;
}

void TorrentStreamer::startSession() {
    DiskOptions diskOptions;
    diskOptions.budgetBytes = options.budgetBytes;
    diskOptions.workerThreads = 4;
    diskOptions.stagingLimit = 67108864;
    hub = std::make_shared<DiskHub>(diskOptions);
    {
        std::weak_ptr<PolicyWake> weakWake = wake;
        hub->setPressureHandler([this, weakWake] {
            diskPressure.store(true);
            if (auto w = weakWake.lock()) w->signal();
        });
        hub->setBlockObserver([this](int piece) {
            if (piece >= 0 && piece < numPieces && requiredFlags[static_cast<std::size_t>(piece)].load())
                stats.demandProgress.fetch_add(1);
        });
    }

    lt::alert_category_t mask = streamerAlertMask();
    if (trace) mask = lt::alert_category::all;
    // Which peer was asked for each block and which delivered it, in the
    // events log only: a block alert for every 16 KiB costs otherwise.
    if (!options.eventsLog.empty()) mask |= lt::alert_category::block_progress;
    lt::settings_pack pack = swarmSettings(options.network, mask);
    // The events log judges the engine by every block: a queue deep enough
    // that a slow reader of the alerts (a sanitized build, a loaded
    // machine) loses none of them.
    if (!options.eventsLog.empty()) pack.set_int(lt::settings_pack::alert_queue_size, kEventsAlertQueue);
    const std::int32_t uploadRate = std::max(0, options.uploadRateLimit);
    pack.set_int(lt::settings_pack::upload_rate_limit, uploadRate);
    // No whole-piece runs: with it, a peer that could send a piece in 20 s
    // asked for up to 8 MiB of contiguous pieces at once whatever its queue
    // limit (the startup hold, which sets no deadlines, gave a 1 MB/s peer
    // 4 s of the range), and the hold then waited on that peer alone.
    pack.set_int(lt::settings_pack::whole_pieces_threshold, 0);
    lt::session_params params(std::move(pack));
    savedUnchokeSlots = params.settings.get_int(lt::settings_pack::unchoke_slots_limit);
    savedAllowedFast = params.settings.get_int(lt::settings_pack::allowed_fast_set_size);
    params.disk_io_constructor = hub->constructor();
    {
        MutexLock lock(sessionMutex);
        uploadLimit = uploadRate;
        session = std::make_unique<lt::session>(std::move(params));
    }
    lt::session& engine = ownSession();

    // Local-network and loopback peers are rate-limited like any other.
    lt::ip_filter classes;
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1);
    classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), 1);
    engine.set_peer_class_filter(classes);

    // Every loopback peer is 127.0.0.1, so the one on our own listen port is
    // us. Peer exchange hands that address out; libtorrent then bans only the
    // accepted half of the self-connection and dials the other again at every
    // reconnect interval (a second here).
    if (options.network.loopbackOnly) {
        const int own = engine.listen_port();
        if (own > 0) {
            lt::port_filter ports;
            ports.add_rule(static_cast<std::uint16_t>(own), static_cast<std::uint16_t>(own), lt::port_filter::blocked);
            engine.set_port_filter(ports);
        }
    }

    gateState = std::make_shared<UploadGateState>();
    engine.add_extension(std::make_shared<UploadGateExtension>(gateState));
    wire->resize(numPieces, nominalPieceLength);
    wire->readWaitsOnPeers = [this] {
        if (stats.activeReads.load() <= 0) return false;
        for (std::int32_t piece = firstPiece; piece <= lastPiece; ++piece)
            if (requiredFlags[static_cast<std::size_t>(piece)].load() != 0 && !wire->has(piece)) return true;
        return false;
    };
    wire->streamLacksPieces = [this] {
        if (shutDown.load()) return false;
        for (std::int32_t piece = firstPiece; piece <= lastPiece; ++piece)
            if (!wire->has(piece)) return true;
        return false;
    };
    engine.add_extension(std::make_shared<WireCounterExtension>(wire));
}

void TorrentStreamer::addTorrent() {
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = options.saveDir;
    // Added paused and resumed once its files are checked (alert thread): a
    // resume connects to the known peers at once, where a running torrent
    // waits for the session's next one-second tick, up to a second of start-up.
    add.flags |= lt::torrent_flags::paused;
    add.flags &= ~lt::torrent_flags::auto_managed;
    // Pieces are picked by priority and, within a priority, from the lowest
    // index (our libtorrent patch gives sequential mode that order): the
    // read-ahead window fills from the reader forwards. libtorrent's own
    // order within a priority is random, and the piece the reader asks for
    // next was often requested last.
    add.flags |= lt::torrent_flags::sequential_download;
    for (std::int32_t p : filePriorities()) add.file_priorities.push_back(lt::download_priority_t(static_cast<std::uint8_t>(p)));
    add.piece_priorities.assign(static_cast<std::size_t>(numPieces), lt::dont_download);
    applySwarmPolicy(add, options.network);
    add.extensions.emplace_back([](const lt::torrent_handle&, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
        return std::make_shared<RequestQueueCeiling>();
    });
    if (eventsOn()) {
        // Requests that end without their block, for the event log's readers
        // to tell what each peer still owes.
        RequestEndLog::Record record = [this](const char* name, int piece, int block, const std::string& peer) {
            const std::int64_t atUs = nowUs();
            event(name, {{"atMs", atUs / 1000}, {"atUs", atUs}, {"piece", piece}, {"block", block}, {"peer", peer}});
        };
        const int blockSize = std::min(info->piece_length(), 16384);
        add.extensions.emplace_back([record, blockSize](const lt::torrent_handle&, lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
            return std::make_shared<RequestEndLog>(record, blockSize);
        });
    }
    handle = ownSession().add_torrent(std::move(add));
    // Interest in the peers is kept for the pieces of the file while the
    // stream is open (our libtorrent patch): libtorrent would otherwise send
    // NOT_INTERESTED whenever every wanted piece is there (a complete window,
    // a full cache, a seek or an eviction moving the priorities), and rtorrent
    // and aria2 choke such a peer at once and unchoke it only at their next
    // choke round, 10 to 30 s later, while the next read waits. Neither the
    // plan nor a peer plugin can keep the interest without wanting, and so
    // downloading, pieces beyond the budget.
    handle.set_keep_interest(lt::piece_index_t(firstPiece), lt::piece_index_t(lastPiece + 1));

    control = std::make_unique<LibtorrentControl>(&handle);
    MutexLock lock(planningMutex);
    scheduler = std::make_unique<PieceScheduler>(*control, firstPiece, lastPiece);
}

bool TorrentStreamer::openStore(std::string& error) {
    for (int attempt = 0; attempt < 5000 && !store; ++attempt) {
        store = hub->store(options.saveDir);
        if (!store) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!store) {
        error = "store not created";
        return false;
    }
    if (store->openResult() != OpenResult::opened) {
        // Without its directory the store admits nothing; streaming would
        // only wait until every read timed out.
        error = store->openResult() == OpenResult::busy ? "the session directory is in use by another session"
                                                         : "cannot open the session directory";
        return false;
    }

    const PieceStore::CapacityView view = store->capacityView({}, firstPiece, lastPiece);
    MutexLock lock(pressureMutex);
    pressureReport = CachePressureReport{};
    pressureReport.budgetBytes = store->stats().budgetBytes;
    pressureReport.usableBytes = view.usableBytes;
    pressureReport.pieceBytes = view.largestPieceBytes;
    pressureReport.neededBytes = view.largestPieceBytes;
    return true;
}

void TorrentStreamer::startThreads() {
    alertThread = std::thread([this] { alertLoop(); });
    policyThread = std::thread([this] { policyLoop(); });
    if (options.diagnostics) {
        samplerThread = std::thread([this] { samplerLoop(); });
        walkerThread = std::thread([this] { walkerLoop(); });
    }
    for (int i = 0; i < kReaderThreads; ++i) readers.emplace_back([this] { readerLoop(); });
    companionThread = std::thread([this] { companionLoop(); });
}

void TorrentStreamer::stop(const std::function<void()>& onRemoved) {
    if (shutDown.exchange(true)) return;

    // pinResidentPieces checks the shut-down flag under the resident-pin
    // mutex, so no pin can be taken after this release.
    releasePinnedPieces();

    stopFlag.store(true);
    { MutexLock lock(queueMutex); }
    queueCv.notify_all();
    { MutexLock lock(arrivalMutex); }
    arrivalCv.notify_all();
    wake->signal();
    { MutexLock lock(companionMutex); }
    companionCv.notify_all();

    for (std::thread& reader : readers)
        if (reader.joinable()) reader.join();
    if (companionThread.joinable()) companionThread.join();

    std::vector<std::shared_ptr<ReadJob>> leftovers;
    {
        MutexLock lock(queueMutex);
        leftovers.insert(leftovers.end(), readQueue.begin(), readQueue.end());
        readQueue.clear();
    }
    {
        MutexLock lock(companionMutex);
        for (CompanionRequest& request : companionQueue) leftovers.push_back(std::move(request.job));
        companionQueue.clear();
    }
    {
        MutexLock lock(planningMutex);
        for (auto& [id, job] : activeJobs) leftovers.push_back(job);
        activeJobs.clear();
    }
    for (const auto& job : leftovers)
        if (job) complete(job, readFailure(ReadError::stopped, std::string(readmsg::kStopped)));

    if (policyThread.joinable()) policyThread.join();
    if (samplerThread.joinable()) samplerThread.join();
    if (walkerThread.joinable()) walkerThread.join();
    if (alertThread.joinable()) alertThread.join();

    if (store) {
        std::string text = statsJSON();
        MutexLock lock(finalStatsMutex);
        finalStats = std::move(text);
    }

    {
        MutexLock lock(sessionMutex);
        session.reset();
    }
    if (hub) hub->setBlockObserver({});

    if (onRemoved) onRemoved();

    if (store) {
        cleanupErrorValue.store(store->removeAll());
        std::atomic_store(&store, std::shared_ptr<PieceStore>());
    }

    if (verifyFd >= 0) {
        ::close(verifyFd);
        verifyFd = -1;
    }
}

}  // namespace kestrin
