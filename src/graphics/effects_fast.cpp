// The vector kernels of the image effects. The AVX2 kernels carry their own target
// attribute, so this file needs no special compiler options; they run only where the
// processor reports AVX2 (the callers check).
//
// Every blend below is a lerp a + (((b - a) * f) >> 8) of the reference rows, computed
// as (a * (256 - f) + b * f) >> 8: the two are equal, and the sum stays below 65536, so
// it fits an unsigned 16-bit lane.
#include "graphics/effects_fast.h"

#include <immintrin.h>

#include <cstring>

namespace koromi::graphics::effects_fast {

namespace {

// Two source pairs (8 bytes each) in one register.
inline __m128i two_pairs(const uint8_t* row, int32_t a, int32_t b) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a));
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(row + b)));
}

inline __m128i lerp_words_sse2(__m128i a, __m128i b, __m128i f, __m128i g) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, g), _mm_mullo_epi16(b, f)), 8);
}

__attribute__((target("avx2"))) inline __m256i lerp_words_avx2(__m256i a, __m256i b, __m256i f, __m256i g) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, g), _mm256_mullo_epi16(b, f)), 8);
}

// Each pair's words (a0..a3, b0..b3) times its weights; the two halves summed give the
// blended pixel's words.
inline __m128i pair_sums_sse2(__m128i pairs, const uint16_t* w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p0 = _mm_mullo_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
  const __m128i p1 =
      _mm_mullo_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)));
  return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1)), 8);
}

__attribute__((target("avx2"))) inline __m256i pair_sums_avx2(__m256i pairs, const uint16_t* w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p0 =
      _mm256_mullo_epi16(_mm256_unpacklo_epi8(pairs, zero), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
  const __m256i p1 = _mm256_mullo_epi16(_mm256_unpackhi_epi8(pairs, zero),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(p0, p1), _mm256_unpackhi_epi64(p0, p1)), 8);
}

}  // namespace

// SSE2 keeps the columns in order. AVX2 works on 128-bit lanes: of a group of 8, the
// low lanes hold columns 0-3 and the high lanes 4-7, and each unpack takes one column
// from each lane, so the weights go 0, 4, 1, 5, 2, 6, 3, 7.
int bilinear_weight_slot(int x, bool avx2) {
  if (!avx2) return x;
  const int i = x & 7;
  return (x & ~7) + (i < 4 ? 2 * i : 2 * (i - 4) + 1);
}

void bilinear_horizontal_sse2(uint8_t* out, const uint8_t* row, const int32_t* offsets, const uint16_t* weights,
                              int groups) {
  for (int g = 0; g < 2 * groups; ++g, offsets += 4, weights += 32, out += 16) {
    const __m128i s01 = pair_sums_sse2(two_pairs(row, offsets[0], offsets[1]), weights);
    const __m128i s23 = pair_sums_sse2(two_pairs(row, offsets[2], offsets[3]), weights + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(s01, s23));
  }
}

__attribute__((target("avx2"))) void bilinear_horizontal_avx2(uint8_t* out, const uint8_t* row,
                                                              const int32_t* offsets, const uint16_t* weights,
                                                              int groups) {
  for (int g = 0; g < groups; ++g, offsets += 8, weights += 64, out += 32) {
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(two_pairs(row, offsets[0], offsets[1])),
                                              two_pairs(row, offsets[4], offsets[5]), 1);
    const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(two_pairs(row, offsets[2], offsets[3])),
                                              two_pairs(row, offsets[6], offsets[7]), 1);
    const __m256i s01 = pair_sums_avx2(a, weights);
    const __m256i s23 = pair_sums_avx2(b, weights + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(s01, s23));
  }
}

void bilinear_vertical_sse2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, int fy, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi16(int16_t(fy)), g = _mm_set1_epi16(int16_t(256 - fy));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
    const __m128i lo = lerp_words_sse2(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero), f, g);
    const __m128i hi = lerp_words_sse2(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero), f, g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < bytes; ++i) out[i] = uint8_t((top[i] * (256 - fy) + bottom[i] * fy) >> 8);
}

__attribute__((target("avx2"))) void bilinear_vertical_avx2(uint8_t* out, const uint8_t* top, const uint8_t* bottom,
                                                            int fy, size_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i f = _mm256_set1_epi16(int16_t(fy)), g = _mm256_set1_epi16(int16_t(256 - fy));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
    const __m256i lo = lerp_words_avx2(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero), f, g);
    const __m256i hi = lerp_words_avx2(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero), f, g);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < bytes) bilinear_vertical_sse2(out + i, top + i, bottom + i, fy, bytes - i);
}

// Eight columns a step: the four taps of each column gathered by index, the channels
// widened to words (columns 0, 1, 4, 5 in the low words, 2, 3, 6, 7 in the high ones),
// each column's fraction spread over its four channel words, and the three lerps of the
// reference done on words.
__attribute__((target("avx2"))) int64_t rotate_interpolated_avx2(uint32_t* out, const uint32_t* src, int stride,
                                                                 int64_t px, int64_t py, int64_t c, int64_t s,
                                                                 int64_t lo, int64_t hi) {
  const int* base = reinterpret_cast<const int*>(src);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vc = _mm256_set1_epi32(int32_t(c)), vs = _mm256_set1_epi32(int32_t(s));
  const __m256i step_x = _mm256_set1_epi32(int32_t(c * 8)), step_y = _mm256_set1_epi32(int32_t(s * 8));
  const __m256i vstride = _mm256_set1_epi32(stride);
  const __m256i mask = _mm256_set1_epi32(255), c256 = _mm256_set1_epi16(256), zero = _mm256_setzero_si256();
  __m256i vx = _mm256_add_epi32(_mm256_set1_epi32(int32_t(px)), _mm256_mullo_epi32(lanes, vc));
  __m256i vy = _mm256_add_epi32(_mm256_set1_epi32(int32_t(py)), _mm256_mullo_epi32(lanes, vs));
  int64_t x = lo;
  for (; x + 7 <= hi; x += 8) {
    const __m256i x0 = _mm256_srai_epi32(vx, 16), x1 = _mm256_srai_epi32(_mm256_add_epi32(vx, vc), 16);
    const __m256i r0 = _mm256_mullo_epi32(_mm256_srai_epi32(vy, 16), vstride);
    const __m256i r1 = _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_add_epi32(vy, vs), 16), vstride);
    const __m256i p00 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, x0), 4);
    const __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r0, x1), 4);
    const __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, x0), 4);
    const __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(r1, x1), 4);
    __m256i fx = _mm256_and_si256(_mm256_srli_epi32(vx, 8), mask);
    __m256i fy = _mm256_and_si256(_mm256_srli_epi32(vy, 8), mask);
    fx = _mm256_or_si256(fx, _mm256_slli_epi32(fx, 16));
    fy = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
    const __m256i fx_lo = _mm256_unpacklo_epi32(fx, fx), fx_hi = _mm256_unpackhi_epi32(fx, fx);
    const __m256i fy_lo = _mm256_unpacklo_epi32(fy, fy), fy_hi = _mm256_unpackhi_epi32(fy, fy);
    const __m256i gx_lo = _mm256_sub_epi16(c256, fx_lo), gx_hi = _mm256_sub_epi16(c256, fx_hi);
    const __m256i gy_lo = _mm256_sub_epi16(c256, fy_lo), gy_hi = _mm256_sub_epi16(c256, fy_hi);
    const __m256i top_lo =
        lerp_words_avx2(_mm256_unpacklo_epi8(p00, zero), _mm256_unpacklo_epi8(p10, zero), fx_lo, gx_lo);
    const __m256i top_hi =
        lerp_words_avx2(_mm256_unpackhi_epi8(p00, zero), _mm256_unpackhi_epi8(p10, zero), fx_hi, gx_hi);
    const __m256i bottom_lo =
        lerp_words_avx2(_mm256_unpacklo_epi8(p01, zero), _mm256_unpacklo_epi8(p11, zero), fx_lo, gx_lo);
    const __m256i bottom_hi =
        lerp_words_avx2(_mm256_unpackhi_epi8(p01, zero), _mm256_unpackhi_epi8(p11, zero), fx_hi, gx_hi);
    const __m256i v_lo = lerp_words_avx2(top_lo, bottom_lo, fy_lo, gy_lo);
    const __m256i v_hi = lerp_words_avx2(top_hi, bottom_hi, fy_hi, gy_hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(v_lo, v_hi));
    vx = _mm256_add_epi32(vx, step_x);
    vy = _mm256_add_epi32(vy, step_y);
  }
  return x;
}

}  // namespace koromi::graphics::effects_fast
