#pragma once

// SubtitleValidator: whether fetched bytes plausibly are a subtitle file of
// the expected format. Text is read as UTF-16 after a byte-order mark, else
// strict UTF-8, else Latin-1. Pure; any bytes give an answer.

#include "Core/SubtitleFile.h"

#include <QByteArray>

namespace SubtitleValidator {

// srt: contains "-->"; ass/ssa: "[Script Info]", "[Events]" or "Dialogue:";
// vtt: begins with "WEBVTT" once white space and U+FEFF are trimmed.
// Empty data and UTF-16 that does not decode are not plausible.
bool isPlausible(const QByteArray& data, SubtitleFile::Format format);

} // namespace SubtitleValidator
