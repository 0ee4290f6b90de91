#pragma once
// The three read-only tables of glyph stamping, computed at compile time.
//
// The glyph bitmap is one bit per pixel with ink as 0-bits; when antialiasing, one output
// pixel covers a 4 x 4 block of bitmap bits (one nibble in each of four rows).
#include <array>
#include <bit>
#include <cstdint>

namespace koromi::text {

inline constexpr int kMaxGlyphSize = 256;

// For a bitmap byte v: ink bits of the high nibble x 256 + ink bits of the low nibble.
inline constexpr std::array<uint16_t, 256> kCoverage = [] {
  std::array<uint16_t, 256> t{};
  for (int v = 0; v < 256; ++v)
    t[v] = uint16_t((4 - std::popcount(unsigned(v >> 4))) * 256 + (4 - std::popcount(unsigned(v & 15))));
  return t;
}();

// Alpha of an output pixel from its ink count 0..16 (the table is padded to 32 entries).
inline constexpr std::array<uint8_t, 32> kCoverageAlpha = [] {
  std::array<uint8_t, 32> t{};
  for (int c = 0; c < 32; ++c) t[c] = uint8_t(18 * c < 255 ? 18 * c : 255);
  return t;
}();

// Side of the square glyph bitmap for a size 0..256: always at least 4 x size + 32, so a
// glyph rendered four times too high for supersampling still fits.
inline constexpr std::array<int, kMaxGlyphSize + 1> kGlyphBitmapSide = [] {
  std::array<int, kMaxGlyphSize + 1> t{};
  for (int s = 0; s <= kMaxGlyphSize; ++s) t[s] = 64 + 32 * (s / 8);
  return t;
}();

}  // namespace koromi::text
