#pragma once
// Stamping a rendered one-bit glyph into 32-bit layer pixels: 4 x 4 supersampling or
// plain bits, a two-colour gradient over the cell, four orientations, replace or
// composite, and the outline and shadow stamp patterns.
//
// Pure functions over PixelBuffer; the caller marks the layer area as changed.
#include <cstdint>
#include <span>
#include <vector>

#include "core/pixel_buffer.h"

namespace koromi::text {

// The glyph bitmap as rendered: `side` x `side` bits, rows top-down of `side / 8` bytes,
// most significant bit leftmost, ink = 0-bits.
struct GlyphImage {
  const uint8_t* bits = nullptr;
  int side = 0;
  int stride() const { return side / 8; }
};

// How a cell is coloured and placed.
struct StampStyle {
  int size = 20;    // cell width in glyph coordinates
  int height = 20;  // cell height in glyph coordinates
  int64_t colour1 = 0xFFFFFF;
  int64_t colour2 = 0xFFFFFF;  // -1: the same as colour 1
  int gradient = 1;            // 0..8
  int orientation = 0;         // 0..3 draw; 4..8 draw nothing
  int antialias = 1;           // 1 on, anything else off
  int blend = 0;               // 1 composite over the layer, anything else replace
};

// Colours 0xRRGGBB at the four corners of the cell as it lies on the layer.
struct CornerColours {
  uint32_t top_left = 0;
  uint32_t top_right = 0;
  uint32_t bottom_left = 0;
  uint32_t bottom_right = 0;
};

CornerColours corner_colours(int64_t colour1, int64_t colour2, int gradient);

// The layer pixel (dx, dy) relative to the stamp position where glyph column j, row i
// lands for an orientation 0..3.
struct CellOffset {
  int dx;
  int dy;
};
CellOffset orient(int orientation, int size, int height, int j, int i);

// Whether a cell stamped at (x, y) lies wholly inside a width x height layer and can be
// drawn at all (orientation 0..3, size and height giving a usable row mapping). A cell
// that would cross the layer's edge is dropped whole, not clipped.
bool cell_fits(const StampStyle& style, int64_t x, int64_t y, int layer_width, int layer_height);

// Stamps the glyph at (x, y). Returns true when pixels were written. Straight from the
// bitmap with plain divisions: the reference that the cached path (make_glyph_cell and
// stamp_cell, with its divisions as multiplications) is tested to equal byte for byte.
bool stamp_glyph(PixelBuffer& layer, const GlyphImage& glyph, const StampStyle& style, int64_t x, int64_t y);

// The cell of a glyph bitmap before colour and placement: for each of the size x height
// cell pixels, in glyph coordinates row by row, the alpha the 4 x 4 supersampling gives
// (antialiased) or 0 / 255 for a one-bit pixel without / with ink. False (and `out` left
// alone) where `stamp_glyph` draws nothing wherever the cell is put.
bool make_glyph_cell(const GlyphImage& glyph, int size, int height, bool antialias, std::vector<uint8_t>& out);

// Stamps a cell made by `make_glyph_cell` with the same style's size, height and antialias
// flag: exactly the pixels `stamp_glyph` writes for the bitmap the cell came from.
bool stamp_cell(PixelBuffer& layer, const uint8_t* cell, const StampStyle& style, int64_t x, int64_t y);

// Where the stamps of one character go for an effect amount: 0 one stamp; 1..10 (and
// negative amounts) an outline of five stamps; 11 and above a shadow of three stamps
// offset by amount - 10. Returns the number of positions written to `out`.
struct StampPosition {
  int64_t x;
  int64_t y;
};
int effect_stamps(int64_t effect, int64_t x, int64_t y, std::span<StampPosition, 5> out);

}  // namespace koromi::text
