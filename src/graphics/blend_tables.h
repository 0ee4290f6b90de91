#pragma once
// The lookup tables of the blend modes, built once before any drawing.
//
// channel[mode][s * 256 + d] is the channel function T(s, d) of a blend mode for source
// byte s and destination byte d; the generic blend variants look every byte up there,
// so no division happens per pixel. The other tables serve the layer effects.
//
// Threads: built by the first call (start-up, main thread); read-only afterwards.
#include <cstdint>

#include "graphics/layer.h"

namespace koromi::graphics {

struct BlendTables {
  uint8_t channel[kBlendModeCount][256 * 256];
  uint8_t add[511];               // min(i, 255), indexed by d + s
  uint8_t subtract[511];          // max(i - 255, 0), indexed by s - d + 255
  int16_t p256[257][512];         // c * (j - 255) / 256, truncated toward zero
  int16_t p255[257][512];         // c * (j - 255) / 255
  uint16_t reciprocal[256][256];  // k * 256 / b; row 0 is all zero (no division by zero)
  uint8_t product[256][256];      // j * k / 255
};

// The channel function of one mode, computed directly (the tables are built from it).
int blend_channel(BlendMode mode, int s, int d);

// The tables; null when they could not be allocated (the caller reports 100010).
const BlendTables* blend_tables();

}  // namespace koromi::graphics
