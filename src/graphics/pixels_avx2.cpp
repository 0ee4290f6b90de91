// The tuned pixel routines over 256-bit AVX2 registers (8 pixels a step); compiled with -mavx2 and
// chosen only when the processor reports AVX2.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "graphics/blend_tables.h"
#include "graphics/pixel_sets.h"

namespace koromi::graphics {
namespace {
using V = __m256i;
// Eight pixels per step: 32 bytes of a 256-bit register hold eight 4-byte BGRA pixels.
constexpr int W = 8;
// _mm256_movemask_epi8 gives one bit per byte, 32 bits in all, so this value means that every byte
// lane passed the test.
constexpr unsigned kAllLanes = 0xFFFFFFFFu;
}  // namespace

// The included routine bodies are written once against these V_ and VF_ names; this block binds
// them to 256-bit AVX2 intrinsics, while the SSE2 file binds the same names to 128-bit ones.
#define V_LOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define V_STORE(p, v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), (v))
#define V_ZERO _mm256_setzero_si256()
#define V_SET1_8(v) _mm256_set1_epi8(char(v))
#define V_SET1_16(v) _mm256_set1_epi16(v)
#define V_SET1_32(v) _mm256_set1_epi32(v)
#define V_SET1_64(v) _mm256_set1_epi64x(v)
#define V_UNPACKLO8 _mm256_unpacklo_epi8
#define V_UNPACKHI8 _mm256_unpackhi_epi8
#define V_PACKUS16 _mm256_packus_epi16
#define V_MULLO16 _mm256_mullo_epi16
#define V_ADD16 _mm256_add_epi16
#define V_SUB16 _mm256_sub_epi16
#define V_ADD8 _mm256_add_epi8
#define V_SRLI16 _mm256_srli_epi16
#define V_SHUFLO16 _mm256_shufflelo_epi16
#define V_SHUFHI16 _mm256_shufflehi_epi16
#define V_AND _mm256_and_si256
#define V_OR _mm256_or_si256
#define V_XOR _mm256_xor_si256
#define V_CMPEQ32 _mm256_cmpeq_epi32
#define V_MOVEMASK8 _mm256_movemask_epi8
#define V_ADDS_U8 _mm256_adds_epu8
#define V_SUBS_U8 _mm256_subs_epu8
#define V_MAX_U8 _mm256_max_epu8
#define V_MIN_U8 _mm256_min_epu8
#define V_CMPEQ16 _mm256_cmpeq_epi16
#define V_CMPGT16 _mm256_cmpgt_epi16
#define V_CMPGT8 _mm256_cmpgt_epi8
#define V_ANDNOT _mm256_andnot_si256
#define V_MIN16 _mm256_min_epi16
#define V_MAX16 _mm256_max_epi16
#define V_UNPACKLO16 _mm256_unpacklo_epi16
#define V_UNPACKHI16 _mm256_unpackhi_epi16
#define V_PACKS32 _mm256_packs_epi32
#define VF __m256
#define VF_FROM_I32 _mm256_cvtepi32_ps
#define VF_TO_I32_TRUNC _mm256_cvttps_epi32
#define VF_DIV _mm256_div_ps
#define VF_MIN _mm256_min_ps
#define VF_SET1 _mm256_set1_ps
#define VF_SQRT _mm256_sqrt_ps
#define VF_MUL _mm256_mul_ps
#define VF_SUB _mm256_sub_ps
#define V_ADD32 _mm256_add_epi32
#define V_SUB32 _mm256_sub_epi32
#define V_SRAI32 _mm256_srai_epi32
#define V_CMPGT32 _mm256_cmpgt_epi32
// AVX2 unpack and pack work inside each 128-bit half. Selector 0x20 joins the low halves of a and
// b, and 0x31 joins their high halves, which regroups the words in pixel order.
#define V_SPLIT_WORDS(a, b, lo, hi) \
  ((lo) = _mm256_permute2x128_si256((a), (b), 0x20), (hi) = _mm256_permute2x128_si256((a), (b), 0x31))
// The struct name the included code defines; install_avx2 passes it to install_set.
#define KOROMI_SIMD_SET Avx2Set

#include "graphics/pixels_simd.inc"

namespace detail {
// Run only when the processor reports AVX2, because pixel_routines_for checks that before it
// builds this set.
void install_avx2(PixelRoutines& r) { install_set<Avx2Set>(r); }
}  // namespace detail

}  // namespace koromi::graphics
