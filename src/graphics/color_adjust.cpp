/*
 * Remaps BGRA pixels in place or into a second buffer, keeping alpha: tone maps each channel
 * through a 256-entry table built once per call from its tone byte, and saturation moves each
 * pixel toward or away from its own grey mean.
 */
#include "graphics/color_adjust.h"

#include <algorithm>

namespace koromi::graphics {

void tone_run(uint8_t* dst, const uint8_t* src, size_t pixels, int32_t tone) {
  // One table per channel, in pixel byte order blue, green, red.
  uint8_t table[3][256];
  // The top byte of tone is ignored.
  const int bytes[3] = {tone & 0xFF, (tone >> 8) & 0xFF, (tone >> 16) & 0xFF};
  for (int ch = 0; ch < 3; ++ch) {
    const int t = bytes[ch];
    for (int c = 0; c < 256; ++c) {
      // Example: t = 192, c = 100 gives 100 + (64 * 155 >> 7) = 177.
      table[ch][c] = uint8_t(t >= 128 ? c + (((t - 128) * (255 - c)) >> 7) : c - ((c * (128 - t)) >> 7));
    }
  }
  for (size_t p = 0; p < pixels; ++p, dst += 4, src += 4) {
    dst[0] = table[0][src[0]];
    dst[1] = table[1][src[1]];
    dst[2] = table[2][src[2]];
    dst[3] = src[3];
  }
}

void saturation_run(uint8_t* dst, const uint8_t* src, size_t pixels, int value) {
  for (size_t p = 0; p < pixels; ++p, dst += 4, src += 4) {
    const int c[3] = {src[0], src[1], src[2]};
    const int u = (c[0] + c[1] + c[2]) / 3;
    int out[3];
    if (value <= 128) {
      const int t = 128 - value;
      for (int i = 0; i < 3; ++i) out[i] = c[i] + (((u - c[i]) * t) >> 7);
    } else {
      // Each channel caps k so it stays in range; for c = (200, 100, 0), u = 100, the zero channel
      // caps k at 0, so the pixel keeps its colours.
      int k = value - 128;
      for (int i = 0; i < 3; ++i) {
        if (c[i] > u)
          k = std::min(k, ((255 - c[i]) << 7) / (c[i] - u));
        else if (c[i] < u)
          k = std::min(k, (c[i] * 128) / (u - c[i]));
      }
      for (int i = 0; i < 3; ++i) out[i] = c[i] + ((k * (c[i] - u)) >> 7);
    }
    dst[0] = uint8_t(std::clamp(out[0], 0, 255));
    dst[1] = uint8_t(std::clamp(out[1], 0, 255));
    dst[2] = uint8_t(std::clamp(out[2], 0, 255));
    dst[3] = src[3];
  }
}

}  // namespace koromi::graphics
