// Reads for uploads, piece hashing, the start-up check, piece clearing and
// the file operations a store of chunk files answers without touching files.

#include <algorithm>
#include <cerrno>

#include <libtorrent/hasher.hpp>

#include "Storage/bounded_disk_io_impl.h"

namespace kestrin::disk_io_detail {


// The lease is taken inside the closure handed to afterWrites and is held until the worker has
// copied the bytes, so the piece's file cannot be freed while the job sits in the queue. Refused,
// failed and successful reads all end in postToNetwork, so the handler does not run on the worker.
void BoundedDiskIO::async_read(lt::storage_index_t storage, const lt::peer_request& request,
                               ReadHandler handler, lt::disk_job_flags_t) {
    hub->readJobs.fetch_add(1);
    auto entry = entryAt(storage);
    const int piece = static_cast<int>(request.piece);
    auto missing = [this](const ReadHandler& done, lt::file_index_t file) {
        postToNetwork([done, file] {
            done(lt::disk_buffer_holder(), systemError(ENOENT, file, lt::operation_t::file_read));
        });
    };
    if (!entry) {
        // No storage entry means there is no file to blame, hence index -1. A refused lease below
        // names the piece's own file instead.
        missing(handler, lt::file_index_t(-1));
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    afterWrites(entry.get(), piece, [this, entry, token, request, handler = std::move(handler), missing] {
        const int piece = static_cast<int>(request.piece);
        // Passing the range lets a piece that is still filling serve a peer, provided the blocks
        // under the range are already written.
        auto lease = entry->store->acquire(piece, LeaseKind::upload, request.start, request.length);
        if (!lease) {
            hub->readsOfMissingData.fetch_add(1);
            missing(handler, entry->fileOf(piece));
            return;
        }
        // A Lease can be moved but not copied. Behind a shared pointer the closure stays copyable,
        // and every copy refers to the one lease.
        auto held = std::make_shared<std::optional<PieceStore::Lease>>(std::move(lease));
        enqueue([this, entry, token, request, handler, held] {
            const int piece = static_cast<int>(request.piece);
            // The sum is formed in 64 bits, because start plus length could overflow an int before
            // it is compared with the piece size.
            const std::int64_t end = std::int64_t(request.start) + request.length;
            char* buffer = nullptr;
            StoreStatus status = StoreStatus::invalidArgument;
            // The range is checked before anything is allocated for it.
            if (request.start >= 0 && request.length >= 0 && end <= entry->store->pieceSize(piece)) {
                buffer = new char[static_cast<std::size_t>(request.length)];
                status = (*held)->read(request.start, request.length, buffer);
            }
            // Ends the lease before the answer is posted. If the piece is being discarded and this
            // was its last lease, the piece is freed right here, on the worker.
            held->reset();
            if (status != StoreStatus::ok) {
                // A failed range check leaves buffer null, which delete[] accepts. After a failed
                // read this is the only place that frees the allocation.
                delete[] buffer;
                postToNetwork([handler, file = entry->fileOf(piece)] {
                    handler(lt::disk_buffer_holder(), systemError(EIO, file, lt::operation_t::file_read));
                });
                return;
            }
            // From here the holder owns the buffer and gives it back through this object's
            // allocator interface, even if the posted closure is destroyed without running. The
            // shared pointer is needed because a holder can only be moved.
            postToNetwork([handler, holder = std::make_shared<lt::disk_buffer_holder>(
                                        static_cast<lt::buffer_allocator_interface&>(*this), buffer,
                                        request.length)]() mutable {
                handler(std::move(*holder), lt::storage_error());
            });
        });
    });
}

// Computes the v1 SHA-1 of the whole piece and the v2 SHA-256 of each block in one pass over the
// data. blockHashes is a view of the caller's memory that the worker writes into, so that memory
// must stay valid until the handler has been called.
void BoundedDiskIO::async_hash(lt::storage_index_t storage, lt::piece_index_t pieceIndex,
                               lt::span<lt::sha256_hash> blockHashes, lt::disk_job_flags_t flags,
                               HashHandler handler) {
    hub->hashJobs.fetch_add(1);
    auto shared = std::make_shared<HashHandler>(std::move(handler));
    auto entry = entryAt(storage);
    // Data that is not there is answered with zero digests and no error. The digest then fails to
    // match, and the torrent is not stopped by a disk error.
    auto missing = [this, shared, blockHashes, pieceIndex] {
        for (auto& digest : blockHashes) digest.clear();
        postToNetwork([shared, pieceIndex] { (*shared)(pieceIndex, lt::sha1_hash(), lt::storage_error()); });
    };
    if (!entry) {
        missing();
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    const int piece = static_cast<int>(pieceIndex);
    afterWrites(entry.get(), piece, [this, entry, token, piece, blockHashes, flags, shared, missing] {
        // Offset and length are 0 because only upload leases look at the range. A hash lease needs
        // the whole piece written or available, so a piece still filling is refused.
        auto lease = entry->store->acquire(piece, LeaseKind::hash, 0, 0);
        if (!lease) {
            hub->hashesOfMissingData.fetch_add(1);
            missing();
            return;
        }
        auto held = std::make_shared<std::optional<PieceStore::Lease>>(std::move(lease));
        enqueue([this, entry, token, piece, blockHashes, flags, shared, held] {
            const lt::piece_index_t index(piece);
            const bool v1 = bool(flags & lt::disk_interface::v1_hash);
            const std::int64_t len1 = v1 ? entry->files.piece_size(index) : 0;
            const std::int64_t len2 = blockHashes.empty() ? 0 : entry->files.piece_size2(index);
            // The v1 and v2 lengths can differ, so the loop covers the longer one and each hasher
            // is cut off at its own end. With 16384-byte blocks, len1 32768 and len2 20000, the
            // second block feeds 16384 bytes to SHA-1 but only 3616 to SHA-256.
            const std::int64_t len = std::max(len1, len2);
            // One block buffer serves the whole loop, so a job's memory does not grow with the
            // piece length.
            std::vector<char> block(blockBytes);
            lt::hasher sha1;
            lt::storage_error error;
            bool dropped = false;
            for (std::int64_t offset = 0; offset < len; offset += blockBytes) {
                const int n = static_cast<int>(std::min<std::int64_t>(blockBytes, len - offset));
                const StoreStatus status = (*held)->read(static_cast<std::int32_t>(offset), n, block.data());
                if (status == StoreStatus::noDescriptors) {
                    // Transient: a wrong digest makes libtorrent fetch the
                    // piece again, where an error would stop the torrent.
                    hub->hashesDroppedNoDescriptors.fetch_add(1);
                    dropped = true;
                    break;
                }
                if (status != StoreStatus::ok) {
                    error = systemError(EIO, entry->fileOf(piece), lt::operation_t::file_read);
                    break;
                }
                if (offset < len1) sha1.update(block.data(), static_cast<int>(std::min<std::int64_t>(n, len1 - offset)));
                const auto slot = static_cast<std::ptrdiff_t>(offset / blockBytes);
                // The slot test keeps a span shorter than the piece's block count from being
                // written past its end.
                if (offset < len2 && slot < blockHashes.size()) {
                    blockHashes[slot] =
                        lt::hasher256(block.data(), static_cast<int>(std::min<std::int64_t>(n, len2 - offset)))
                            .final();
                }
            }
            held->reset();
            // Blocks hashed before the descriptors ran out already have correct digests in the
            // span. They are cleared too, so that no part of the piece passes.
            if (dropped) {
                for (auto& digest : blockHashes) digest.clear();
            }
            // Without the v1 flag, or after a drop, the SHA-1 stays zero. After a read error it
            // covers just the blocks read so far and travels together with that error.
            const lt::sha1_hash digest = v1 && !dropped ? sha1.final() : lt::sha1_hash();
            postToNetwork([shared, index, digest, error] { (*shared)(index, digest, error); });
        });
    });
}

// Hashes a single v2 block starting at offset. A missing storage, a refused lease or an empty
// range gives a zero digest without an error, while a failed read gives EIO.
void BoundedDiskIO::async_hash2(lt::storage_index_t storage, lt::piece_index_t pieceIndex, int offset,
                                lt::disk_job_flags_t, Hash2Handler handler) {
    hub->hash2Jobs.fetch_add(1);
    auto shared = std::make_shared<Hash2Handler>(std::move(handler));
    auto entry = entryAt(storage);
    auto zero = [this, shared, pieceIndex] {
        postToNetwork([shared, pieceIndex] { (*shared)(pieceIndex, lt::sha256_hash(), lt::storage_error()); });
    };
    if (!entry) {
        zero();
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    const int piece = static_cast<int>(pieceIndex);
    afterWrites(entry.get(), piece, [this, entry, token, piece, offset, shared, zero] {
        // validPiece is tested first, so piece_size2 is not asked about an index out of range. A
        // bad piece or a negative offset yields 0 and takes the zero-digest path below.
        const std::int64_t len =
            entry->validPiece(piece) && offset >= 0 ? entry->files.piece_size2(lt::piece_index_t(piece)) - std::int64_t(offset) : 0;
        auto lease = entry->store->acquire(piece, LeaseKind::hash, 0, 0);
        // If the lease was granted but the length is not positive, returning destroys the lease
        // and so releases it.
        if (!lease || len <= 0) {
            hub->hashesOfMissingData.fetch_add(1);
            zero();
            return;
        }
        // The last block may be short: with a v2 size of 20000, offset 16384 and 16384-byte
        // blocks, len and n are both 3616.
        const int n = static_cast<int>(std::min<std::int64_t>(blockBytes, len));
        auto held = std::make_shared<std::optional<PieceStore::Lease>>(std::move(lease));
        enqueue([this, entry, token, piece, offset, n, shared, held] {
            std::vector<char> block(static_cast<std::size_t>(n));
            lt::sha256_hash digest;
            lt::storage_error error;
            const StoreStatus status = (*held)->read(offset, n, block.data());
            if (status == StoreStatus::ok) {
                digest = lt::hasher256(block.data(), n).final();
            } else if (status == StoreStatus::noDescriptors) {
                hub->hashesDroppedNoDescriptors.fetch_add(1);  // a zero digest fails; the block comes again
            } else {
                error = systemError(EIO, entry->fileOf(piece), lt::operation_t::file_read);
            }
            held->reset();
            postToNetwork([shared, piece, digest, error] { (*shared)(lt::piece_index_t(piece), digest, error); });
        });
    });
}

// Compares what the resume data claims with the piece states in memory and reads no file. An
// unknown storage is answered with no_error.
void BoundedDiskIO::async_check_files(lt::storage_index_t storage, const lt::add_torrent_params* params,
                                      lt::aux::vector<std::string, lt::file_index_t>,
                                      std::function<void(lt::status_t, const lt::storage_error&)> handler) {
    lt::status_t answer = lt::status_t::no_error;
    if (auto entry = entryAt(storage)) {
        const std::vector<PieceState> states = entry->store->states();
        const int count = static_cast<int>(states.size());
        if (params != nullptr) {
            // The bitfield may be shorter or longer than the store's piece list, so only the
            // indexes both have are compared. An empty bitfield claims nothing and passes.
            const int claimed = std::min(params->have_pieces.size(), count);
            for (int piece = 0; piece < claimed; ++piece) {
                if (params->have_pieces.get_bit(lt::piece_index_t(piece)) &&
                    states[static_cast<std::size_t>(piece)] != PieceState::available) {
                    answer = lt::status_t::need_full_check;
                    break;
                }
            }
        } else {
            // Without resume data, complete pieces in the store are unknown to the caller, so one
            // of them is enough to ask for a full check. Reserved and filling pieces do not count.
            for (const PieceState state : states) {
                if (state == PieceState::written || state == PieceState::available) {
                    answer = lt::status_t::need_full_check;
                    break;
                }
            }
        }
    }
    postToNetwork([handler = std::move(handler), answer] { handler(answer, lt::storage_error()); });
}

void BoundedDiskIO::async_clear_piece(lt::storage_index_t storage, lt::piece_index_t pieceIndex,
                                      std::function<void(lt::piece_index_t)> handler) {
    hub->clearPieceJobs.fetch_add(1);
    auto entry = entryAt(storage);
    if (!entry) {
        postToNetwork([handler = std::move(handler), pieceIndex] { handler(pieceIndex); });
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    const int piece = static_cast<int>(pieceIndex);
    afterWrites(entry.get(), piece, [this, entry, token, piece, handler = std::move(handler)] {
        const PieceState state = entry->store->state(piece);
        // Capturing the token keeps it alive until the discard has finished, which may be long
        // after this closure returns if other leases are still open.
        auto done = [this, token, piece, handler] {
            postToNetwork([handler, piece] { handler(lt::piece_index_t(piece)); });
        };
        // An available piece starts its discard here, and one already discarding just gains
        // another callback. In both cases the handler waits until the last lease is gone and the
        // piece is freed. Pieces in other states are left as they are and answered at once.
        if (state == PieceState::available || state == PieceState::discarding) {
            entry->store->discard(piece, std::move(done));
        } else {
            done();
        }
    });
}

void BoundedDiskIO::async_release_files(lt::storage_index_t storage, std::function<void()> handler) {
    if (auto entry = entryAt(storage)) {
        // An empty handler is still passed on, so the drain happens either way. In the branch
        // without an entry it is tested first, because calling an empty std::function throws.
        drainThen(entry, std::move(handler), false);
    } else if (handler) {
        postToNetwork(std::move(handler));
    }
}

void BoundedDiskIO::async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) {
    if (auto entry = entryAt(storage)) {
        drainThen(entry, std::move(handler), true);
    } else if (handler) {
        postToNetwork(std::move(handler));
    }
}

void BoundedDiskIO::async_move_storage(
    lt::storage_index_t, std::string path, lt::move_flags_t,
    std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) {
    // Moving is refused with ENOTSUP, and the requested path is handed back unchanged. Index -1
    // marks an error that belongs to no single file.
    postToNetwork([handler = std::move(handler), path = std::move(path)] {
        handler(lt::status_t::fatal_disk_error, path,
                systemError(ENOTSUP, lt::file_index_t(-1), lt::operation_t::unknown));
    });
}

void BoundedDiskIO::async_rename_file(
    lt::storage_index_t, lt::file_index_t file, std::string name,
    std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) {
    // The new name is confirmed as given, although no chunk file depends on it: chunk names are
    // made from the piece number.
    postToNetwork([handler = std::move(handler), file, name = std::move(name)] {
        handler(name, file, lt::storage_error());
    });
}

void BoundedDiskIO::async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                                       std::function<void(const lt::storage_error&)> handler) {
    postToNetwork([handler = std::move(handler)] { handler(lt::storage_error()); });
}

void BoundedDiskIO::async_set_file_priority(
    lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
    std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
        handler) {
    // The priorities are echoed back as accepted. The lambda is mutable so that the captured
    // vector can be moved into the handler rather than copied.
    postToNetwork([handler = std::move(handler), priorities = std::move(priorities)]() mutable {
        handler(lt::storage_error(), std::move(priorities));
    });
}

}  // namespace kestrin::disk_io_detail
