// Failures raised inside the façade's exception mapping, from outside.
#include "Bridge/KNTorrentBridge.h"

#include <gtest/gtest.h>

#include <libtorrent/error_code.hpp>

#include <optional>
#include <string>

namespace {

// Asks translateSimulatedFailure for one kind of failure after another and compares the whole
// KNError that comes back: domain, code, text and the native details. Only the libtorrent failure,
// kind 3, carries a native category and code. Kinds outside 0 to 5 raise nothing and still have to
// give an internal error.
TEST(SimulatedFailure, EachKindMapsToItsError)
{
    // Asked of libtorrent itself, for the same number that row 3 expects as native code, so the
    // test does not depend on the library's wording.
    const std::string libtorrentMessage = libtorrent::error_code(109, libtorrent::libtorrent_category()).message();
    struct Case {
        std::int64_t kind;
        std::int64_t code;
        std::string description;
        std::optional<std::string> category;
        std::optional<std::int64_t> nativeCode;
    };
    const Case cases[] = {
        {0, KNTorrentErrorInternal, "simulated std exception", {}, {}},
        {1, KNTorrentErrorOutOfMemory, "Out of memory", {}, {}},
        {2, KNTorrentErrorInvalidArgument, "simulated invalid argument", {}, {}},
        {3, KNTorrentErrorNative, libtorrentMessage, std::string(libtorrent::libtorrent_category().name()), 109},
        {4, KNTorrentErrorInternal, "Unknown native exception", {}, {}},
        {5, KNTorrentErrorInternal,
         "Platform exception KNSimulated: simulated exception of the platform's object runtime", {}, {}},
        {6, KNTorrentErrorInternal, "No failure was raised", {}, {}},
        {-1, KNTorrentErrorInternal, "No failure was raised", {}, {}},
        {INT64_MIN, KNTorrentErrorInternal, "No failure was raised", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const KNError error = KNTorrentBridge::translateSimulatedFailure(c.kind);
        EXPECT_EQ(error.domain, KNTorrentErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description, c.description);
        const std::string* category = error.text(KNTorrentNativeCategoryKey);
        EXPECT_EQ(category ? std::optional<std::string>(*category) : std::nullopt, c.category);
        EXPECT_EQ(error.number(KNTorrentNativeCodeKey), c.nativeCode);
        // Rows without a category must have no extra entries at all, not merely lack the two
        // native keys.
        if (!c.category) {
            EXPECT_TRUE(error.userInfo.empty());
        }
    }
}

} // namespace
