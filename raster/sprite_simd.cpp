// putsprite_add's rows sixteen or thirty-two bytes at a time.  A sprite
// pixel of black adds 0 to each byte, which is what skipping it does, so a
// row is one run of bytes: each gains its sprite byte divided by the
// divisor, limited to 255.
//
// The division: for s in 0..255 and 2 <= d <= 255, with m = ceil(65536 / d),
// floor(s * m / 65536) = floor(s / d).  s * m / 65536 exceeds s / d by less
// than 256 / 65536 <= 1 / d, and the fraction of s / d is at most
// (d - 1) / d, so the floor does not move.
#include "raster/raster_local.h"
#include <cstring>

// ---- module state ----
int32_t raster_path;            // 0: the fastest rows, 1: plain, 2: SSE2 at most

// ---- internal helpers ----

#if defined(__x86_64__)
#include <immintrin.h>

// m for the division above by divisor, from a table made by the compiler:
// a row is drawn in a call of its own, and a division per call costs as
// much as a short row.  Divisor 1 needs none (its m would not fit).
struct Magics {
    uint16_t m[256];
    constexpr Magics() : m()
    {
        for (int32_t d = 2; d < 256; d++)
            m[d] = (uint16_t)((65536 + d - 1) / d);
    }
};
static constexpr Magics magics;

static inline uint16_t magic(int32_t divisor)
{
    return magics.m[divisor & 0xFF];
}

// The tail of a row shorter than one vector, divided as the vectors divide
// (a division instruction per byte would cost more than the row's vectors).
__attribute__((always_inline)) static inline void add_bytes_plain(uint8_t* dst, const uint8_t* src, int64_t n, int32_t divisor)
{
    uint32_t m = magic(divisor);
    for (int64_t i = 0; i < n; i++) {
        uint32_t share = divisor == 1 ? src[i] : (uint32_t)src[i] * m >> 16;
        uint32_t v = dst[i] + share;
        dst[i] = (uint8_t)(v > 255 ? 255 : v);
    }
}

// Sixteen bytes at a time, then the tail.  Inlined into the AVX2 rows too,
// so that their last bytes are done in their own encoding, with no call.
__attribute__((always_inline)) static inline void add_bytes_16(uint8_t* dst, const uint8_t* src, int64_t n,
                                                                 int32_t divisor)
{
    const __m128i m = _mm_set1_epi16((int16_t)magic(divisor)), zero = _mm_setzero_si128();
    int64_t i = 0;
    if (divisor == 1)
        for (; i + 16 <= n; i += 16) {
            __m128i s = _mm_loadu_si128((const __m128i*)(src + i));
            __m128i d = _mm_loadu_si128((const __m128i*)(dst + i));
            _mm_storeu_si128((__m128i*)(dst + i), _mm_adds_epu8(d, s));
        }
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128((const __m128i*)(src + i));
        __m128i lo = _mm_mulhi_epu16(_mm_unpacklo_epi8(s, zero), m);
        __m128i hi = _mm_mulhi_epu16(_mm_unpackhi_epi8(s, zero), m);
        __m128i d = _mm_loadu_si128((const __m128i*)(dst + i));
        _mm_storeu_si128((__m128i*)(dst + i), _mm_adds_epu8(d, _mm_packus_epi16(lo, hi)));
    }
    add_bytes_plain(dst + i, src + i, n - i, divisor);
}

static void add_bytes_sse2(uint8_t* dst, const uint8_t* src, int64_t n, int32_t divisor)
{
    add_bytes_16(dst, src, n, divisor);
}

__attribute__((target("avx2"))) static void add_bytes_avx2(uint8_t* dst, const uint8_t* src, int64_t n,
                                                           int32_t divisor)
{
    const __m256i m = _mm256_set1_epi16((int16_t)magic(divisor)), zero = _mm256_setzero_si256();
    int64_t i = 0;
    if (divisor == 1)
        for (; i + 32 <= n; i += 32) {
            __m256i s = _mm256_loadu_si256((const __m256i*)(src + i));
            __m256i d = _mm256_loadu_si256((const __m256i*)(dst + i));
            _mm256_storeu_si256((__m256i*)(dst + i), _mm256_adds_epu8(d, s));
        }
    for (; i + 32 <= n; i += 32) {
        // unpack and pack work within each 128-bit half, so their two
        // reorderings cancel.
        __m256i s = _mm256_loadu_si256((const __m256i*)(src + i));
        __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(s, zero), m);
        __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(s, zero), m);
        __m256i d = _mm256_loadu_si256((const __m256i*)(dst + i));
        _mm256_storeu_si256((__m256i*)(dst + i), _mm256_adds_epu8(d, _mm256_packus_epi16(lo, hi)));
    }
    add_bytes_16(dst + i, src + i, n - i, divisor);
}
#endif

// ---- room routines ----

int32_t add_bytes_simd(uint8_t* dst, const uint8_t* src, int64_t n, int32_t divisor)
{
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    if (raster_path == 1)
        return 0;
    if (avx2 && raster_path == 0)
        add_bytes_avx2(dst, src, n, divisor);
    else
        add_bytes_sse2(dst, src, n, divisor);
    return 1;
#else
    (void)dst, (void)src, (void)n, (void)divisor;
    return 0;
#endif
}
