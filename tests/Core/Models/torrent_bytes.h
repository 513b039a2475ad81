// Builds `.torrent` bytes in the test with libtorrent's creator. Piece hashes
// are made up: the tests only parse the metadata, nothing is verified.
#pragma once

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_torrents {

struct FileShape {
    std::string path;  // "name/dir/file" for multi-file torrents, "file" for a single file
    std::int64_t size = 0;
    // Sets libtorrent's padding flag. The caller picks the size, for example 15384 bytes after a
    // file of 1000 to fill a piece of 16384.
    bool pad = false;
};

enum class Version { v1, v2, hybrid };

// Lays the files out in the given order, fills in invented hashes of the kinds the version needs,
// and returns the bencoded result. A hybrid torrent takes both hash branches below.
inline std::vector<std::uint8_t> makeTorrent(const std::vector<FileShape>& files, Version version = Version::v1,
                                             int pieceSize = 16384, bool isPrivate = false) {
    namespace lt = libtorrent;
    lt::file_storage storage;
    for (const FileShape& file : files) {
        storage.add_file(file.path, file.size, file.pad ? lt::file_storage::flag_pad_file : lt::file_flags_t{});
    }
    lt::create_flags_t flags{};
    if (version == Version::v1) flags = lt::create_torrent::v1_only;
    if (version == Version::v2) flags = lt::create_torrent::v2_only;
    lt::create_torrent creator(storage, pieceSize, flags);
    creator.set_priv(isPrivate);
    if (version != Version::v2) {
        for (lt::piece_index_t piece : creator.piece_range()) {
            // Hashing the piece's own index gives different pieces different hashes without any
            // file content.
            creator.set_hash(piece, lt::hasher(reinterpret_cast<const char*>(&piece), sizeof piece).final());
        }
    }
    if (version != Version::v1) {
        // The layout is read back from the creator because it may hold padding files that the
        // caller did not pass.
        const lt::file_storage& layout = creator.files();
        for (lt::file_index_t file : layout.file_range()) {
            // Padding and empty files carry no v2 hashes, so they are skipped.
            if (layout.pad_file_at(file) || layout.file_size(file) == 0) continue;
            const int pieces = layout.file_num_pieces(file);
            for (int piece = 0; piece < pieces; ++piece) {
                // In v2 the piece number is relative to the file and starts again at 0 for each
                // one.
                creator.set_hash2(file, lt::piece_index_t::diff_type(piece),
                                  lt::hasher256(reinterpret_cast<const char*>(&piece), sizeof piece).final());
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    return bytes;
}

// This QByteArray constructor copies the data, so the result stays valid after the vector is gone.
inline QByteArray asByteArray(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace testing_torrents
