#pragma once

// libtorrent disk back end over the bounded piece store. Every torrent's
// blocks go into the piece store of its save path (the session directory),
// created through the hub; writes that find no room in the budget wait
// parked until the store frees room; reads and hashes run only on pieces the
// store holds under a lease. Completion handlers are always posted to
// `ioContext`, never called on a worker.

#include <memory>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>

namespace kestrin {

class DiskHub;

// Builds the back end and starts its worker threads (the hub's
// `workerThreads` option). libtorrent calls every operation of the result on
// the thread that runs `ioContext`.
// REQUIRES: `ioContext` outlives the result; `hub` is not null.
std::unique_ptr<libtorrent::disk_interface> makeBoundedDiskIO(libtorrent::io_context& ioContext,
                                                               std::shared_ptr<DiskHub> hub);

}  // namespace kestrin
