/*
 * Builds one heap block of lookup tables for the blend modes and layer effects on first use, and
 * hands out a pointer to it. blend_channel defines each mode's result for a source byte s and a
 * destination byte d. build() stores that result for all 65,536 pairs of every mode, then fills
 * the helper tables from plain integer formulas. blend_tables() keeps the block in a
 * function-local static, so the build runs once and every later call returns its result, null
 * included.
 */
#include "graphics/blend_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace koromi::graphics {

namespace {

int clamp255(int v) { return std::clamp(v, 0, 255); }

// Soft light is evaluated in floating point when the table is built; the weight is
// truncated toward zero and the shifts are arithmetic.
int soft_light(int s, int d) {
  constexpr double K = 16384.0;
  int w;
  int t;
  // An s of 128 leaves d unchanged in both later branches, since (s - 128) is 0; an s below 128
  // makes the shifted term negative and lowers d.
  if (s < 128) {
    w = int(K - std::sqrt(double(256 - d)));
    t = d + (((s - 128) * w) >> 15);
  } else if (d <= 32) {
    w = int(K - (768.0 - 8.0 * d) * std::sqrt(double(256 - d)));
    t = d + (((s - 128) * w) >> 15);
  } else {
    w = int(K - std::sqrt(double(256 - d)));
    t = d + (((s - 128) * w) >> 16);
  }
  return clamp255(t);
}

}  // namespace

int blend_channel(BlendMode mode, int s, int d) {
  switch (mode) {
    case BlendMode::Normal:
      return s;
    case BlendMode::Add:
      return std::min(d + s, 255);
    case BlendMode::Subtract:
      return std::max(s - d, 0);
    case BlendMode::Multiply:
      return s * d / 255;
    case BlendMode::Divide:
      return d == 0 ? std::min(255 * s, 255) : std::min(255 * s / d, 255);
    case BlendMode::Screen:
      return s + d - s * d / 255;
    case BlendMode::Lighten:
      return std::max(s, d);
    case BlendMode::Darken:
      return std::min(s, d);
    case BlendMode::Difference:
      return std::abs(s - d);
    case BlendMode::Exclusion:
      return s + d - 2 * (s * d / 255);
    case BlendMode::Overlay:
      if (d < 128) return 2 * s * d / 255;
      if (d == 128) return s;
      return s * (512 - 2 * d) / 255 + 2 * d - 257;
    case BlendMode::ColorDodge:
      // For bytes, 256 - s and s + 1 are both at least 1, so neither division here can be by zero.
      return std::min(256 * d / (256 - s), 255);
    case BlendMode::ColorBurn:
      return std::max(255 - (255 - d) * 256 / (s + 1), 0);
    case BlendMode::LinearBurn:
      return clamp255(s + d - 255);
    case BlendMode::HardLight:
      if (s < 128) return 2 * s * d / 255;
      if (s == 128) return d;
      return d * (512 - 2 * s) / 255 + 2 * s - 257;
    case BlendMode::SoftLight:
      return soft_light(s, d);
    case BlendMode::VividLight:
      // An s of 0 or 255 is handled first, so neither divisor, 2s or 510 - 2s, reaches zero.
      if (s == 0) return 0;
      if (s < 128) return std::max(255 * (2 * s + d - 255) / (2 * s), 0);
      if (s == 255) return 255;
      return std::min(255 * d / (510 - 2 * s), 255);
    case BlendMode::LinearLight:
      return clamp255(d + 2 * s - 256);
    case BlendMode::PinLight:
      return s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
    default:
      return d;
  }
}

namespace {

BlendTables* build() {
  // nothrow new makes a failed allocation return null for the caller to report instead of
  // throwing.
  auto* t = new (std::nothrow) BlendTables;
  if (!t) return nullptr;
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    for (int s = 0; s < 256; ++s) {
      for (int d = 0; d < 256; ++d) t->channel[mode][s * 256 + d] = uint8_t(blend_channel(BlendMode(mode), s, d));
    }
  }
  for (int i = 0; i < 511; ++i) {
    t->add[i] = uint8_t(std::min(i, 255));
    t->subtract[i] = uint8_t(std::max(i - 255, 0));
  }
  for (int c = 0; c <= 256; ++c) {
    for (int j = 0; j < 512; ++j) {
      // Integer division truncates toward zero: c = 128 and j = 0 give -32640 / 256 = -127.
      t->p256[c][j] = int16_t(c * (j - 255) / 256);
      t->p255[c][j] = int16_t(c * (j - 255) / 255);
    }
  }
  for (int k = 0; k < 256; ++k) t->reciprocal[0][k] = 0;
  for (int b = 1; b < 256; ++b) {
    for (int k = 0; k < 256; ++k) t->reciprocal[b][k] = uint16_t(k * 256 / b);
  }
  for (int j = 0; j < 256; ++j) {
    for (int k = 0; k < 256; ++k) t->product[j][k] = uint8_t(j * k / 255);
  }
  return t;
}

}  // namespace

const BlendTables* blend_tables() {
  static const std::unique_ptr<BlendTables> tables(build());
  return tables.get();
}

}  // namespace koromi::graphics
