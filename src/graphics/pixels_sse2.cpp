// The tuned pixel routines over 128-bit SSE2 registers (4 pixels a step).
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "graphics/blend_tables.h"
#include "graphics/pixel_sets.h"

namespace koromi::graphics {
namespace {
using V = __m128i;
// Four pixels per step: 16 bytes of a 128-bit register hold four 4-byte BGRA pixels.
constexpr int W = 4;
// _mm_movemask_epi8 gives one bit per byte, 16 bits in all, so this value means that every byte
// lane passed the test.
constexpr unsigned kAllLanes = 0xFFFFu;
}  // namespace

// The included routine bodies are written against these names; this block binds them to SSE2
// intrinsics.
#define V_LOAD(p) _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
#define V_STORE(p, v) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), (v))
#define V_ZERO _mm_setzero_si128()
#define V_SET1_8(v) _mm_set1_epi8(char(v))
#define V_SET1_16(v) _mm_set1_epi16(v)
#define V_SET1_32(v) _mm_set1_epi32(v)
#define V_SET1_64(v) _mm_set1_epi64x(v)
#define V_UNPACKLO8 _mm_unpacklo_epi8
#define V_UNPACKHI8 _mm_unpackhi_epi8
#define V_PACKUS16 _mm_packus_epi16
#define V_MULLO16 _mm_mullo_epi16
#define V_ADD16 _mm_add_epi16
#define V_SUB16 _mm_sub_epi16
#define V_ADD8 _mm_add_epi8
#define V_SRLI16 _mm_srli_epi16
#define V_SHUFLO16 _mm_shufflelo_epi16
#define V_SHUFHI16 _mm_shufflehi_epi16
#define V_AND _mm_and_si128
#define V_OR _mm_or_si128
#define V_XOR _mm_xor_si128
#define V_CMPEQ32 _mm_cmpeq_epi32
#define V_MOVEMASK8 _mm_movemask_epi8
#define V_ADDS_U8 _mm_adds_epu8
#define V_SUBS_U8 _mm_subs_epu8
#define V_MAX_U8 _mm_max_epu8
#define V_MIN_U8 _mm_min_epu8
#define V_CMPEQ16 _mm_cmpeq_epi16
#define V_CMPGT16 _mm_cmpgt_epi16
#define V_CMPGT8 _mm_cmpgt_epi8
#define V_ANDNOT _mm_andnot_si128
#define V_MIN16 _mm_min_epi16
#define V_MAX16 _mm_max_epi16
#define V_UNPACKLO16 _mm_unpacklo_epi16
#define V_UNPACKHI16 _mm_unpackhi_epi16
#define V_PACKS32 _mm_packs_epi32
#define VF __m128
#define VF_FROM_I32 _mm_cvtepi32_ps
#define VF_TO_I32_TRUNC _mm_cvttps_epi32
#define VF_DIV _mm_div_ps
#define VF_MIN _mm_min_ps
#define VF_SET1 _mm_set1_ps
#define VF_SQRT _mm_sqrt_ps
#define VF_MUL _mm_mul_ps
#define VF_SUB _mm_sub_ps
#define V_ADD32 _mm_add_epi32
#define V_SUB32 _mm_sub_epi32
#define V_SRAI32 _mm_srai_epi32
#define V_CMPGT32 _mm_cmpgt_epi32
// A 128-bit register has one lane, so unpack and pack already keep pixel order and the split needs
// no regrouping.
#define V_SPLIT_WORDS(a, b, lo, hi) ((lo) = (a), (hi) = (b))
// The struct name the included code defines, which install_sse2 hands to install_set.
#define KOROMI_SIMD_SET Sse2Set

#include "graphics/pixels_simd.inc"

namespace detail {
// Unlike AVX2, no processor check guards building this set.
void install_sse2(PixelRoutines& r) { install_set<Sse2Set>(r); }
}  // namespace detail

}  // namespace koromi::graphics
