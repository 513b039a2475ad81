#pragma once

#include <cstdint>
#include <functional>

#include "Playback/Containers/ByteFieldReaders.h"
#include "Playback/Containers/InspectionError.h"

// Reads the bytes [offset, offset + length) of the inspected file. It may
// return fewer bytes than asked (the end of the file, a short answer); the
// container readers check lengths themselves. It may block; an inspection
// issues its reads one at a time, never in parallel.
using RangeReader = std::function<Outcome<Bytes>(std::int64_t offset, std::int64_t length)>;
