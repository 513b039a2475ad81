// KNTorrentBridge::translateSimulatedFailure: exercises the exception mapping
// of the mapped façade operations from the outside (tests and harnesses).
#include "Bridge/KNTorrentBridge.h"

#include <libtorrent/error_code.hpp>

#include <boost/system/system_error.hpp>

#include <new>
#include <stdexcept>

namespace {

// Each path throws, as the noreturn promise demands; a kind without a case leaves the switch and
// reaches the logic_error.
[[noreturn]] void raise(std::int64_t kind)
{
    switch (kind) {
    case 0: throw std::runtime_error("simulated std exception");
    case 1: throw std::bad_alloc();
    case 2: throw std::invalid_argument("simulated invalid argument");
    case 3: throw boost::system::system_error(libtorrent::error_code(109, libtorrent::libtorrent_category()));
    case 4: throw 42;
    case 5: throw KNPlatformException("KNSimulated", "simulated exception of the platform's object runtime");
    default: break;
    }
    throw std::logic_error("no simulated failure of this kind");
}

} // namespace

KNError KNTorrentBridge::translateSimulatedFailure(std::int64_t kind)
{
    // Out-of-range kinds take the null-exception path, which yields the "No failure was raised"
    // error instead of an exception's mapping.
    if (kind < 0 || kind > 5)
        return KNErrorFromException(nullptr, KNTorrentErrorInternal);
    KNError error;
    // The lambda returns void, so the mapping has no result to give back and the outcome is seen
    // only in the error, which is filled because raise cannot return.
    KNWithExceptionMapping(KNTorrentErrorInternal, &error, [kind] { raise(kind); });
    return error;
}
