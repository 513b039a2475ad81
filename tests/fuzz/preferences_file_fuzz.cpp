// A preferences file's bytes, parsed as the store parses them: no input may
// crash it, and every entry it decodes must encode back to the same value.

#include "Core/Platform/PreferenceCodec.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const nlohmann::json domain = nlohmann::json::parse(data, data + size, nullptr, false);
    if (domain.is_discarded() || !domain.is_object())
        return 0;
    for (const auto& [key, entry] : domain.items()) {
        const std::optional<PreferenceValue> value = PreferenceCodec::decode(entry);
        if (!value)
            continue;
        if (!PreferenceCodec::isEncodable(*value))
            std::abort();
        const std::optional<PreferenceValue> again = PreferenceCodec::decode(PreferenceCodec::encode(*value));
        if (!again || !(*again == *value))
            std::abort();
        // The stored text must parse back as well.
        const std::string text = PreferenceCodec::encode(*value).dump();
        if (nlohmann::json::parse(text, nullptr, false).is_discarded())
            std::abort();
    }
    return 0;
}
