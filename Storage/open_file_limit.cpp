/*
 * Reads the descriptor limits, lifts the soft one if it can, and reports the result.
 */
#include "Storage/open_file_limit.h"

#include <sys/resource.h>

namespace kestrin {

std::int64_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A refused setrlimit leaves limit unchanged, so the old soft value is returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace kestrin
