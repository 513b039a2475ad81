#pragma once

// Copies one row of 32-bit pixels (0xAARRGGBB) while laying black at some
// opacity over it: each colour channel is scaled by keep / 255 (0 to 255),
// the alpha byte is copied. For opaque pixels this is painting black at
// alpha 255 - keep over the copied row, in one pass over memory instead of a
// copy and a blend.

#include <cstdint>

void copyShadedRow(const std::uint32_t* source, std::uint32_t* target, int count, int keep);
