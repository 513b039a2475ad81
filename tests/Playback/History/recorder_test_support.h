// The recorder's test rig: a fake snapshot source, a history storage whose
// writes wait until the test opens its gate, and the real store over it in
// a scratch folder.
#pragma once

#include "Core/Async/ManualClock.h"
#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryCodec.h"
#include "Core/History/PlaybackHistoryStore.h"
#include "Core/History/history_fixtures.h"
#include "Core/Models/task_harness.h"
#include "Playback/History/PlaybackHistoryRecorder.h"
#include "Playback/History/PlaybackSnapshotSource.h"

#include <QObject>

#include <condition_variable>
#include <mutex>

namespace recordertest {

using namespace history_fixtures;
using namespace std::chrono_literals;

class FakeSnapshotSource final : public QObject, public PlaybackSnapshotSource {
    Q_OBJECT
public:
    // Assigning this directly changes what a caller reads without telling the observers; publish()
    // does both.
    PlaybackSnapshot current;

    PlaybackSnapshot currentSnapshot() const override { return current; }
    // The connection is bound to the context, so Qt drops it when the context is destroyed and
    // delivers on the context's thread. The observer moves into the lambda and lives as long as
    // the connection.
    QMetaObject::Connection subscribe(QObject* context, Observer observer) override
    {
        return connect(this, &FakeSnapshotSource::published, context,
                       [observer = std::move(observer)](const PlaybackSnapshot& s) { observer(s); });
    }
    void publish(const PlaybackSnapshot& snapshot)
    {
        // Set before the signal, so that an observer calling currentSnapshot() from its callback
        // reads the same snapshot it was handed.
        current = snapshot;
        emit published(snapshot);
    }

signals:
    void published(const PlaybackSnapshot& snapshot);
};

// Shared between the store's thread and the test.
struct WriteGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;      // guarded by mutex
    int waiting = 0;          // writes held at the gate; guarded by mutex
    std::vector<QByteArray> written; // documents written, in order; guarded by mutex

    // Holds writes that reach the gate from now on; one that has already passed it still finishes.
    void close()
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void open()
    {
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        // Wakes every held write, not just one. Without it they would sleep on although the flag
        // is clear.
        changed.notify_all();
    }
    int held()
    {
        std::lock_guard lock(mutex);
        return waiting;
    }
    std::vector<QByteArray> documents()
    {
        std::lock_guard lock(mutex);
        return written;
    }
};

// Only write() waits at the gate. Reads, backups, quarantine and the named copies go straight to
// the files even while it is closed.
class GatedStorage final : public HistoryStorage {
public:
    GatedStorage(const QString& directory, std::shared_ptr<WriteGate> gate)
        : m_files(directory), m_gate(std::move(gate))
    {
    }

    std::optional<QByteArray> read() override { return m_files.read(); }
    std::optional<QByteArray> readBackup() override { return m_files.readBackup(); }
    void write(const QByteArray& data) override
    {
        {
            std::unique_lock lock(m_gate->mutex);
            // When the gate is open the count goes up and down under one lock, so held() sees only
            // writes that are really waiting.
            ++m_gate->waiting;
            // Waiting releases the mutex, which lets the test call held() and open(). The
            // condition is checked again on waking, so a gate closed once more in the meantime
            // still holds the write.
            m_gate->changed.wait(lock, [this] { return !m_gate->closed; });
            --m_gate->waiting;
        }
        // Done without the lock, so a slow write does not block the test's calls. The document is
        // listed only after this returns, and a write that throws is not listed.
        m_files.write(data);
        std::lock_guard lock(m_gate->mutex);
        m_gate->written.push_back(data);
    }
    void quarantine() override { m_files.quarantine(); }
    void removeBackup() override { m_files.removeBackup(); }
    std::optional<QByteArray> readCopy(const QString& name) override { return m_files.readCopy(name); }
    std::optional<CopySignature> copySignature(const QString& name) override { return m_files.copySignature(name); }
    void writeCopy(const QByteArray& data, const QString& name) override { m_files.writeCopy(data, name); }
    void removeCopy(const QString& name) override { m_files.removeCopy(name); }
    std::vector<QString> listCopies() override { return m_files.listCopies(); }

private:
    FileHistoryStorage m_files;
    std::shared_ptr<WriteGate> m_gate;
};

// Positions of the files of one written document, by path.
inline std::map<QString, PlaybackRecord> recordsIn(const QByteArray& document)
{
    std::map<QString, PlaybackRecord> records;
    const HistoryDecodeResult decoded = HistoryCodec::decode(document);
    // A document that does not decode to a history gives an empty map.
    if (const auto* doc = std::get_if<HistoryDocument>(&decoded)) {
        for (const auto& torrentEntry : doc->torrents) {
            // All torrents share one map, and emplace keeps the first record if two of them have
            // the same path.
            for (const auto& [identity, record] : torrentEntry.files)
                records.emplace(identity.path(), record);
        }
    }
    return records;
}

// Ten minutes long, so by the tracker's 90 % rule positions below 540'000 do not complete.
inline PlaybackSnapshot playing(std::int64_t position, bool wantsPlay = true)
{
    PlaybackSnapshot s;
    s.state = wantsPlay ? SessionState::playing : SessionState::paused;
    s.position = position;
    s.duration = 600'000;
    s.wantsPlay = wantsPlay;
    s.hasRenderedFirstFrame = true;
    return s;
}

} // namespace recordertest
