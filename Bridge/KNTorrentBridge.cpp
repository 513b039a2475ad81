/*
 * Turns `.torrent` bytes into an immutable metadata object and answers piece questions from it.
 * parseTorrentData first checks that the thread may block, has KNParseInfo parse and validate,
 * then copies the name, hashes, geometry and file table out of libtorrent's record and keeps that
 * record beside them. Later queries use the held record for piece hashes and sizes; an object
 * built from fields alone works sizes out by arithmetic and has no piece hashes.
 */
#include "Bridge/KNTorrentBridge.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/version.hpp>

#include <sstream>

namespace lt = libtorrent;

namespace {

template <class Hash>
std::optional<std::string> hexUnlessZero(const Hash& hash) {
    // libtorrent leaves the hash of a version the torrent lacks at zero; a hybrid torrent yields
    // both texts.
    if (hash.is_all_zeros()) return std::nullopt;
    std::ostringstream text;
    text << hash;  // libtorrent writes lower-case hexadecimal
    return text.str();
}

}  // namespace

std::shared_ptr<lt::torrent_info> KNParseInfo(std::span<const std::uint8_t> bytes, KNError* error) {
    lt::error_code ec;
    const lt::span<const char> buffer(reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<std::ptrdiff_t>(bytes.size()));
    // This overload reports parse failures through ec instead of throwing, so they and the check
    // below share one error exit.
    auto info = std::make_shared<lt::torrent_info>(buffer, ec, lt::from_span);
    // libtorrent can accept an info dictionary whose file list it skipped
    // entirely, leaving a torrent with no files and no piece geometry; that
    // is no torrent to play and would divide by a zero piece length later.
    if (!ec && (!info->is_valid() || info->num_files() <= 0 || info->num_pieces() <= 0))
        ec = lt::errors::no_files_in_torrent;
    if (ec) {
        KNStoreError(error, KNMakeErrorFromNative(KNTorrentErrorInvalidMetadata, ec));
        return nullptr;
    }
    return info;
}

KNTorrentMetadata::KNTorrentMetadata(Fields fields, std::shared_ptr<const lt::torrent_info> info)
    : m_fields(std::move(fields)), m_info(std::move(info)) {}

std::int32_t KNTorrentMetadata::sizeOfPiece(std::int64_t piece) const {
    if (piece < 0 || piece >= m_fields.pieceCount) return -1;
    if (m_info) return m_info->piece_size(lt::piece_index_t(static_cast<int>(piece)));
    if (piece + 1 < m_fields.pieceCount) return m_fields.pieceLength;
    // With 2500 bytes in pieces of 1000, piece 2 gets 2500 - 2000 = 500. The product is taken in
    // 64 bits because it can exceed 2 GiB.
    const std::int64_t last = m_fields.totalSize - static_cast<std::int64_t>(m_fields.pieceLength) * piece;
    return static_cast<std::int32_t>(last);
}

std::optional<std::vector<std::uint8_t>> KNTorrentMetadata::pieceHashV1(std::int64_t piece) const {
    // A torrent without a version 1 hash has no SHA-1 piece list to read, and libtorrent expects
    // an index in range, so both are checked first.
    if (!m_info || !m_fields.infoHashV1 || piece < 0 || piece >= m_fields.pieceCount) return std::nullopt;
    const lt::sha1_hash hash = m_info->hash_for_piece(lt::piece_index_t(static_cast<int>(piece)));
    return std::vector<std::uint8_t>(hash.begin(), hash.end());
}

std::string KNTorrentBridge::libtorrentVersion() {
    return lt::version();
}

std::shared_ptr<KNTorrentMetadata> KNTorrentBridge::parseTorrentData(std::span<const std::uint8_t> bytes,
                                                                     KNError* error) {
    if (!KNRequireBlockingContext(error)) return nullptr;
    return KNWithExceptionMapping(KNTorrentErrorInternal, error, [&]() -> std::shared_ptr<KNTorrentMetadata> {
        std::shared_ptr<const lt::torrent_info> info = KNParseInfo(bytes, error);
        // KNParseInfo has already stored the error.
        if (!info) return nullptr;

        const lt::file_storage& storage = info->files();
        KNTorrentMetadata::Fields fields;
        fields.files.reserve(static_cast<std::size_t>(storage.num_files()));
        // Padding entries are kept so that each entry's place in the table equals its index.
        for (const lt::file_index_t file : storage.file_range()) {
            KNTorrentFile entry;
            entry.index = static_cast<int>(file);
            entry.path = KNString(storage.file_path(file, ""));
            entry.length = storage.file_size(file);
            entry.offset = storage.file_offset(file);
            entry.isPadding = storage.pad_file_at(file);
            fields.files.push_back(std::move(entry));
        }
        fields.name = KNString(info->name());
        fields.infoHashV1 = hexUnlessZero(info->info_hashes().v1);
        fields.infoHashV2 = hexUnlessZero(info->info_hashes().v2);
        fields.pieceLength = storage.piece_length();
        fields.pieceCount = storage.num_pieces();
        fields.totalSize = storage.total_size();
        fields.isPrivate = info->priv();
        return std::make_shared<KNTorrentMetadata>(std::move(fields), std::move(info));
    });
}
