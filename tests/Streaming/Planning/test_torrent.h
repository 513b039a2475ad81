#pragma once

#include <memory>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

namespace kestrin::testing {

// A v1 torrent of one file of `pieces` pieces of 16 KiB with made-up hashes
// (nothing is ever verified against them).
inline std::shared_ptr<libtorrent::torrent_info> makeTorrent(bool isPrivate, int pieces = 4) {
    namespace lt = libtorrent;
    constexpr int kPieceLength = 16384;
    lt::file_storage fs;
    fs.add_file("planning/video.mp4", static_cast<std::int64_t>(pieces) * kPieceLength);
    lt::create_torrent ct(fs, kPieceLength, lt::create_torrent::v1_only);
    for (int i = 0; i < pieces; ++i) {
        lt::sha1_hash h;
        h[0] = static_cast<char>(i + 1);
        ct.set_hash(lt::piece_index_t(i), h);
    }
    ct.set_priv(isPrivate);
    std::vector<char> data;
    lt::bencode(std::back_inserter(data), ct.generate());
    return std::make_shared<lt::torrent_info>(data, lt::from_span);
}

}  // namespace kestrin::testing
