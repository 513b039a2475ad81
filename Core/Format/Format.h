#pragma once

// Text formatters shared by every view: clock texts for media positions,
// their spoken form for accessibility, transfer rates and byte counts. Pure
// functions of their arguments and the locale (the default QLocale unless
// one is given); safe on any thread.

#include "Core/Session/SessionStatus.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace Format {

// Whole seconds of a media time in milliseconds: truncated toward zero and
// never negative (anything below one second, negative values included, is 0).
std::int64_t wholeSeconds(std::int64_t milliseconds) noexcept;

// "m:ss" below an hour, "h:mm:ss" from an hour on (0:59, 1:00:00,
// 100:00:00). Plain ASCII digits in every locale.
QString clock(std::int64_t milliseconds);

// The same position in words for speech, e.g. "1 hour, 2 minutes, 3 seconds"
// in English: hours, minutes and seconds with full unit names, zero units
// left out. Zero reads as "0 seconds".
QString spokenClock(std::int64_t milliseconds, const QLocale& locale = QLocale());

// A transfer rate such as "850 KB/s" or "2.4 MB/s" (decimal units). Without
// a unit the formatter picks one for the value; callers showing a changing
// rate pass the unit of their previous text (see nextSpeedUnit).
QString speed(std::int64_t bytesPerSecond, std::optional<SpeedUnit> unit = std::nullopt,
              const QLocale& locale = QLocale());

// How a byte count is written: `file` counts in powers of 1000 (sizes of
// files and downloads), `memory` in powers of 1024 (cache sizes); both say
// KB, MB, GB.
enum class ByteCountStyle : std::uint8_t { file, memory };

// What a byte count of zero reads: "Zero KB" (`words`) or "0 bytes" (`digits`).
enum class ZeroByteCount : std::uint8_t { words, digits };

// A byte count such as "1.5 GB", "12 KB" or "999 bytes": KB without a
// fraction, MB with up to one fraction digit, larger units with up to two;
// trailing fraction zeros are dropped.
QString byteCount(std::int64_t bytes, ByteCountStyle style, ZeroByteCount zero = ZeroByteCount::words,
                  const QLocale& locale = QLocale());

} // namespace Format
