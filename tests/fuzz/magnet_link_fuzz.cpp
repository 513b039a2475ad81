// Magnet link validation over arbitrary text: never crashes, and every
// accepted link keeps the invariants its users rely on.
#include "Core/TorrentInput.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto link = MagnetLink::parse(text);
    if (!link) return 0;
    const qsizetype hashLength = link->infoHash.size();
    if (hashLength != 32 && hashLength != 40 && hashLength != 64) std::abort();
    if (link->infoHash != link->infoHash.toLower()) std::abort();
    if (link->uri.toUtf8().size() > MagnetLink::maxBytes + 2 * link->uri.count(QStringLiteral("%20"))) std::abort();
    if (link->uri.contains(u' ') || link->uri != link->uri.trimmed()) std::abort();
    if (link->displayName && link->displayName->isEmpty()) std::abort();
    // Accepting is stable: the accepted uri is accepted again with the same fields.
    const auto again = MagnetLink::parse(link->uri);
    if (!again || again->infoHash != link->infoHash || again->displayName != link->displayName) std::abort();
    (void)TorrentInput::fromUrl(QUrl(text));
    return 0;
}
