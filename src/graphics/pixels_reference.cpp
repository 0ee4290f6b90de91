// The reference pixel routines: every formula written out literally, one byte at a time.
// They define the results; the tuned sets are tested against them.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "format/engine_settings.h"
#include "graphics/blend_tables.h"
#include "graphics/pixel_sets.h"

namespace koromi::graphics {

namespace {

// The shared blend tables, read by every reference routine.
const BlendTables& tables() { return *blend_tables(); }

// The blended value of one byte. Mode 0 returns the source. Mode 1 (used by add) indexes its table
// by d + s, 0..510. Mode 2 (used by subtract) indexes by s - d + 255, also 0..510. Every other
// mode looks up a 256x256 table at s * 256 + d.
template <int Mode>
inline int channel(const BlendTables& t, int s, int d) {
  if constexpr (Mode == 0)
    return s;
  else if constexpr (Mode == 1)
    return t.add[d + s];
  else if constexpr (Mode == 2)
    return t.subtract[s - d + 255];
  else
    return t.channel[Mode][s * 256 + d];
}

// Generic variants. ">> 8" of a signed product is the floor of the division by 256.
template <int Mode>
void generic_opaque(uint8_t* d, const uint8_t* s, const uint8_t*, const BlendArgs&, size_t n) {
  // All four bytes, alpha included, are replaced by the blended value.
  const BlendTables& t = tables();
  for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t(channel<Mode>(t, s[i], d[i]));
}

template <int Mode>
void generic_alpha(uint8_t* d, const uint8_t* s, const uint8_t*, const BlendArgs& args, size_t n) {
  const BlendTables& t = tables();
  const int a = args.alpha;
  // The result moves from d toward the blend by a/256, floored. For d 100, blend 200, a 128: 100 +
  // 50 = 150. For d 200, blend 100: (-100 * 128) >> 8 = -50, so 150. A difference of -1 with a 1
  // still gives -1.
  for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t(d[i] + (((channel<Mode>(t, s[i], d[i]) - d[i]) * a) >> 8));
}

template <int Mode>
inline void blend_colour(const BlendTables& t, uint8_t* d, const uint8_t* s, int w, int shift) {
  // Only the three colour bytes change; the destination alpha is left as it was. A shift of 8
  // suits weights up to 256, and a shift of 16 suits products of two weights.
  for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] + (((channel<Mode>(t, s[c], d[c]) - d[c]) * w) >> shift));
}

template <int Mode>
void generic_channel(uint8_t* d, const uint8_t* s, const uint8_t*, const BlendArgs&, size_t n) {
  const BlendTables& t = tables();
  // The weight is sa + 1, so sa 255 gives 256 and the full blend. Sa 0 gives weight 1, which
  // changes a byte only where the blend is below it (by -1 from the floor).
  for (size_t p = 0; p < n; ++p, d += 4, s += 4) blend_colour<Mode>(t, d, s, s[3] + 1, 8);
}

template <int Mode>
void generic_channel_alpha(uint8_t* d, const uint8_t* s, const uint8_t*, const BlendArgs& args, size_t n) {
  const BlendTables& t = tables();
  const int a = args.alpha;
  // (a * sa + a) >> 8 is a * (sa + 1) / 256. For a 128 and sa 255: (32640 + 128) >> 8 = 128.
  for (size_t p = 0; p < n; ++p, d += 4, s += 4) blend_colour<Mode>(t, d, s, (a * s[3] + a) >> 8, 8);
}

template <int Mode>
void generic_masked(uint8_t* d, const uint8_t* s, const uint8_t* m, const BlendArgs& args, size_t n) {
  const BlendTables& t = tables();
  for (size_t p = 0; p < n; ++p, d += 4, s += 4, m += 4) {
    const int w = args.weights[m[0]];
    // Weights of 1 or less, negative ones included, leave the pixel untouched.
    if (w > 1) blend_colour<Mode>(t, d, s, w, 8);
  }
}

template <int Mode>
void generic_masked_channel(uint8_t* d, const uint8_t* s, const uint8_t* m, const BlendArgs& args, size_t n) {
  const BlendTables& t = tables();
  for (size_t p = 0; p < n; ++p, d += 4, s += 4, m += 4) {
    const int w = args.weights[m[0]];
    if (w <= 1) continue;
    // Mode 0 uses w * sa, and the others use w * (sa + 1). With w 256 and sa 255, mode 0 gives
    // 65280 and moves a difference of 255 by 254, while the others give 65536 and move it fully.
    const int w2 = Mode == 0 ? w * s[3] : w + w * s[3];
    blend_colour<Mode>(t, d, s, w2, 16);
  }
}

template <int Mode>
void install_mode(PixelRoutines& r) {
  // The six variants go in BlendVariant order, 0 opaque through 5 masked channel.
  r.functions[Mode][0] = generic_opaque<Mode>;
  r.functions[Mode][1] = generic_alpha<Mode>;
  r.functions[Mode][2] = generic_channel<Mode>;
  r.functions[Mode][3] = generic_channel_alpha<Mode>;
  r.functions[Mode][4] = generic_masked<Mode>;
  r.functions[Mode][5] = generic_masked_channel<Mode>;
}

// The fold instantiates install_mode for every mode 0..kBlendModeCount-1.
template <int... Modes>
void install_modes(PixelRoutines& r, std::integer_sequence<int, Modes...>) {
  (install_mode<Modes>(r), ...);
}

// Straight-alpha paste. The new alpha is A = dA + sA - dA * sA / 255 and each colour
// moves toward the source by sA / A; with A = 0 (both transparent) nothing moves.
inline void alpha_over_pixel(const BlendTables& t, uint8_t* d, const uint8_t* s, int source_alpha, int dest_alpha) {
  // With dA 255 and sA 128: 255 + 128 - 128 = 255. Both zero gives A 0. The division truncates.
  // The colour weight comes from the reciprocal table at [A][sA], and the alpha byte is set to A
  // rather than blended.
  const int A = dest_alpha + source_alpha - dest_alpha * source_alpha / 255;
  const int w = t.reciprocal[A][source_alpha];
  for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] + (((s[c] - d[c]) * w) >> 8));
  d[3] = uint8_t(A);
}

// The reference set has no generic overrides, because install_generic already puts the literal
// forms in place.
struct Reference {
  static void install_generic_overrides(PixelRoutines&) {}
  static void zero_fill(uint8_t* b, size_t bytes) { std::memset(b, 0, bytes); }
  static void byte_fill(uint8_t* b, size_t bytes, uint8_t v) { std::memset(b, v, bytes); }
  static void pixel_fill(uint8_t* b, size_t n, uint32_t v) {
    // memcpy stores the 32-bit value in the machine's byte order without needing an aligned store.
    for (size_t i = 0; i < n; ++i) std::memcpy(b + i * 4, &v, 4);
  }
  // memmove, so the destination and source runs may overlap.
  static void copy(uint8_t* d, const uint8_t* s, size_t bytes) { std::memmove(d, s, bytes); }
  static void normal_alpha(uint8_t* d, const uint8_t* s, int a, size_t n) {
    // The halving path can differ from the general formula by one. For d 1 and s 1 it gives 0 + 0
    // = 0, while the formula keeps 1.
    if (a == 128) {
      for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t((d[i] >> 1) + (s[i] >> 1));
      return;
    }
    for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t(d[i] + (((s[i] - d[i]) * a) >> 8));
  }
  static void normal_alpha_channel(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t p = 0; p < n; ++p, d += 4, s += 4) {
      const int sa = s[3];
      // Alpha is blended too. The weights (256 - sa) and (sa + 1) sum to 257, so sa 255 yields s
      // exactly and sa 0 yields d exactly.
      for (int c = 0; c < 4; ++c) d[c] = uint8_t((d[c] * (256 - sa) + s[c] * (sa + 1)) >> 8);
    }
  }
  static void normal_alpha_channel_alpha(uint8_t* d, const uint8_t* s, int a, size_t n) {
    for (size_t p = 0; p < n; ++p, d += 4, s += 4) {
      const int w = (a * s[3]) >> 8;
      for (int c = 0; c < 4; ++c) d[c] = uint8_t((d[c] * (256 - w) + s[c] * (w + 1)) >> 8);
    }
  }
  static void normal_masked(uint8_t* d, const uint8_t* s, const uint8_t* m, const int32_t* weights, size_t n) {
    for (size_t p = 0; p < n; ++p, d += 4, s += 4, m += 4) {
      const int w = weights[m[0]];
      if (w <= 1) continue;
      // Subtracting the floor of w * (d - s) rounds the move toward s upward. With d 0, s 1 and w
      // 128 the result is 1, where blend_colour would give 0.
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] - ((w * (d[c] - s[c])) >> 8));
    }
  }
  // The same halving shortcut as normal_alpha, over a byte count rather than pixels, with separate
  // output.
  static void mix(uint8_t* out, const uint8_t* f, const uint8_t* s, int a, size_t bytes) {
    if (a == 128) {
      for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t((f[i] >> 1) + (s[i] >> 1));
      return;
    }
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(f[i] + (((s[i] - f[i]) * a) >> 8));
  }
  static void add(uint8_t* d, const uint8_t* s, size_t n) { generic_opaque<1>(d, s, nullptr, {}, n); }
  static void add_alpha(uint8_t* d, const uint8_t* s, int a, size_t n) {
    // The source is scaled by a and added with a cap at 255, on all four bytes.
    for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t(std::min(d[i] + ((a * s[i]) >> 8), 255));
  }
  static void add_alpha_channel(uint8_t* d, const uint8_t* s, size_t n) { generic_channel<1>(d, s, nullptr, {}, n); }
  static void add_alpha_channel_alpha(uint8_t* d, const uint8_t* s, int a, size_t n) {
    BlendArgs args;
    args.alpha = a;
    generic_channel_alpha<1>(d, s, nullptr, args, n);
  }
  static void subtract(uint8_t* d, const uint8_t* s, size_t n) { generic_opaque<2>(d, s, nullptr, {}, n); }
  static void multiply(uint8_t* d, const uint8_t* s, size_t n) {
    // (s + 1) * d >> 8: s 255 keeps d, and s 0 gives 0 for every d.
    for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t(((s[i] + 1) * d[i]) >> 8);
  }
  static void screen(uint8_t* d, const uint8_t* s, size_t n) {
    // Screen as s + d minus the product above: s 255 gives 255, and s 0 keeps d.
    for (size_t i = 0; i < n * 4; ++i) d[i] = uint8_t(s[i] + d[i] - (((s[i] + 1) * d[i]) >> 8));
  }
  static void screen_alpha(uint8_t* d, const uint8_t* s, int a, size_t n) {
    BlendArgs args;
    args.alpha = a;
    // The alpha form takes the generic mode 5 path through the tables.
    generic_alpha<5>(d, s, nullptr, args, n);
  }
  // These opaque routines reuse the generic forms of modes 6, 7, 13 and 17.
  static void lighten(uint8_t* d, const uint8_t* s, size_t n) { generic_opaque<6>(d, s, nullptr, {}, n); }
  static void darken(uint8_t* d, const uint8_t* s, size_t n) { generic_opaque<7>(d, s, nullptr, {}, n); }
  static void linear_burn(uint8_t* d, const uint8_t* s, size_t n) { generic_opaque<13>(d, s, nullptr, {}, n); }
  static void linear_light(uint8_t* d, const uint8_t* s, size_t n) { generic_opaque<17>(d, s, nullptr, {}, n); }
  static void alpha_over(uint8_t* d, const uint8_t* s, size_t n) {
    const BlendTables& t = tables();
    // Both alphas are used as stored. The variants below scale the source alpha by a, the
    // destination alpha by da, or both, each with >> 8.
    for (size_t p = 0; p < n; ++p, d += 4, s += 4) alpha_over_pixel(t, d, s, s[3], d[3]);
  }
  static void alpha_over_alpha(uint8_t* d, const uint8_t* s, int a, size_t n) {
    const BlendTables& t = tables();
    for (size_t p = 0; p < n; ++p, d += 4, s += 4) alpha_over_pixel(t, d, s, (s[3] * a) >> 8, d[3]);
  }
  static void alpha_over_weighted(uint8_t* d, const uint8_t* s, int da, size_t n) {
    const BlendTables& t = tables();
    for (size_t p = 0; p < n; ++p, d += 4, s += 4) alpha_over_pixel(t, d, s, s[3], (d[3] * da) >> 8);
  }
  static void alpha_over_weighted_alpha(uint8_t* d, const uint8_t* s, int da, int a, size_t n) {
    const BlendTables& t = tables();
    for (size_t p = 0; p < n; ++p, d += 4, s += 4) alpha_over_pixel(t, d, s, (s[3] * a) >> 8, (d[3] * da) >> 8);
  }
};

const PixelRoutines* build_set(PixelSet set) {
  // One record per PixelSet, indexed by its value. Each is built at most once, through the
  // function-local statics of the callers.
  static PixelRoutines sets[3];
  PixelRoutines& r = sets[int(set)];
  r.set = set;
  // Generic forms fill every slot first. The set's install then overwrites the dedicated slots and
  // rebuilds the job tables from the result.
  detail::install_generic(r);
  switch (set) {
    case PixelSet::Reference:
      detail::install_reference(r);
      break;
    case PixelSet::Sse2:
      detail::install_sse2(r);
      break;
    case PixelSet::Avx2:
      detail::install_avx2(r);
      break;
  }
  return &r;
}

bool reference_forced_by_environment() {
  const char* v = std::getenv("KOROMI_REFERENCE_PIXELS");
  // Only the exact string "1" forces the reference set.
  return v && std::strcmp(v, "1") == 0;
}

// Null until active_pixel_routines first runs or a choice is set. Acquire and release pair the
// pointer with the built record.
std::atomic<const PixelRoutines*> g_active{nullptr};

}  // namespace

namespace detail {

void install_generic(PixelRoutines& r) { install_modes(r, std::make_integer_sequence<int, kBlendModeCount>()); }

void install_job_tables(PixelRoutines& r) {
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    r.plain[mode][0] = r.functions[mode][0];
    r.plain[mode][1] = r.functions[mode][1];
    r.alpha_channel[mode][0] = r.functions[mode][2];
    r.alpha_channel[mode][1] = r.functions[mode][3];
    // Both masked slots share one function, because build_mask_weights already scales the weights
    // by the layer alpha.
    r.masked[mode][0] = r.masked[mode][1] = r.functions[mode][4];
    r.masked_alpha_channel[mode] = r.functions[mode][5];
  }
}

void install_reference(PixelRoutines& r) { install_set<Reference>(r); }

}  // namespace detail

BlendFn PixelRoutines::job_function(BlendJob job, int mode, int alpha) const {
  // An out-of-range mode falls back to mode 0, and alpha 256 or more selects slot 0.
  if (mode < 0 || mode >= kBlendModeCount) mode = 0;
  const int slot = alpha >= 256 ? 0 : 1;
  switch (job) {
    case BlendJob::Plain:
      return plain[mode][slot];
    case BlendJob::AlphaChannel:
      return alpha_channel[mode][slot];
    case BlendJob::Masked:
      return masked[mode][slot];
    case BlendJob::MaskedAlphaChannel:
      return masked_alpha_channel[mode];
  }
  // Reached only for a job value outside the four enumerators.
  return plain[mode][slot];
}

const PixelRoutines& reference_pixel_routines() {
  static const PixelRoutines* set = build_set(PixelSet::Reference);
  return *set;
}

const PixelRoutines& tuned_pixel_routines() {
  // AVX2 when the processor has it, else SSE2.
  static const PixelRoutines* set =
      pixel_routines_for(PixelSet::Avx2) ? pixel_routines_for(PixelSet::Avx2) : pixel_routines_for(PixelSet::Sse2);
  return *set;
}

const PixelRoutines* pixel_routines_for(PixelSet set) {
  switch (set) {
    case PixelSet::Reference:
      return &reference_pixel_routines();
    case PixelSet::Sse2: {
      static const PixelRoutines* sse2 = build_set(PixelSet::Sse2);
      return sse2;
    }
    case PixelSet::Avx2: {
      // The CPU check comes before the static, so an AVX2 record is never built on a processor
      // without AVX2.
      if (!__builtin_cpu_supports("avx2")) return nullptr;
      static const PixelRoutines* avx2 = build_set(PixelSet::Avx2);
      return avx2;
    }
  }
  return nullptr;
}

const PixelRoutines& active_pixel_routines() {
  const PixelRoutines* active = g_active.load(std::memory_order_acquire);
  if (active) return *active;
  // With nothing chosen yet, the environment decides, and that decision is stored for later calls.
  active = reference_forced_by_environment() ? &reference_pixel_routines() : &tuned_pixel_routines();
  g_active.store(active, std::memory_order_release);
  return *active;
}

void set_pixel_choice(PixelChoice choice) {
  g_active.store(choice == PixelChoice::Reference ? &reference_pixel_routines() : &tuned_pixel_routines(),
                 std::memory_order_release);
}

PixelChoice choose_pixel_routines(const format::EngineSettings& settings) {
  // Tuned only when SSE or SSE2 is on and the environment does not force the reference set.
  const PixelChoice choice = (settings.sse || settings.sse2) && !reference_forced_by_environment()
                                 ? PixelChoice::Tuned
                                 : PixelChoice::Reference;
  set_pixel_choice(choice);
  return choice;
}

// The weight of a mask pixel k (its blue byte):
// - softness 256: a hard threshold, 0 below 256 - L and 256 from there on;
// - otherwise e = L * (V >> 1) + L + ((k * V) >> 1) - 128 * V, weight e + 1 below 256,
//   else 256 (softness 0 gives L + 1 everywhere; larger softness a steeper ramp);
// and every weight is finally scaled by the layer alpha.
void build_mask_weights(int32_t out[256], int alpha, int level, int softness) {
  for (int k = 0; k < 256; ++k) {
    int w;
    if (softness == 256) {
      // A hard threshold. Level 0 gives weight 0 for every k, and level 256 gives 256 for every k.
      w = k < 256 - level ? 0 : 256;
    } else {
      // Softness 0 reduces e to L. Softness 2 gives e = 2L + k - 256, so L 64 and k 200 give e 72
      // and a weight of 73.
      const int e = level * (softness >> 1) + level + ((k * softness) >> 1) - 128 * softness;
      w = e < 256 ? e + 1 : 256;
    }
    // Scaled by the layer alpha: alpha 128 turns weight 256 into 128.
    out[k] = (alpha * w) >> 8;
  }
}

}  // namespace koromi::graphics
