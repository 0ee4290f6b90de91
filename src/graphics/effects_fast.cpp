// The vector kernels of the image effects. The AVX2 kernels carry their own target
// attribute, so this file needs no special compiler options; they run only where the
// processor reports AVX2 (the callers check).
//
// Every blend below is a lerp a + (((b - a) * f) >> 8) of the reference rows, computed
// as (a * (256 - f) + b * f) >> 8: the two are equal, and the sum stays below 65536, so
// it fits an unsigned 16-bit lane.
#include "graphics/effects_fast.h"

#include <immintrin.h>

#include <algorithm>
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
  const __m128i p0 =
      _mm_mullo_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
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

// Columns 0, 1, 4, 5 (pairs_a) and 2, 3, 6, 7 (pairs_b) of eight pairs blended with
// their word weights: the low words of s01 hold columns 0, 1 | 4, 5, those of s23 2, 3 | 6, 7.
__attribute__((target("avx2"))) inline void pair_blend_avx2(__m256i pairs_a, __m256i pairs_b, __m256i w0, __m256i w1,
                                                            __m256i w2, __m256i w3, __m256i& s01, __m256i& s23) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p0 = _mm256_mullo_epi16(_mm256_unpacklo_epi8(pairs_a, zero), w0);
  const __m256i p1 = _mm256_mullo_epi16(_mm256_unpackhi_epi8(pairs_a, zero), w1);
  const __m256i p2 = _mm256_mullo_epi16(_mm256_unpacklo_epi8(pairs_b, zero), w2);
  const __m256i p3 = _mm256_mullo_epi16(_mm256_unpackhi_epi8(pairs_b, zero), w3);
  s01 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(p0, p1), _mm256_unpackhi_epi64(p0, p1)), 8);
  s23 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(p2, p3), _mm256_unpackhi_epi64(p2, p3)), 8);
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

__attribute__((target("avx2"))) void bilinear_horizontal_avx2(uint8_t* out, const uint8_t* row, const int32_t* offsets,
                                                              const uint16_t* weights, int groups) {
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

// Eight columns a step. A column's two horizontal taps x0 and x1 (its own position and
// the next column's) are the same pixel or neighbours, since the cosine and sine stay
// below one pixel a column. So each row is read as one pair of neighbours q, q + 1
// (q = the smaller tap, moved back one where it is the last column) loaded as 64 bits,
// and the lerp of the taps becomes a blend of the pair with the weights
// wq = (x0 == q ? 256 - fx : 0) + (x1 == q ? fx : 0) and 256 - wq: a tap counted twice
// gives lerp(a, a, f) = a, as in the reference. The vertical lerp follows on words.
//
// The pairs are plain 64-bit loads at indices computed in vectors: where a processor
// microcodes its gathers (as the fix for gather data sampling does), a gather costs more
// than the loads it stands for; where it does not, the two measured the same. A pixel
// index row * stride + q is one multiply-add of the words (q, row) by (1, stride); all
// three are below 32768, which the caller checks.
//
// Lanes: the loads put columns 0, 1, 4, 5 and 2, 3, 6, 7 together, so that every in-lane
// unpack and the final pack put the columns back in order.
__attribute__((target("avx2"))) inline __m256i pairs_avx2(const uint32_t* src, const int32_t* at, int a, int b, int c,
                                                          int d) {
  auto two = [](const uint32_t* p0, const uint32_t* p1) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(p1)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(two(src + at[a], src + at[b])), two(src + at[c], src + at[d]),
                                 1);
}

__attribute__((target("avx2"))) int64_t rotate_interpolated_avx2(uint32_t* out, const uint32_t* src, int width,
                                                                 int stride, int64_t px, int64_t py, int64_t c,
                                                                 int64_t s, int64_t lo, int64_t hi) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vc = _mm256_set1_epi32(int32_t(c)), vs = _mm256_set1_epi32(int32_t(s));
  const __m256i step_x = _mm256_set1_epi32(int32_t(c * 8)), step_y = _mm256_set1_epi32(int32_t(s * 8));
  const __m256i row_words = _mm256_set1_epi32(int32_t((uint32_t(stride) << 16) | 1u));
  const __m256i high_words = _mm256_set1_epi32(int32_t(0xFFFF0000u)), last_pair = _mm256_set1_epi32(width - 2);
  const __m256i mask = _mm256_set1_epi32(255), c256 = _mm256_set1_epi32(256), c256w = _mm256_set1_epi16(256);
  // Per column: its weight pair (wq, 256 - wq) as words, copied to the four channels.
  const __m256i spread0 =
      _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3);
  const __m256i spread1 = _mm256_add_epi8(spread0, _mm256_set1_epi8(4));
  const __m256i spread2 = _mm256_add_epi8(spread0, _mm256_set1_epi8(8));
  const __m256i spread3 = _mm256_add_epi8(spread0, _mm256_set1_epi8(12));
  __m256i vx = _mm256_add_epi32(_mm256_set1_epi32(int32_t(px)), _mm256_mullo_epi32(lanes, vc));
  __m256i vy = _mm256_add_epi32(_mm256_set1_epi32(int32_t(py)), _mm256_mullo_epi32(lanes, vs));
  alignas(32) int32_t top[8], bottom[8];
  int64_t x = lo;
  for (; x + 7 <= hi; x += 8) {
    const __m256i x0 = _mm256_srai_epi32(vx, 16), x1 = _mm256_srai_epi32(_mm256_add_epi32(vx, vc), 16);
    const __m256i q = _mm256_min_epi32(_mm256_min_epi32(x0, x1), last_pair);
    const __m256i vy1 = _mm256_add_epi32(vy, vs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(top),
                       _mm256_madd_epi16(_mm256_or_si256(q, _mm256_and_si256(vy, high_words)), row_words));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bottom),
                       _mm256_madd_epi16(_mm256_or_si256(q, _mm256_and_si256(vy1, high_words)), row_words));
    const __m256i top_a = pairs_avx2(src, top, 0, 1, 4, 5), top_b = pairs_avx2(src, top, 2, 3, 6, 7);
    const __m256i bottom_a = pairs_avx2(src, bottom, 0, 1, 4, 5), bottom_b = pairs_avx2(src, bottom, 2, 3, 6, 7);
    // Pair weights: wq | (256 - wq) << 16 per column, spread to words per channel.
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi32(vx, 8), mask);
    const __m256i wq = _mm256_add_epi32(_mm256_and_si256(_mm256_cmpeq_epi32(x0, q), _mm256_sub_epi32(c256, fx)),
                                        _mm256_and_si256(_mm256_cmpeq_epi32(x1, q), fx));
    const __m256i wpair = _mm256_or_si256(wq, _mm256_slli_epi32(_mm256_sub_epi32(c256, wq), 16));
    const __m256i w0 = _mm256_shuffle_epi8(wpair, spread0), w1 = _mm256_shuffle_epi8(wpair, spread1);
    const __m256i w2 = _mm256_shuffle_epi8(wpair, spread2), w3 = _mm256_shuffle_epi8(wpair, spread3);
    __m256i top01, top23, bottom01, bottom23;
    pair_blend_avx2(top_a, top_b, w0, w1, w2, w3, top01, top23);
    pair_blend_avx2(bottom_a, bottom_b, w0, w1, w2, w3, bottom01, bottom23);
    __m256i fy = _mm256_and_si256(_mm256_srli_epi32(vy, 8), mask);
    fy = _mm256_or_si256(fy, _mm256_slli_epi32(fy, 16));
    const __m256i fy01 = _mm256_unpacklo_epi32(fy, fy), fy23 = _mm256_unpackhi_epi32(fy, fy);
    const __m256i v01 = lerp_words_avx2(top01, bottom01, fy01, _mm256_sub_epi16(c256w, fy01));
    const __m256i v23 = lerp_words_avx2(top23, bottom23, fy23, _mm256_sub_epi16(c256w, fy23));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(v01, v23));
    vx = _mm256_add_epi32(vx, step_x);
    vy = _mm256_add_epi32(vy, step_y);
  }
  return x;
}

// The same in SSE2, four columns a step: the smaller tap is x0 less one where x1 is
// before it, the last column's pair starts one before, and the weight pairs spread to
// words by unpacking.
int64_t rotate_interpolated_sse2(uint32_t* out, const uint32_t* src, int width, int stride, int64_t px, int64_t py,
                                 int64_t c, int64_t s, int64_t lo, int64_t hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vc = _mm_set1_epi32(int32_t(c)), vs = _mm_set1_epi32(int32_t(s));
  const __m128i step_x = _mm_set1_epi32(int32_t(c * 4)), step_y = _mm_set1_epi32(int32_t(s * 4));
  const __m128i row_words = _mm_set1_epi32(int32_t((uint32_t(stride) << 16) | 1u));
  const __m128i high_words = _mm_set1_epi32(int32_t(0xFFFF0000u)), last = _mm_set1_epi32(width - 1);
  const __m128i mask = _mm_set1_epi32(255), c256 = _mm_set1_epi32(256), c256w = _mm_set1_epi16(256);
  __m128i vx = _mm_setr_epi32(int32_t(px), int32_t(px + c), int32_t(px + 2 * c), int32_t(px + 3 * c));
  __m128i vy = _mm_setr_epi32(int32_t(py), int32_t(py + s), int32_t(py + 2 * s), int32_t(py + 3 * s));
  alignas(16) int32_t top[4], bottom[4];
  auto two = [&](const int32_t* at, int a) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at[a]));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(v), reinterpret_cast<const double*>(src + at[a + 1])));
  };
  // Columns a, a + 1 of one row: each pair's words times its weights, halves summed.
  auto blend = [&](__m128i pairs, __m128i wa, __m128i wb) {
    const __m128i p0 = _mm_mullo_epi16(_mm_unpacklo_epi8(pairs, zero), wa);
    const __m128i p1 = _mm_mullo_epi16(_mm_unpackhi_epi8(pairs, zero), wb);
    return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1)), 8);
  };
  int64_t x = lo;
  for (; x + 3 <= hi; x += 4) {
    const __m128i x0 = _mm_srai_epi32(vx, 16), x1 = _mm_srai_epi32(_mm_add_epi32(vx, vc), 16);
    __m128i q = _mm_add_epi32(x0, _mm_cmpgt_epi32(x0, x1));
    q = _mm_add_epi32(q, _mm_cmpeq_epi32(q, last));
    _mm_store_si128(reinterpret_cast<__m128i*>(top),
                    _mm_madd_epi16(_mm_or_si128(q, _mm_and_si128(vy, high_words)), row_words));
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom),
                    _mm_madd_epi16(_mm_or_si128(q, _mm_and_si128(_mm_add_epi32(vy, vs), high_words)), row_words));
    const __m128i fx = _mm_and_si128(_mm_srli_epi32(vx, 8), mask);
    const __m128i wq = _mm_add_epi32(_mm_and_si128(_mm_cmpeq_epi32(x0, q), _mm_sub_epi32(c256, fx)),
                                     _mm_and_si128(_mm_cmpeq_epi32(x1, q), fx));
    // Words wq0..wq3, wb0..wb3, then per column k: wq_k x 4, wb_k x 4.
    const __m128i both = _mm_packs_epi32(wq, _mm_sub_epi32(c256, wq));
    const __m128i a = _mm_unpacklo_epi16(both, both), b = _mm_unpackhi_epi16(both, both);
    const __m128i ab01 = _mm_unpacklo_epi32(a, b), ab23 = _mm_unpackhi_epi32(a, b);
    const __m128i w0 = _mm_unpacklo_epi32(ab01, ab01), w1 = _mm_unpackhi_epi32(ab01, ab01);
    const __m128i w2 = _mm_unpacklo_epi32(ab23, ab23), w3 = _mm_unpackhi_epi32(ab23, ab23);
    const __m128i top01 = blend(two(top, 0), w0, w1), top23 = blend(two(top, 2), w2, w3);
    const __m128i bottom01 = blend(two(bottom, 0), w0, w1), bottom23 = blend(two(bottom, 2), w2, w3);
    __m128i fy = _mm_and_si128(_mm_srli_epi32(vy, 8), mask);
    fy = _mm_or_si128(fy, _mm_slli_epi32(fy, 16));
    const __m128i fy01 = _mm_unpacklo_epi32(fy, fy), fy23 = _mm_unpackhi_epi32(fy, fy);
    const __m128i v01 = lerp_words_sse2(top01, bottom01, fy01, _mm_sub_epi16(c256w, fy01));
    const __m128i v23 = lerp_words_sse2(top23, bottom23, fy23, _mm_sub_epi16(c256w, fy23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v01, v23));
    vx = _mm_add_epi32(vx, step_x);
    vy = _mm_add_epi32(vy, step_y);
  }
  return x;
}

inline __m128i pixel_at(const uint8_t* row, int32_t offset) {
  int32_t v;
  std::memcpy(&v, row + offset, 4);
  return _mm_cvtsi32_si128(v);
}

// Two taps interleaved by channel and widened to words, so that madd with (wa, wb) x 4
// gives the four channel sums.
void bicubic_horizontal_sse2(int32_t* out, const uint8_t* row, const int32_t* offsets, const int16_t* weights,
                             int pixels) {
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < pixels; ++x, offsets += 4, weights += 16, out += 4) {
    const __m128i p01 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi8(pixel_at(row, offsets[0]), pixel_at(row, offsets[1])), zero);
    const __m128i p23 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi8(pixel_at(row, offsets[2]), pixel_at(row, offsets[3])), zero);
    const __m128i sum =
        _mm_add_epi32(_mm_madd_epi16(p01, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights))),
                      _mm_madd_epi16(p23, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum);
  }
}

// SSE2 has no 32-bit multiply of signed lanes; the plain loop is what it gets.
void bicubic_vertical_sse2(uint8_t* out, const int32_t* const rows[4], const int32_t wy[4], int pixels) {
  const size_t n = size_t(pixels) * 4;
  for (size_t i = 0; i < n; ++i) {
    const int32_t sum = wy[0] * rows[0][i] + wy[1] * rows[1][i] + wy[2] * rows[2][i] + wy[3] * rows[3][i];
    out[i] = uint8_t(std::clamp(sum / 65536, 0, 255));
  }
}

// Two pixels a register; the packs interleave the registers, which the final permute
// undoes. sum / 65536 toward zero is (sum + 65535 where negative) >> 16.
__attribute__((target("avx2"))) void bicubic_vertical_avx2(uint8_t* out, const int32_t* const rows[4],
                                                           const int32_t wy[4], int pixels) {
  const __m256i w0 = _mm256_set1_epi32(wy[0]), w1 = _mm256_set1_epi32(wy[1]);
  const __m256i w2 = _mm256_set1_epi32(wy[2]), w3 = _mm256_set1_epi32(wy[3]);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  __m256i q[4];
  for (; x + 8 <= pixels; x += 8) {
    for (int k = 0; k < 4; ++k) {
      const size_t i = size_t(x) * 4 + size_t(k) * 8;
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + i));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + i));
      const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2] + i));
      const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[3] + i));
      const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r0, w0), _mm256_mullo_epi32(r1, w1)),
                                           _mm256_add_epi32(_mm256_mullo_epi32(r2, w2), _mm256_mullo_epi32(r3, w3)));
      const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(sum, 31), 16);
      q[k] = _mm256_srai_epi32(_mm256_add_epi32(sum, bias), 16);
    }
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4), _mm256_permutevar8x32_epi32(packed, order));
  }
  if (x < pixels) {
    const int32_t* const rest[4] = {rows[0] + size_t(x) * 4, rows[1] + size_t(x) * 4, rows[2] + size_t(x) * 4,
                                    rows[3] + size_t(x) * 4};
    bicubic_vertical_sse2(out + size_t(x) * 4, rest, wy, pixels - x);
  }
}

// Sums below 2^31 in magnitude and totals below 2^31 divide exactly in doubles (the
// quotient is rounded correctly and never crosses an integer), and the conversion
// truncates toward zero as the integer division does.
__attribute__((target("avx2"))) inline __m128i lanczos_quotient(__m128i acc, __m256d total) {
  return _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(acc), total));
}

// Bytes 3, 7, ... are alpha.
inline void lanczos_alpha(uint8_t* out, size_t bytes) {
  for (size_t i = 3; i < bytes; i += 4) {
    if (out[i] > 252) out[i] = 255;
  }
}

__attribute__((target("avx2"))) void lanczos_horizontal_avx2(uint8_t* out, const uint8_t* row, const int* first,
                                                             const int* index, const int32_t* weight,
                                                             const int64_t* total, int outputs) {
  for (int i = 0; i < outputs; ++i, out += 4) {
    __m128i acc = _mm_setzero_si128();
    for (int k = first[i]; k < first[i + 1]; ++k) {
      const __m128i px = _mm_cvtepu8_epi32(pixel_at(row, index[k] * 4));
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(px, _mm_set1_epi32(weight[k])));
    }
    const __m128i q = lanczos_quotient(acc, _mm256_set1_pd(double(total[i])));
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q));
    std::memcpy(out, &v, 4);
    if (out[3] > 252) out[3] = 255;
  }
}

__attribute__((target("avx2"))) void lanczos_vertical_avx2(uint8_t* out, const uint8_t* const* rows,
                                                           const int32_t* weight, int taps, int64_t total,
                                                           size_t bytes) {
  const __m256d vt = _mm256_set1_pd(double(total));
  size_t x = 0;
  for (; x + 8 <= bytes; x += 8) {
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < taps; ++k) {
      const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + x)));
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(px, _mm256_set1_epi32(weight[k])));
    }
    const __m128i lo = lanczos_quotient(_mm256_castsi256_si128(acc), vt);
    const __m128i hi = lanczos_quotient(_mm256_extracti128_si256(acc, 1), vt);
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  for (; x < bytes; x += 4) {  // rows are whole pixels: one left at most
    __m128i acc = _mm_setzero_si128();
    for (int k = 0; k < taps; ++k) {
      const __m128i px = _mm_cvtepu8_epi32(pixel_at(rows[k], int32_t(x)));
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(px, _mm_set1_epi32(weight[k])));
    }
    const __m128i q = lanczos_quotient(acc, vt);
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q));
    std::memcpy(out + x, &v, 4);
  }
  lanczos_alpha(out, bytes);
}

// The pair's bytes interleaved (a0 b0 a1 b1 ...) and widened to words, so that madd
// with the word pair (wa, wb) gives a[i] * wa + b[i] * wb. The four sums of a block
// come out in the unpack order: bytes 0-3, 4-7, 8-11, 12-15 of each 128-bit lane.
void accumulate_pair_sse2(int32_t* acc, const uint8_t* a, const uint8_t* b, int wa, int wb, size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi32(int32_t((uint32_t(wb) << 16) | uint32_t(wa)));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16, acc += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_unpacklo_epi8(va, vb), hi = _mm_unpackhi_epi8(va, vb);
    const __m128i sums[4] = {
        _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w), _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w),
        _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w), _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w)};
    for (int k = 0; k < 4; ++k) {
      __m128i* slot = reinterpret_cast<__m128i*>(acc + 4 * k);
      _mm_storeu_si128(slot, _mm_add_epi32(_mm_loadu_si128(slot), sums[k]));
    }
  }
  for (; i < bytes; ++i, ++acc) *acc += a[i] * wa + b[i] * wb;
}

__attribute__((target("avx2"))) void accumulate_pair_avx2(int32_t* acc, const uint8_t* a, const uint8_t* b, int wa,
                                                          int wb, size_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w = _mm256_set1_epi32(int32_t((uint32_t(wb) << 16) | uint32_t(wa)));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32, acc += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i lo = _mm256_unpacklo_epi8(va, vb), hi = _mm256_unpackhi_epi8(va, vb);
    __m256i* slot = reinterpret_cast<__m256i*>(acc);
    _mm256_storeu_si256(
        slot, _mm256_add_epi32(_mm256_loadu_si256(slot), _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w)));
    _mm256_storeu_si256(
        slot + 1, _mm256_add_epi32(_mm256_loadu_si256(slot + 1), _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w)));
    _mm256_storeu_si256(
        slot + 2, _mm256_add_epi32(_mm256_loadu_si256(slot + 2), _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w)));
    _mm256_storeu_si256(
        slot + 3, _mm256_add_epi32(_mm256_loadu_si256(slot + 3), _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w)));
  }
  for (; i < bytes; ++i, ++acc) *acc += a[i] * wa + b[i] * wb;
}

// Sums below 2^31 and divisors up to 2^31 are exact in doubles, and the division is
// rounded correctly, so truncating the quotient gives the integer quotient.
inline __m128i divide4_sse2(__m128i sums, __m128d d) {
  const __m128d lo = _mm_div_pd(_mm_cvtepi32_pd(sums), d);
  const __m128d hi = _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, 0x4E)), d);
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

// The packs undo the accumulate's unpacks, lane by lane.
void divide_sums_sse2(uint8_t* out, const int32_t* acc, int32_t d, size_t bytes) {
  const __m128d vd = _mm_set1_pd(double(d));
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16, acc += 16) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k) q[k] = divide4_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 4 * k)), vd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
  }
  for (; i < bytes; ++i, ++acc) out[i] = uint8_t(*acc / d);
}

__attribute__((target("avx2"))) inline __m256i divide8_avx2(__m256i sums, __m256d d) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), d));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), d));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

__attribute__((target("avx2"))) void divide_sums_avx2(uint8_t* out, const int32_t* acc, int32_t d, size_t bytes) {
  const __m256d vd = _mm256_set1_pd(double(d));
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32, acc += 32) {
    const __m256i* slot = reinterpret_cast<const __m256i*>(acc);
    const __m256i q0 = divide8_avx2(_mm256_loadu_si256(slot), vd);
    const __m256i q1 = divide8_avx2(_mm256_loadu_si256(slot + 1), vd);
    const __m256i q2 = divide8_avx2(_mm256_loadu_si256(slot + 2), vd);
    const __m256i q3 = divide8_avx2(_mm256_loadu_si256(slot + 3), vd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3)));
  }
  for (; i < bytes; ++i, ++acc) out[i] = uint8_t(*acc / d);
}

// --- box means ---

namespace {

// (sum * m) >> 32 per unsigned 32-bit lane: the even lanes' products shifted down, the
// odd lanes' taken from the high halves where they already sit.
__attribute__((target("avx2"))) inline __m256i divide_box_avx2(__m256i sum, __m256i m) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sum, m), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(sum, 32), m);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// Pixel a in the low lane and b in the high lane, a channel a 32-bit word.
__attribute__((target("avx2"))) inline __m256i two_pixels_avx2(uint32_t a, uint32_t b) {
  return _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b))));
}

// The means of both rows into their pixels i, each with the kept bytes of its input.
__attribute__((target("avx2"))) inline void put_two_avx2(uint32_t* out0, uint32_t* out1, const uint32_t* in0,
                                                         const uint32_t* in1, int i, __m256i q, uint32_t averaged,
                                                         uint32_t kept) {
  const __m256i words = _mm256_packus_epi32(q, q);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  out0[i] = (uint32_t(_mm256_cvtsi256_si32(bytes)) & averaged) | (in0[i] & kept);
  out1[i] = (uint32_t(_mm256_extract_epi32(bytes, 4)) & averaged) | (in1[i] & kept);
}

// A clipped window's mean at column i, then the window moved on by one column.
__attribute__((target("avx2"))) inline void box_step_avx2(uint32_t* out0, uint32_t* out1, const uint32_t* in0,
                                                          const uint32_t* in1, int i, int n, int r,
                                                          const uint32_t* recip, uint32_t averaged, uint32_t kept,
                                                          __m256i& sum) {
  const int d = std::min(i + r, n - 1) - std::max(i - r, 0) + 1;
  put_two_avx2(out0, out1, in0, in1, i, divide_box_avx2(sum, _mm256_set1_epi32(int32_t(recip[d]))), averaged, kept);
  if (i + r + 1 < n) sum = _mm256_add_epi32(sum, two_pixels_avx2(in0[i + r + 1], in1[i + r + 1]));
  if (i - r >= 0) sum = _mm256_sub_epi32(sum, two_pixels_avx2(in0[i - r], in1[i - r]));
}

// 8 column sums (two pixels) plus the bytes entering the window, less those leaving it.
__attribute__((target("avx2"))) inline void move_window_avx2(__m256i* slot, const uint8_t* enter, const uint8_t* leave,
                                                             size_t at) {
  __m256i s = _mm256_loadu_si256(slot);
  if (enter) {
    s = _mm256_add_epi32(s, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(enter + at))));
  }
  if (leave) {
    s = _mm256_sub_epi32(s, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(leave + at))));
  }
  _mm256_storeu_si256(slot, s);
}

}  // namespace

// The running sums of both rows move together, so one add and one subtract step two
// pixels; the window's count is the same for both rows at every column.
__attribute__((target("avx2"))) void box_rows_avx2(uint32_t* out0, uint32_t* out1, const uint32_t* in0,
                                                   const uint32_t* in1, int n, int r, const uint32_t* recip,
                                                   uint32_t averaged, uint32_t kept) {
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i <= std::min(r, n - 1); ++i) sum = _mm256_add_epi32(sum, two_pixels_avx2(in0[i], in1[i]));
  if (n == 1) {  // the only window of one pixel
    put_two_avx2(out0, out1, in0, in1, 0, sum, averaged, kept);
    return;
  }
  // The columns whose window is clipped on the left; then those whose window is whole
  // and moves on by one pixel in and one out (count 2r + 1); then the rest.
  int i = 0;
  for (; i < std::min(r, n); ++i) box_step_avx2(out0, out1, in0, in1, i, n, r, recip, averaged, kept, sum);
  const __m256i whole = _mm256_set1_epi32(int32_t(recip[2 * r + 1]));
  for (; i <= n - 2 - r; ++i) {
    put_two_avx2(out0, out1, in0, in1, i, divide_box_avx2(sum, whole), averaged, kept);
    sum = _mm256_add_epi32(sum, two_pixels_avx2(in0[i + r + 1], in1[i + r + 1]));
    sum = _mm256_sub_epi32(sum, two_pixels_avx2(in0[i - r], in1[i - r]));
  }
  for (; i < n; ++i) box_step_avx2(out0, out1, in0, in1, i, n, r, recip, averaged, kept, sum);
}

// 32 bytes a step: four registers of sums divided and packed; the packs work per 128-bit
// lane, which the final permute undoes.
__attribute__((target("avx2"))) void box_column_row_avx2(uint32_t* out, const uint32_t* in, uint32_t* sums,
                                                         const uint8_t* enter, const uint8_t* leave, int pixels, int d,
                                                         uint32_t recip, uint32_t averaged, uint32_t kept) {
  const size_t bytes = size_t(pixels) * 4;
  const __m256i m = _mm256_set1_epi32(int32_t(recip));
  const __m256i av = _mm256_set1_epi32(int32_t(averaged)), kv = _mm256_set1_epi32(int32_t(kept));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint8_t* o = reinterpret_cast<uint8_t*>(out);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(in);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i* slot = reinterpret_cast<__m256i*>(sums + i);
    __m256i q0 = _mm256_loadu_si256(slot), q1 = _mm256_loadu_si256(slot + 1);
    __m256i q2 = _mm256_loadu_si256(slot + 2), q3 = _mm256_loadu_si256(slot + 3);
    if (d != 1) {  // a window of one row (an image one row high) is its own mean
      q0 = divide_box_avx2(q0, m), q1 = divide_box_avx2(q1, m);
      q2 = divide_box_avx2(q2, m), q3 = divide_box_avx2(q3, m);
    }
    const __m256i packed = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(q0, q1), _mm256_packus_epi32(q2, q3)), order);
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i),
                        _mm256_or_si256(_mm256_and_si256(packed, av), _mm256_and_si256(input, kv)));
    for (int k = 0; k < 4; ++k) move_window_avx2(slot + k, enter, leave, i + size_t(k) * 8);
  }
  for (; i < bytes; i += 4) {  // whole pixels
    const uint32_t* s = sums + i;
    uint32_t v = 0;
    for (int c = 0; c < 4; ++c) {
      const uint32_t q = d == 1 ? s[c] : uint32_t((uint64_t(s[c]) * recip) >> 32);
      v |= q << (8 * c);
    }
    out[i / 4] = (v & averaged) | (in[i / 4] & kept);
    for (int c = 0; c < 4; ++c) {
      if (enter) sums[i + size_t(c)] += enter[i + size_t(c)];
      if (leave) sums[i + size_t(c)] -= leave[i + size_t(c)];
    }
  }
}

}  // namespace koromi::graphics::effects_fast
