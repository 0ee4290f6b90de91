#pragma once
// The two colour adjustments the compositor applies to a layer's whole image each frame
// it is drawn (tone, then saturation); the layer effects use the same rules on rectangles.
// Alpha bytes pass through unchanged. `dst` may be `src`.
#include <cstddef>
#include <cstdint>

namespace koromi::graphics {

// tone = 0xRRGGBB; per channel with tone byte T: T >= 128 moves toward 255 by
// (T - 128) * (255 - c) >> 7, T < 128 toward 0 by c * (128 - T) >> 7; 0x80 is neutral.
void tone_run(uint8_t* dst, const uint8_t* src, size_t pixels, int32_t tone);

// value 0..256, 128 neutral: below 128 each channel moves toward the grey (b + g + r) / 3;
// above it away from the grey, by a factor lowered per pixel so no channel leaves 0..255.
void saturation_run(uint8_t* dst, const uint8_t* src, size_t pixels, int value);

}  // namespace koromi::graphics
