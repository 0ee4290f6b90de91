#pragma once
// The CPU pixel routines: elementary runs (fill, copy, the common blends), the 19 blend
// modes in six variants, and the four job tables the compositor draws through.
//
// Two sets exist. The reference set is plain C++ and follows every formula literally;
// it is the baseline that defines the result. The tuned set (SSE2, and AVX2 where the
// processor has it) computes the same bytes with vector instructions; where it cannot
// do better it uses the reference functions. KOROMI_REFERENCE_PIXELS=1 in the
// environment, or set_pixel_choice(), forces the reference set.
//
// Pixel runs are blue, green, red, alpha bytes. Counts are in pixels unless a routine
// says bytes. Every routine reads and writes exactly the bytes of its run.
//
// Threads: the tables are built once before any drawing and read-only afterwards, so any
// worker may call any routine.
#include <cstddef>
#include <cstdint>

#include "graphics/layer.h"

namespace koromi::format {
struct EngineSettings;
}

namespace koromi::graphics {

// Per-call inputs of a blend function. `weights` is the 256-entry mask weight table
// (masked variants only).
struct BlendArgs {
  int alpha = 256;
  const int32_t* weights = nullptr;
};

// One run of a blend function: dst and src runs of `pixels` pixels; `mask` is the mask
// run (masked variants only; its blue byte selects the weight).
using BlendFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const BlendArgs& args, size_t pixels);

// The elementary run routines, in table order.
struct RunRoutines {
  void (*zero_fill)(uint8_t* buffer, size_t bytes);
  void (*byte_fill)(uint8_t* buffer, size_t bytes, uint8_t value);
  void (*pixel_fill)(uint8_t* buffer, size_t pixels, uint32_t value);
  void (*copy)(uint8_t* dst, const uint8_t* src, size_t bytes);
  void (*normal_alpha)(uint8_t* dst, const uint8_t* src, int alpha, size_t pixels);
  void (*normal_alpha_channel)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*normal_alpha_channel_alpha)(uint8_t* dst, const uint8_t* src, int alpha, size_t pixels);
  // Weights from the mask weight table built for alpha 256.
  void (*normal_masked)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const int32_t* weights, size_t pixels);
  // out = first + floor((second - first) * a / 256) per byte; a = 128 halves each.
  void (*mix)(uint8_t* out, const uint8_t* first, const uint8_t* second, int a, size_t bytes);
  void (*add)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*add_alpha)(uint8_t* dst, const uint8_t* src, int alpha, size_t pixels);
  void (*add_alpha_channel)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*add_alpha_channel_alpha)(uint8_t* dst, const uint8_t* src, int alpha, size_t pixels);
  void (*subtract)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*multiply)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*screen)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*screen_alpha)(uint8_t* dst, const uint8_t* src, int alpha, size_t pixels);
  void (*lighten)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*darken)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*linear_burn)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*linear_light)(uint8_t* dst, const uint8_t* src, size_t pixels);
  // Straight-alpha paste of a source over a destination (the layer paste operations).
  void (*alpha_over)(uint8_t* dst, const uint8_t* src, size_t pixels);
  void (*alpha_over_alpha)(uint8_t* dst, const uint8_t* src, int alpha, size_t pixels);
  void (*alpha_over_weighted)(uint8_t* dst, const uint8_t* src, int dst_alpha, size_t pixels);
  void (*alpha_over_weighted_alpha)(uint8_t* dst, const uint8_t* src, int dst_alpha, int alpha, size_t pixels);
};

// The six variants of a blend mode.
enum class BlendVariant : int {
  Opaque = 0,         // 1: plain, layer alpha 256
  Alpha = 1,          // 2: plain, layer alpha below 256
  Channel = 2,        // 3: source alpha channel, layer alpha 256
  ChannelAlpha = 3,   // 4: source alpha channel, layer alpha below 256
  Masked = 4,         // 5: weights from the mask
  MaskedChannel = 5,  // 6: weights from the mask and the source alpha channel
};
inline constexpr int kBlendVariantCount = 6;

// The four blend jobs the compositor hands to the worker pool.
enum class BlendJob : int { Plain = 101, Masked = 102, AlphaChannel = 103, MaskedAlphaChannel = 104 };

enum class PixelSet { Reference, Sse2, Avx2 };

struct PixelRoutines {
  PixelSet set = PixelSet::Reference;
  RunRoutines run{};
  BlendFn functions[kBlendModeCount][kBlendVariantCount]{};
  // Job tables: [mode][0] for layer alpha >= 256, [mode][1] below.
  BlendFn plain[kBlendModeCount][2]{};
  BlendFn alpha_channel[kBlendModeCount][2]{};
  BlendFn masked[kBlendModeCount][2]{};
  BlendFn masked_alpha_channel[kBlendModeCount]{};

  // The function a job uses for a layer of this mode and alpha.
  BlendFn job_function(BlendJob job, int mode, int alpha) const;
};

// The reference set (always available).
const PixelRoutines& reference_pixel_routines();
// The best tuned set this processor runs (SSE2 at least on x86-64).
const PixelRoutines& tuned_pixel_routines();
// A particular set, or null when this processor cannot run it.
const PixelRoutines* pixel_routines_for(PixelSet set);
// The set drawing uses: the tuned one unless forced to the reference.
const PixelRoutines& active_pixel_routines();
// Chooses the set drawing uses from now on. The environment variable
// KOROMI_REFERENCE_PIXELS=1 chooses the reference set from the start.
enum class PixelChoice { Tuned, Reference };
void set_pixel_choice(PixelChoice choice);
// The start-up choice from the engine settings: the tuned set when either of its two
// enabling settings (SSE, SSE2) is on, as every x86-64 processor has both; the reference
// set otherwise. KOROMI_REFERENCE_PIXELS=1 keeps the reference set whatever the settings.
PixelChoice choose_pixel_routines(const format::EngineSettings& settings);

// The mask weight table for layer alpha a, mask level L and softness V (see the comment
// in the implementation). Negative weights and weights up to 1 leave a pixel unchanged.
void build_mask_weights(int32_t out[256], int alpha, int mask_level, int mask_softness);

}  // namespace koromi::graphics
