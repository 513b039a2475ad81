// The "--resume-last" reader over arbitrary text: never crashes, and every
// key it accepts is written back to the same value's key.
#include "Core/History/ResumeLastArgument.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto key = ResumeLastArgument::read(text);
    if (!key) return 0;
    if (!TorrentIdentity::isValidKey(key->torrent.canonical())) std::abort();
    if (key->file.length() < 0) std::abort();
    const auto again = ResumeLastArgument::read(ResumeLastArgument::value(*key));
    if (!again || !(*again == *key)) std::abort();
    return 0;
}
