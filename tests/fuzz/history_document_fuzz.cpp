// The history document reader over arbitrary bytes: never crashes, and
// every document it accepts keeps the bounds its users rely on and survives
// a round trip through the writer.
#include "Core/History/HistoryCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const HistoryDecodeResult result = HistoryCodec::decode(bytes);
    const auto* document = std::get_if<HistoryDocument>(&result);
    if (!document) return 0;
    if (document->discarded < 0) std::abort();
    for (const auto& entry : document->torrents) {
        if (entry.files.empty()) std::abort();
        if (!TorrentIdentity::validated(entry.identity.canonical(), entry.identity.aliases())) std::abort();
        for (const auto& [file, record] : entry.files) {
            if (!(record.file == file)) std::abort();
            if (record.positionMs < 0 || record.positionMs > HistoryLimits::maxMediaMs) std::abort();
            if (record.durationMs && (*record.durationMs < 1 || record.positionMs > *record.durationMs)) std::abort();
            if (record.isCompleted && (!record.hasPlayed || record.positionMs != 0)) std::abort();
            if (FileIdentity::normalizedOrNone(file.path()) != file.path()) std::abort();
        }
        if (entry.magnetURI && entry.magnetURI->toUtf8().size() > HistoryLimits::maxMagnetBytes) std::abort();
    }
    // Torrents that share no key survive a round trip unchanged.
    const auto written = HistoryCodec::encode(*document);
    if (!written) std::abort();
    const HistoryDecodeResult again = HistoryCodec::decode(*written);
    const auto* back = std::get_if<HistoryDocument>(&again);
    if (!back || back->discarded != 0 || back->torrents.size() != document->torrents.size()) std::abort();
    if (*HistoryCodec::encode(*back) != *written) std::abort();
    return 0;
}
