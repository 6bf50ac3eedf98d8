// The smear: the top third of a picture blurred along its bytes.
#include "video/video.h"

// ---- module state ----
int32_t smear_path;   // 0: the fastest this processor runs, 1: plain, 2: SSE2 at most

// The plain transcription.
static void smear_plain(uint8_t* picture)
{
    picture[0] = (uint8_t)((0u + picture[2]) >> 1);
    picture[1] = (uint8_t)((0u + picture[3]) >> 1);
    for (int32_t i = 2; i < SMEAR_BYTES; i++)
        picture[i] = (uint8_t)(((uint32_t)picture[i - 2] + picture[i + 2]) >> 1);
}

#if defined(__x86_64__)
#include <immintrin.h>

// The smear, sixteen bytes at a time.  Bytes of even and of odd places form
// two chains, s_k = floor((s_{k-1} + x_k) / 2) with x_k the old byte two
// places on; eight steps of a chain at once are
//     s_{k+j} = floor((s_{k-1} + W_j) / 2^(j+1)),  W_j = sum over m <= j of 2^m x_{k+m}
// (floor(floor(a / 2) + b) / 2) = floor((a + 2b) / 4), and so on).  W_7 +
// s is at most 255 x 255 + 255 = 65,280: sixteen-bit lanes hold every sum.
// Only the two chains' last values pass from one block to the next.
static void smear_sse2(uint8_t* picture)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weight_lo = _mm_setr_epi16(1, 1, 2, 2, 4, 4, 8, 8);
    const __m128i weight_hi = _mm_setr_epi16(16, 16, 32, 32, 64, 64, 128, 128);
    // Dividing by 2^(j+1) as the high half of a product with 2^(15-j).
    const __m128i shift_lo = _mm_setr_epi16(-32768, -32768, 16384, 16384, 8192, 8192, 4096, 4096);
    const __m128i shift_hi = _mm_setr_epi16(2048, 2048, 1024, 1024, 512, 512, 256, 256);
    uint32_t even = 0, odd = 0;   // the chains' values before the block: 0 before the picture
    for (int32_t i = 0; i < SMEAR_BYTES; i += 16) {
        // The old bytes two places on: the block's own first two are the
        // last this block overwrites, the next block's first two are read
        // before they change.
        __m128i x = _mm_loadu_si128((const __m128i*)(picture + i + 2));
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), weight_lo);
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), weight_hi);
        // Sums along each chain (lanes two apart).
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 4));
        lo = _mm_add_epi16(lo, _mm_slli_si128(lo, 8));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 4));
        hi = _mm_add_epi16(hi, _mm_slli_si128(hi, 8));
        hi = _mm_add_epi16(hi, _mm_shuffle_epi32(lo, 0xFF));
        // Each chain's W_7 (lanes 6 and 7), which does not depend on the
        // values carried in: the carry is then (s + W_7) / 256 in a
        // register, two steps from one block to the next.
        uint32_t w7 = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(hi, 12));
        __m128i s = _mm_set1_epi32((int32_t)(even | odd << 16));
        lo = _mm_mulhi_epu16(_mm_add_epi16(lo, s), shift_lo);
        hi = _mm_mulhi_epu16(_mm_add_epi16(hi, s), shift_hi);
        _mm_storeu_si128((__m128i*)(picture + i), _mm_packus_epi16(lo, hi));
        even = (even + (w7 & 0xFFFF)) >> 8;
        odd = (odd + (w7 >> 16)) >> 8;
    }
}

// The same steps on two blocks at once, one to each half of a vector: the
// second block's carry in is the first's carry out, taken in a register
// before either half is scaled.  The 32 old bytes are read before either
// block is written, as the blocks one after the other would read them (the
// second reads from two bytes past the first's last).
__attribute__((target("avx2"))) static void smear_avx2(uint8_t* picture)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i weight_lo = _mm256_setr_epi16(1, 1, 2, 2, 4, 4, 8, 8, 1, 1, 2, 2, 4, 4, 8, 8);
    const __m256i weight_hi = _mm256_setr_epi16(16, 16, 32, 32, 64, 64, 128, 128, 16, 16, 32, 32, 64, 64, 128, 128);
    const __m256i shift_lo = _mm256_setr_epi16(-32768, -32768, 16384, 16384, 8192, 8192, 4096, 4096, -32768, -32768,
                                               16384, 16384, 8192, 8192, 4096, 4096);
    const __m256i shift_hi =
        _mm256_setr_epi16(2048, 2048, 1024, 1024, 512, 512, 256, 256, 2048, 2048, 1024, 1024, 512, 512, 256, 256);
    uint32_t even = 0, odd = 0;
    for (int32_t i = 0; i < SMEAR_BYTES; i += 32) {
        __m256i x = _mm256_loadu_si256((const __m256i*)(picture + i + 2));
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), weight_lo);
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), weight_hi);
        lo = _mm256_add_epi16(lo, _mm256_bslli_epi128(lo, 4));
        lo = _mm256_add_epi16(lo, _mm256_bslli_epi128(lo, 8));
        hi = _mm256_add_epi16(hi, _mm256_bslli_epi128(hi, 4));
        hi = _mm256_add_epi16(hi, _mm256_bslli_epi128(hi, 8));
        hi = _mm256_add_epi16(hi, _mm256_shuffle_epi32(lo, 0xFF));
        uint32_t w7a = (uint32_t)_mm256_extract_epi32(hi, 3), w7b = (uint32_t)_mm256_extract_epi32(hi, 7);
        uint32_t even_b = (even + (w7a & 0xFFFF)) >> 8, odd_b = (odd + (w7a >> 16)) >> 8;
        __m256i s = _mm256_set_m128i(_mm_set1_epi32((int32_t)(even_b | odd_b << 16)),
                                     _mm_set1_epi32((int32_t)(even | odd << 16)));
        lo = _mm256_mulhi_epu16(_mm256_add_epi16(lo, s), shift_lo);
        hi = _mm256_mulhi_epu16(_mm256_add_epi16(hi, s), shift_hi);
        _mm256_storeu_si256((__m256i*)(picture + i), _mm256_packus_epi16(lo, hi));
        even = (even_b + (w7b & 0xFFFF)) >> 8;
        odd = (odd_b + (w7b >> 16)) >> 8;
    }
}
#endif

void smear_top_third(uint8_t* picture)
{
    // Byte i becomes the mean of the bytes two before and two after it; the
    // byte before has already been smeared, so the blur runs on through the
    // whole block, across channels and row ends.  0 stands in for the two
    // bytes before the picture.
#if defined(__x86_64__)
    static const int32_t avx2 = __builtin_cpu_supports("avx2");
    if (smear_path == 0 && avx2)
        smear_avx2(picture);
    else if (smear_path != 1)
        smear_sse2(picture);
    else
        smear_plain(picture);
#else
    smear_plain(picture);
#endif
}
