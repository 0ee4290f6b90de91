#pragma once
// One character at a time into a text style slot's glyph bitmap, and the measures scripts
// lay text out with.
//
// Each slot owns its glyph resources: a font size object on a shared FreeType face and a
// square one-bit bitmap of side S(size), made the first time the slot draws and made anew
// only when the key (size, height, bold, font, render height) changes, so a run of text
// in one style sets the font up once. The glyph is drawn with its cell's top-left corner
// at the bitmap's origin, the cell being `render height` pixels high (4 x size when
// antialiased). A character the slot's face lacks is drawn from another installed face
// that has it; control characters and bytes that are no CP932 character draw nothing.
//
// Threads: main thread only.
#include <cstdint>
#include <memory>
#include <string_view>

#include "text/font_table.h"
#include "text/stamp.h"

namespace koromi {
class ErrorReporter;
}

namespace koromi::text {

// What a slot's resources were made for; -1 everywhere before the first glyph.
struct GlyphKey {
  int size = -1;
  int height = -1;
  int bold = -1;
  int font = -1;
  int render_height = -1;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphRequest {
  int font = 0;  // font table index
  int size = 20;
  int height = 20;
  int bold = 0;
  int antialias = 1;  // 1 renders at 4 x size
};

struct GlyphMetrics {
  int advance = 0;
  int height_measure = 0;
  bool rendered = false;  // false: nothing usable in the bitmap (failure or size out of range)
};

// The advance and height measures of a rendered glyph. Proportional faces are measured
// from the ink (last inked column X, first inked row T: advance min(size, X/4 + 4), height
// min(height, (S - T)/4 + 4), or min(height, 4) without ink); fixed-pitch faces give half
// the size for a one-byte and the size for a two-byte character; other pitches 4 x 4.
// The divisor 4 is used whether or not the glyph was rendered at four times the size:
// scripts that lay text out from these measures depend on the exact values.
GlyphMetrics measure_glyph(const GlyphImage& glyph, Pitch pitch, int char_bytes, int size, int height);

// The Unicode code point of one CP932 character (one or two bytes); U+FFFD for bytes that
// are no CP932 character.
char32_t cp932_to_code_point(std::string_view character);

class GlyphRenderer {
 public:
  GlyphRenderer(const FontTable& table, ErrorReporter& errors, int slot_count);
  ~GlyphRenderer();
  GlyphRenderer(const GlyphRenderer&) = delete;
  GlyphRenderer& operator=(const GlyphRenderer&) = delete;

  // Renders `character` (1 or 2 CP932 bytes) into the slot's bitmap and measures it.
  // A size outside 1..256 renders nothing and measures 0. When the bitmap (error 100010)
  // or the font (error 102040) cannot be made the failure is reported, nothing is drawn
  // and both measures are 0.
  GlyphMetrics render(int slot, std::string_view character, const GlyphRequest& request);

  // The slot's bitmap as last rendered (no bits before the first glyph).
  GlyphImage image(int slot) const;
  GlyphKey key(int slot) const;
  // Counts how often the slot's resources were made; a run in one style makes them once.
  int generation(int slot) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace koromi::text
