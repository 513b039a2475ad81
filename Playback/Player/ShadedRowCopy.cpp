/*
 * Copies a row of 32-bit pixels while darkening its colour channels. copyShadedRow() settles the
 * edge cases first (an empty row, a factor that changes nothing), then hands the row to a kernel
 * picked once for the processor. The vector kernels do the same integer arithmetic as the portable
 * one and leave it the pixels that do not fill a whole step, so the result does not depend on the
 * kernel picked.
 */
#include "Playback/Player/ShadedRowCopy.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// x * factor / 255, rounded as Qt's byte multiply rounds.
inline std::uint32_t scaleChannel(std::uint32_t x, std::uint32_t factor)
{
    // 200 at factor 128 gives t = 25728, then (25728 + 100) >> 8 = 100. Factor 255 returns x
    // unchanged.
    const std::uint32_t t = x * factor + 128;
    return (t + (t >> 8)) >> 8;
}

// The colour channels scaled, the alpha byte kept.
inline std::uint32_t scalePixel(std::uint32_t pixel, std::uint32_t keep)
{
    return (pixel & 0xff000000u) | (scaleChannel((pixel >> 16) & 0xff, keep) << 16)
        | (scaleChannel((pixel >> 8) & 0xff, keep) << 8) | scaleChannel(pixel & 0xff, keep);
}

void scaleRowPortable(const std::uint32_t* source, std::uint32_t* target, int count, int keep)
{
    for (int i = 0; i < count; ++i)
        target[i] = scalePixel(source[i], std::uint32_t(keep));
}

#if defined(__x86_64__)
// Eight pixels a step: bytes widened to 16-bit lanes, multiplied by the
// factor (255 for the alpha lanes, which so stay as they are), rounded and
// packed back.
__attribute__((target("avx2"))) void scaleRowAvx2(const std::uint32_t* source, std::uint32_t* target, int count,
                                                   int keep)
{
    // Four 16-bit lanes make one pixel in memory order: blue, green, red, alpha.
    const __m256i factor = _mm256_set1_epi64x(std::int64_t(keep) | std::int64_t(keep) << 16
                                              | std::int64_t(keep) << 32 | std::int64_t(255) << 48);
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        // The largest sum, 255 * 255 + 128 = 65153, still fits an unsigned 16-bit lane.
        __m256i low = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pixels, zero), factor), half);
        __m256i high = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pixels, zero), factor), half);
        low = _mm256_srli_epi16(_mm256_add_epi16(low, _mm256_srli_epi16(low, 8)), 8);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, _mm256_srli_epi16(high, 8)), 8);
        // Unpacking and packing both work within 128-bit halves, so the pixels come out in their
        // original order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_packus_epi16(low, high));
    }
    // With 19 pixels, two steps do 16 and this does the last 3.
    scaleRowPortable(source + i, target + i, count - i, keep);
}

void scaleRowSse2(const std::uint32_t* source, std::uint32_t* target, int count, int keep)
{
    const __m128i factor = _mm_set1_epi64x(std::int64_t(keep) | std::int64_t(keep) << 16 | std::int64_t(keep) << 32
                                           | std::int64_t(255) << 48);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i low = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), factor), half);
        __m128i high = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), factor), half);
        low = _mm_srli_epi16(_mm_add_epi16(low, _mm_srli_epi16(low, 8)), 8);
        high = _mm_srli_epi16(_mm_add_epi16(high, _mm_srli_epi16(high, 8)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(low, high));
    }
    scaleRowPortable(source + i, target + i, count - i, keep);
}
#endif

using ScaleRow = void (*)(const std::uint32_t*, std::uint32_t*, int, int);

// SSE2 belongs to every x86-64 processor, so only AVX2 has to be asked for.
ScaleRow pickScaleRow()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? scaleRowAvx2 : scaleRowSse2;
#else
    return scaleRowPortable;
#endif
}

} // namespace

void copyShadedRow(const std::uint32_t* source, std::uint32_t* target, int count, int keep)
{
    // A negative count would become a huge size in the memcpy below.
    if (count <= 0)
        return;
    if (keep >= 255) {
        std::memcpy(target, source, std::size_t(count) * sizeof(std::uint32_t));
        return;
    }
    // A negative keep is raised to 0 (black), so kernels see factors from 0 to 254.
    static const ScaleRow scaleRow = pickScaleRow();
    scaleRow(source, target, count, keep < 0 ? 0 : keep);
}
