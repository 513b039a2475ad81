// The serving ways of the feasibility harness: the range server over a byte
// source, and the torrent session whose blocking start runs on a lane.

#include "Harness/FeasibilityHarness.h"

#include "Bridge/KNStreamBridge.h"
#include "Bridge/KNTorrentBridge.h"
#include "Core/Async/HandOver.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/NativeWorker.h"
#include "Core/Platform/AppPaths.h"
#include "Core/RangeSource/KNGateStreamReads.h"
#include "Streaming/RangeServer/RangeServer.h"
#include "Core/RangeSource/TorrentRangeSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>

#include <stdexcept>

namespace {

// The set-up's failure: its text is the reason's tail.
struct SetupFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the lane job needs, held by value, so that startStreamer never reads the harness from the
// lane's thread.
struct TorrentRequest {
    QString torrentPath;
    QString fileName;   // the torrent's file to play, by its last component
    QString verifyFile; // the local reference copy
    QString workFolder;
    std::int64_t seedPort = 0;
    std::int64_t budget = 0;
};

// Lane thread: read, parse, pick the file, start the streamer.
std::shared_ptr<KNGateStreamer> startStreamer(const TorrentRequest& request)
{
    QFile file(request.torrentPath);
    if (!file.open(QIODevice::ReadOnly))
        throw SetupFailure(file.errorString().toStdString() + ": " + request.torrentPath.toStdString());
    const QByteArray data = file.readAll();
    // readAll() returns whatever it got and does not throw, so a read that broke off halfway shows
    // up only in the file's error state.
    if (file.error() != QFileDevice::NoError)
        throw SetupFailure(file.errorString().toStdString());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    KNError error;
    // The view passed here points into `data` without copying, so `data` has to stay alive and
    // unchanged during the call.
    const auto metadata = KNTorrentBridge::parseTorrentData({bytes, static_cast<std::size_t>(data.size())}, &error);
    if (!metadata)
        throw SetupFailure(error.description);
    // Only the last path component is compared: an entry "Disc 1/film.mkv" matches the wanted
    // "film.mkv". Padding entries are passed over, and if two folders hold the same name the first
    // entry in the list wins.
    const std::string wanted = request.fileName.toStdString();
    std::optional<std::int64_t> index;
    for (const KNTorrentFile& entry : metadata->files()) {
        const std::size_t slash = entry.path.find_last_of('/');
        const std::string last = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
        if (!entry.isPadding && last == wanted) {
            index = entry.index;
            break;
        }
    }
    if (!index)
        throw SetupFailure(KestrinError::unknownFile(-1).what());
    KNError startError;
    // Failure comes back as a null streamer with the text in startError, and is turned into an
    // exception so that every failed step leaves the lane the same way.
    auto streamer = KNGateStreamer::streamerWithLabel(
        "H", request.torrentPath.toStdString(), request.workFolder.toStdString(), *index,
        request.verifyFile.toStdString(), std::nullopt, std::nullopt, std::vector<std::int64_t>{request.seedPort}, 0,
        request.budget, -1, -1, &startError);
    if (!streamer)
        throw SetupFailure(startError.description);
    return streamer;
}

} // namespace

// Only composes a path and creates nothing. The fresh UUID gives each call its own folder, so two
// runs do not share working data.
QString FeasibilityHarness::newWorkFolder()
{
    return QDir(AppPaths::current().temporaryDirectory())
        .filePath(QStringLiteral("kestrin-harness-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// Puts a range server over the source and points the player at it. It throws when the server
// cannot start; m_server and the report are untouched by then, and torrentStarted turns the
// exception into a failed run.
void FeasibilityHarness::startServing(std::shared_ptr<RangeByteSource> source)
{
    RangeServer::Configuration configuration;
    configuration.maxConnections = 4;
    configuration.chunkSize = 262144;
    configuration.maxHeaderBytes = 16384;
    configuration.contentType = "application/octet-stream";
    configuration.headerTimeout = 10.0;
    configuration.requestLogLimit = 10000;
    // Has to be read before the next statement, which moves the source into the server and leaves
    // the pointer null.
    const std::int64_t length = source->length();
    auto server = RangeServer::create(std::move(source), configuration);
    server->start(); // throws; the server is dropped
    m_server = std::move(server);
    // The report gets this fixed text, while the server's actual URL is handed to the player
    // below.
    m_report["servedURLPath"] = "/<token>/media";
    m_report["servedLength"] = length;
    m_player.load(QUrl(QString::fromStdString(m_server->url())));
}

// Starts the torrent session without blocking the caller: the request is copied, startStreamer
// runs on the lane, and its result is queued back to torrentStarted, which goes on with the
// serving.
void FeasibilityHarness::startTorrentBacked(const QString& torrentPath)
{
    // The configured file has two roles: its name picks the entry inside the torrent, and its full
    // path is the local copy to verify against.
    TorrentRequest request{torrentPath,
                           QFileInfo(m_configuration.file.toLocalFile()).fileName(),
                           m_configuration.file.toLocalFile(),
                           newWorkFolder(),
                           m_configuration.seedPort,
                           m_configuration.budget};
    if (!m_setupLane)
        m_setupLane = NativeWorker::create("harness", 1, NativeQoS::utility);
    m_setupRunning = true;
    // The job may outlast the harness, so the completion holds a guarded pointer, which turns null
    // on destruction, instead of `this`.
    QPointer<FeasibilityHarness> self(this);
    auto work = [request](NativeCancellation&) { return startStreamer(request); };
    auto completion = [self](NativeOutcome<std::shared_ptr<KNGateStreamer>> outcome) {
        std::shared_ptr<KNGateStreamer> streamer;
        std::optional<QString> failure;
        // The outcome holds either the streamer at index 0 or an exception at index 1. Rethrowing
        // is the way to get at the exception's text.
        if (auto* value = std::get_if<0>(&outcome)) {
            streamer = std::move(*value);
        } else {
            try {
                std::rethrow_exception(std::get<1>(outcome));
            } catch (const std::exception& error) {
                failure = QString::fromStdString(error.what());
            } catch (...) {
                failure = QStringLiteral("unknown error");
            }
        }
        auto deliver = Async::HandedOver([self, streamer, failure]() mutable {
            if (self)
                self->torrentStarted(std::move(streamer), failure);
            else if (streamer)
                streamer->shutdown();
        });
        // Guarded hop to the GUI thread; without a harness the streamer is
        // shut down where it stands, so no data is left behind.
        if (!self || !QMetaObject::invokeMethod(self.data(), deliver, Qt::QueuedConnection)) {
            if (streamer)
                streamer->shutdown();
        }
    };
    m_setupLane->submit<std::shared_ptr<KNGateStreamer>>(std::move(work), std::move(completion));
}

// Takes over the result of the lane job. A failure finishes the run, a streamer that arrives after
// the run is done is only kept for its shutdown, and otherwise serving begins. In each case an end
// that was waiting for the set-up is carried out last.
void FeasibilityHarness::torrentStarted(std::shared_ptr<KNGateStreamer> streamer, std::optional<QString> failure)
{
    m_setupRunning = false;
    if (failure) {
        finish(false, QStringLiteral("cannot start the torrent session: ") + *failure);
    } else if (m_phase == Phase::done) {
        m_streamer = std::move(streamer); // shut down by endRun, after its statistics
    } else {
        // Copied, not moved, because the byte source below shares the same streamer. Storing it
        // before startServing also means that a server that fails to start still leaves the
        // streamer where endRun can shut it down.
        m_streamer = streamer;
        try {
            startServing(std::make_shared<TorrentRangeSource>(std::make_shared<KNGateStreamReads>(streamer)));
            m_report["torrent"] = QFileInfo(*m_configuration.torrent).fileName().toStdString();
            m_report["budgetBytes"] = m_configuration.budget;
        } catch (const std::exception& error) {
            finish(false, QStringLiteral("cannot start range server: ") + QString::fromStdString(error.what()));
        }
    }
    // Comes after the branches above so that endRun finds m_streamer already stored. The flag is
    // cleared first, so the postponed end is carried out once.
    if (m_endWaitsForSetup) {
        m_endWaitsForSetup = false;
        endRun();
    }
}
