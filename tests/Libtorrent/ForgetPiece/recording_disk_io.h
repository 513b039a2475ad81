// A disk back end for tests that forwards every job to libtorrent's posix
// disk I/O and records what the torrent asked of it: the pieces it was told
// to clear, and (while reads are held) the block reads it issued, which it
// keeps back until released so that peers' requests stay queued.
#pragma once

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session_params.hpp>

#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin::test {

namespace lt = libtorrent;

// Shared between the test thread and the session's network thread.
class DiskProbe {
public:
    // Returns a copy taken under the lock, so a test can compare it while the network thread goes
    // on appending. Entries keep call order and duplicates: a piece cleared twice is listed twice.
    std::vector<lt::piece_index_t> clearedPieces() const
    {
        std::lock_guard lock(m_mutex);
        return m_cleared;
    }

    // While set, block reads are held back instead of being issued.
    void holdReads(bool hold)
    {
        std::lock_guard lock(m_mutex);
        // Turning the hold off here affects only later reads. Those already in m_held stay there
        // until releaseReads().
        m_hold = hold;
    }

    // Falls to 0 as soon as releaseReads() takes the list, before those reads are issued; use
    // pendingReleases() to wait for that.
    int heldReads() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_held.size());
    }

    // Stops holding and issues the held reads on the network thread.
    // Returns at once; pendingReleases() drops to 0 once they are issued.
    void releaseReads()
    {
        std::vector<std::function<void()>> held;
        lt::io_context* ios = nullptr;
        {
            // Ending the hold, taking the list and raising the count form one locked step. No read
            // can be added to a list that has already been taken, and pendingReleases() cannot
            // show 0 while taken reads still wait to be posted.
            std::lock_guard lock(m_mutex);
            m_hold = false;
            held.swap(m_held);
            ios = m_ios;
            // Added to, not assigned, because jobs from an earlier release may still be waiting.
            // With 3 held reads and nothing pending, the count goes to 3 and then down by one as
            // each job runs.
            m_pending += static_cast<int>(held.size());
        }
        // With nothing held the loop does not run, so ios may still be null. A held read implies a
        // back end, and recordingDiskIO() calls attach() before it builds one.
        for (auto& job : held) {
            // The posted job keeps a plain pointer to this probe, so the probe must stay alive
            // until pendingReleases() is back to 0. The io_context must also still be running, or
            // the count never drops.
            boost::asio::post(*ios, [this, job = std::move(job)] {
                // Run before the lock is taken, because the mutex is not recursive and the read
                // calls into other code. The count drops afterwards, so 0 means the reads were
                // issued, not that their handlers have run.
                job();
                std::lock_guard lock(m_mutex);
                --m_pending;
            });
        }
    }

    int pendingReleases() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

    // Called by the back end, on the network thread.
    void noteCleared(lt::piece_index_t piece)
    {
        std::lock_guard lock(m_mutex);
        m_cleared.push_back(piece);
    }
    // On true the read has been moved into the probe and the caller must not run it; on false it
    // is untouched and the caller must issue it. Checking the flag and storing the read under one
    // lock keeps a concurrent releaseReads() from leaving the read stranded.
    bool maybeHold(std::function<void()>& read)
    {
        std::lock_guard lock(m_mutex);
        if (!m_hold) return false;
        m_held.push_back(std::move(read));
        return true;
    }
    // Use one probe per session: a second call replaces the pointer, and held reads from the first
    // session would then be posted to the other one's thread.
    void attach(lt::io_context& ios)
    {
        std::lock_guard lock(m_mutex);
        m_ios = &ios;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<lt::piece_index_t> m_cleared;      // guarded by m_mutex
    bool m_hold = false;                           // guarded by m_mutex
    std::vector<std::function<void()>> m_held;     // guarded by m_mutex
    int m_pending = 0;                             // guarded by m_mutex
    // Not owned; it belongs to the session, so held reads must be released while that session
    // exists.
    lt::io_context* m_ios = nullptr;               // guarded by m_mutex
};

// Wraps another back end and passes calls straight through, except that reads may be held and
// piece clears are noted in the probe.
class RecordingDiskIO final : public lt::disk_interface {
public:
    RecordingDiskIO(std::unique_ptr<lt::disk_interface> inner, std::shared_ptr<DiskProbe> probe)
        : m_inner(std::move(inner)), m_probe(std::move(probe))
    {
    }

    lt::storage_holder new_torrent(lt::storage_params const& p, std::shared_ptr<void> const& torrent) override
    {
        // The holder removes the torrent from the inner back end directly.
        return m_inner->new_torrent(p, torrent);
    }
    void remove_torrent(lt::storage_index_t s) override { m_inner->remove_torrent(s); }

    void async_read(lt::storage_index_t storage, lt::peer_request const& r,
                    std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                    lt::disk_job_flags_t flags) override
    {
        // The request is copied because the closure may run long after this call returns. The
        // handler is moved out when it runs, so a closure may run only once. It also captures
        // this, so the back end must outlive held reads.
        std::function<void()> read = [this, storage, r, handler = std::move(handler), flags]() mutable {
            m_inner->async_read(storage, r, std::move(handler), flags);
            // A released read runs outside the caller's own batch of jobs, so it cannot rely on a
            // later submit_jobs() from there.
            m_inner->submit_jobs();
        };
        if (m_probe->maybeHold(read)) return;
        read();
    }
    bool async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                     std::shared_ptr<lt::disk_observer> o, std::function<void(lt::storage_error const&)> handler,
                     lt::disk_job_flags_t flags) override
    {
        // The result must reach the caller: true means the write queue is full and the caller
        // should wait until the observer o is notified.
        return m_inner->async_write(storage, r, buf, std::move(o), std::move(handler), flags);
    }
    void async_hash(lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                    lt::disk_job_flags_t flags,
                    std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)> handler)
        override
    {
        m_inner->async_hash(storage, piece, v2, flags, std::move(handler));
    }
    void async_hash2(lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
                     std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> handler)
        override
    {
        m_inner->async_hash2(storage, piece, offset, flags, std::move(handler));
    }
    void async_move_storage(lt::storage_index_t storage, std::string p, lt::move_flags_t flags,
                            std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler)
        override
    {
        m_inner->async_move_storage(storage, std::move(p), flags, std::move(handler));
    }
    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override
    {
        m_inner->async_release_files(storage, std::move(handler));
    }
    void async_check_files(lt::storage_index_t storage, lt::add_torrent_params const* resume_data,
                           lt::aux::vector<std::string, lt::file_index_t> links,
                           std::function<void(lt::status_t, lt::storage_error const&)> handler) override
    {
        m_inner->async_check_files(storage, resume_data, std::move(links), std::move(handler));
    }
    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override
    {
        m_inner->async_stop_torrent(storage, std::move(handler));
    }
    void async_rename_file(lt::storage_index_t storage, lt::file_index_t index, std::string name,
                           std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler)
        override
    {
        m_inner->async_rename_file(storage, index, std::move(name), std::move(handler));
    }
    void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                            std::function<void(lt::storage_error const&)> handler) override
    {
        m_inner->async_delete_files(storage, options, std::move(handler));
    }
    void async_set_file_priority(
        lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
        std::function<void(lt::storage_error const&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
            handler) override
    {
        m_inner->async_set_file_priority(storage, std::move(prio), std::move(handler));
    }
    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                           std::function<void(lt::piece_index_t)> handler) override
    {
        // Noted when the job is requested, before it is forwarded, so an entry does not show that
        // the inner back end has finished clearing the piece.
        m_probe->noteCleared(index);
        m_inner->async_clear_piece(storage, index, std::move(handler));
    }
    void update_stats_counters(lt::counters& c) const override { m_inner->update_stats_counters(c); }
    std::vector<lt::open_file_state> get_status(lt::storage_index_t s) const override
    {
        return m_inner->get_status(s);
    }
    void abort(bool wait) override { m_inner->abort(wait); }
    // Reads held by the probe are not submitted here, as the inner back end has not seen them yet.
    void submit_jobs() override { m_inner->submit_jobs(); }
    void settings_updated() override { m_inner->settings_updated(); }

private:
    std::unique_ptr<lt::disk_interface> m_inner;
    std::shared_ptr<DiskProbe> m_probe;
};

// A disk_io_constructor for session_params that wraps the posix back end.
inline lt::disk_io_constructor_type recordingDiskIO(std::shared_ptr<DiskProbe> probe)
{
    return [probe](lt::io_context& ios, lt::settings_interface const& settings, lt::counters& counters) {
        // Attached before the back end exists, so the probe has its io_context before any read can
        // be held.
        probe->attach(ios);
        return std::unique_ptr<lt::disk_interface>(
            new RecordingDiskIO(lt::posix_disk_io_constructor(ios, settings, counters), probe));
    };
}

}  // namespace kestrin::test
