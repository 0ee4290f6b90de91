#include "text/stamp.h"

#include <array>
#include <limits>

#include "text/glyph_tables.h"

namespace koromi::text {
namespace {

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

struct Rgb {
  int r, g, b;
};
Rgb split(uint32_t c) { return {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)}; }
uint32_t join(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

// a + (b - a) * num / den per component, truncating toward zero; den 0 (a cell one pixel
// wide or high) stays at a.
Rgb lerp(Rgb a, Rgb b, int num, int den) {
  if (den == 0) return a;
  return {a.r + (b.r - a.r) * num / den, a.g + (b.g - a.g) * num / den, a.b + (b.b - a.b) * num / den};
}

// The layer's corners moved onto the glyph's own corners, so that interpolation in glyph
// coordinates gives the colours that are fixed on the layer.
CornerColours glyph_corners(const CornerColours& layer, int orientation) {
  switch (orientation) {
    case 1:
      return {layer.top_right, layer.bottom_right, layer.top_left, layer.bottom_left};
    case 2:
      return {layer.bottom_right, layer.bottom_left, layer.top_right, layer.top_left};
    case 3:
      return {layer.bottom_left, layer.top_left, layer.bottom_right, layer.top_right};
    default:
      return layer;
  }
}

// Source-over on straight colour with the glyph alpha a (0..255).
uint32_t composite(uint32_t dst, uint32_t rgb, int a) {
  int a1 = a + 1;
  int da = int(dst >> 24);
  int na = (da + a1 - ((da * a1) >> 8) - 1) & 255;
  uint32_t out = uint32_t(na) << 24;
  for (int shift = 0; shift <= 16; shift += 8) {
    int c = int((dst >> shift) & 255);
    int cs = int((rgb >> shift) & 255);
    out |= uint32_t((c + (cs - c) * a1 / (na + 1)) & 255) << shift;
  }
  return out;
}

// 2^32 / d rounded up, for d 1..256: for |n| below 2^17, (|n| x kReciprocal[d]) >> 32 is
// exactly |n| / d, so the blend's three divisions by the new alpha become multiplications.
constexpr std::array<uint64_t, 257> kReciprocal = [] {
  std::array<uint64_t, 257> t{};
  for (uint64_t d = 1; d <= 256; ++d) t[d] = ((uint64_t(1) << 32) + d - 1) / d;
  return t;
}();

// `composite` with the divisions as multiplications, remembering its last answer: along
// a row of a cell most pixels repeat the last layer pixel, colour and alpha.
class FastComposite {
 public:
  uint32_t operator()(uint32_t dst, uint32_t rgb, int a) {
    if (dst == m_dst && rgb == m_rgb && a == m_a) return m_out;
    const int a1 = a + 1;
    const int da = int(dst >> 24);
    const int na = (da + a1 - ((da * a1) >> 8) - 1) & 255;
    const uint64_t r = kReciprocal[size_t(na + 1)];
    uint32_t out = uint32_t(na) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int c = int((dst >> shift) & 255);
      const int n = (int((rgb >> shift) & 255) - c) * a1;
      const int q = n >= 0 ? int((uint64_t(n) * r) >> 32) : -int((uint64_t(-n) * r) >> 32);
      out |= uint32_t((c + q) & 255) << shift;
    }
    m_dst = dst;
    m_rgb = rgb;
    m_a = a;
    m_out = out;
    return out;
  }

 private:
  uint32_t m_dst = 0;
  uint32_t m_rgb = 0;
  int m_a = -1;  // nothing remembered yet
  uint32_t m_out = 0;
};

}  // namespace

CornerColours corner_colours(int64_t colour1, int64_t colour2, int gradient) {
  uint32_t c1 = uint32_t(colour1) & 0xFFFFFF;
  uint32_t c2 = colour2 == -1 ? c1 : uint32_t(colour2) & 0xFFFFFF;
  Rgb a = split(c1), b = split(c2);
  uint32_t m = join({a.r + (b.r - a.r) / 2, a.g + (b.g - a.g) / 2, a.b + (b.b - a.b) / 2});
  switch (gradient) {
    case 1:
      return {c1, c1, c2, c2};
    case 2:
      return {c2, c2, c1, c1};
    case 3:
      return {c1, c2, c1, c2};
    case 4:
      return {c2, c1, c2, c1};
    case 5:
      return {c1, m, m, c2};
    case 6:
      return {m, c1, c2, m};
    case 7:
      return {c2, m, m, c1};
    case 8:
      return {m, c2, c1, m};
    // Type 0, and any type outside 0..8 that reached the slot unchecked: colour 1 only.
    default:
      return {c1, c1, c1, c1};
  }
}

CellOffset orient(int orientation, int size, int height, int j, int i) {
  switch (orientation) {
    case 1:
      return {height - 1 - i, j};
    case 2:
      return {size - 1 - j, height - 1 - i};
    case 3:
      return {i, size - 1 - j};
    default:
      return {j, i};
  }
}

bool cell_fits(const StampStyle& style, int64_t x, int64_t y, int layer_width, int layer_height) {
  // A size of 0, a size beyond the glyph tables, or a height so small against the size
  // that the row mapping (100 x height) / size is 0 gives no usable cell.
  if (style.size < 1 || style.size > kMaxGlyphSize || style.height < 1) return false;
  if ((100 * int64_t(style.height)) / style.size == 0) return false;
  // Orientations 4..8 can be stored in a slot but place nothing.
  if (style.orientation < 0 || style.orientation > 3) return false;
  bool turned = style.orientation == 1 || style.orientation == 3;
  int64_t w = turned ? style.height : style.size;
  int64_t h = turned ? style.size : style.height;
  if (x < 0 || y < 0) return false;
  return x + w - 1 < layer_width && y + h - 1 < layer_height;
}

bool stamp_glyph(PixelBuffer& layer, const GlyphImage& glyph, const StampStyle& style, int64_t x, int64_t y) {
  if (layer.empty() || !glyph.bits || glyph.side <= 0) return false;
  if (!cell_fits(style, x, y, layer.width(), layer.height())) return false;
  const int size = style.size;
  const int height = style.height;
  const int ratio = int((100 * int64_t(height)) / size);
  const int side = glyph.side;
  const int stride = glyph.stride();
  const bool antialias = style.antialias == 1;
  const bool blend = style.blend == 1;
  // A bitmap narrower than the cell (not rendered for this size) would be read past its rows.
  if ((antialias ? (size - 1) / 2 : (size - 1) / 8) >= stride) return false;
  const CornerColours corners =
      glyph_corners(corner_colours(style.colour1, style.colour2, style.gradient), style.orientation);
  const Rgb tl = split(corners.top_left), tr = split(corners.top_right);
  const Rgb bl = split(corners.bottom_left), br = split(corners.bottom_right);

  for (int i = 0; i < height; ++i) {
    const Rgb left = lerp(tl, bl, i, height - 1);
    const Rgb right = lerp(tr, br, i, height - 1);
    const bool flat = join(left) == join(right);
    const uint32_t flat_rgb = join(left);
    const int r = antialias ? int((400 * int64_t(i)) / ratio) : int((100 * int64_t(i)) / ratio);
    for (int j = 0; j < size; ++j) {
      const uint32_t rgb = flat ? flat_rgb : join(lerp(left, right, j, size - 1));
      const CellOffset at = orient(style.orientation, size, height, j, i);
      uint32_t& pixel = layer.pixels32(int(y) + at.dy)[int(x) + at.dx];
      if (antialias) {
        int ink = 0;
        for (int q = 0; q < 4; ++q) {
          const int row = r + q;
          if (row >= side) break;
          const uint16_t cov = kCoverage[glyph.bits[size_t(row) * size_t(stride) + size_t(j / 2)]];
          ink += (j & 1) ? (cov & 0xFF) : (cov >> 8);
        }
        const int a = kCoverageAlpha[ink];
        pixel = blend ? composite(pixel, rgb, a) : (uint32_t(a) << 24 | rgb);
      } else {
        bool ink = false;
        if (r < side && j < side)
          ink = ((glyph.bits[size_t(r) * size_t(stride) + size_t(j / 8)] >> (7 - (j & 7))) & 1) == 0;
        if (ink)
          pixel = 0xFF000000u | rgb;
        else if (!blend)
          pixel = 0xFF000000u;
      }
    }
  }
  return true;
}

bool make_glyph_cell(const GlyphImage& glyph, int size, int height, bool antialias, std::vector<uint8_t>& out) {
  if (!glyph.bits || glyph.side <= 0) return false;
  if (size < 1 || size > kMaxGlyphSize || height < 1) return false;
  const int ratio = int((100 * int64_t(height)) / size);
  if (ratio == 0) return false;
  const int side = glyph.side;
  const int stride = glyph.stride();
  if ((antialias ? (size - 1) / 2 : (size - 1) / 8) >= stride) return false;
  out.assign(size_t(size) * size_t(height), 0);
  uint8_t* cell = out.data();
  for (int i = 0; i < height; ++i, cell += size) {
    const int r = antialias ? int((400 * int64_t(i)) / ratio) : int((100 * int64_t(i)) / ratio);
    if (antialias) {
      // Four bitmap rows give one cell row; rows past the bitmap add no ink.
      const uint8_t* rows[4] = {};
      for (int q = 0; q < 4 && r + q < side; ++q) rows[q] = glyph.bits + size_t(r + q) * size_t(stride);
      for (int j = 0; j < size; ++j) {
        int ink = 0;
        for (const uint8_t* row : rows) {
          if (!row) break;
          const uint16_t cov = kCoverage[row[j / 2]];
          ink += (j & 1) ? (cov & 0xFF) : (cov >> 8);
        }
        cell[j] = kCoverageAlpha[size_t(ink)];
      }
    } else if (r < side) {
      const uint8_t* row = glyph.bits + size_t(r) * size_t(stride);
      for (int j = 0; j < size && j < side; ++j) cell[j] = ((row[j / 8] >> (7 - (j & 7))) & 1) == 0 ? 255 : 0;
    }
  }
  return true;
}

bool stamp_cell(PixelBuffer& layer, const uint8_t* cell, const StampStyle& style, int64_t x, int64_t y) {
  if (layer.empty() || !cell) return false;
  if (!cell_fits(style, x, y, layer.width(), layer.height())) return false;
  const int size = style.size;
  const int height = style.height;
  const bool antialias = style.antialias == 1;
  const bool blend = style.blend == 1;
  const int orientation = style.orientation;
  const CornerColours corners =
      glyph_corners(corner_colours(style.colour1, style.colour2, style.gradient), orientation);
  const Rgb tl = split(corners.top_left), tr = split(corners.top_right);
  const Rgb bl = split(corners.bottom_left), br = split(corners.bottom_right);
  FastComposite over;

  for (int i = 0; i < height; ++i, cell += size) {
    const Rgb left = lerp(tl, bl, i, height - 1);
    const Rgb right = lerp(tr, br, i, height - 1);
    const bool flat = join(left) == join(right);
    const uint32_t flat_rgb = join(left);
    // Upright cells walk a layer row; turned ones go through the orientation's mapping.
    uint32_t* upright = orientation == 0 ? layer.pixels32(int(y) + i) + x : nullptr;
    if (upright && flat && antialias) {
      // The usual row (one colour, upright, antialiased) in a loop of its own.
      if (blend) {
        for (int j = 0; j < size; ++j) upright[j] = over(upright[j], flat_rgb, cell[j]);
      } else {
        for (int j = 0; j < size; ++j) upright[j] = uint32_t(cell[j]) << 24 | flat_rgb;
      }
      continue;
    }
    for (int j = 0; j < size; ++j) {
      const uint32_t rgb = flat ? flat_rgb : join(lerp(left, right, j, size - 1));
      uint32_t* pixel;
      if (upright) {
        pixel = upright + j;
      } else {
        const CellOffset at = orient(orientation, size, height, j, i);
        pixel = layer.pixels32(int(y) + at.dy) + (int(x) + at.dx);
      }
      const int a = cell[j];
      if (antialias) {
        *pixel = blend ? over(*pixel, rgb, a) : (uint32_t(a) << 24 | rgb);
      } else if (a) {
        *pixel = 0xFF000000u | rgb;
      } else if (!blend) {
        *pixel = 0xFF000000u;
      }
    }
  }
  return true;
}

int effect_stamps(int64_t effect, int64_t x, int64_t y, std::span<StampPosition, 5> out) {
  // Offsets this large put every stamp off any layer; the clamp keeps the arithmetic defined.
  constexpr int64_t kFar = int64_t(1) << 62;
  effect = effect < -kFar ? -kFar : effect > kFar ? kFar : effect;
  if (effect == 0) {
    out[0] = {x, y};
    return 1;
  }
  if (effect < 11) {
    out[0] = {saturating_add(x, effect), y};
    out[1] = {x, saturating_add(y, -effect)};
    out[2] = {x, y};
    out[3] = {x, saturating_add(y, effect)};
    out[4] = {saturating_add(x, -effect), y};
    return 5;
  }
  const int64_t s = effect - 10;
  out[0] = {saturating_add(x, s), y};
  out[1] = {x, saturating_add(y, s)};
  out[2] = {saturating_add(x, s), saturating_add(y, s)};
  return 3;
}

}  // namespace koromi::text
