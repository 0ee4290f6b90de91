#pragma once
// The attributes of the eight text style slots and how the style command changes them.
#include <cstdint>

namespace koromi::text {

inline constexpr int kSlotCount = 8;

// One text style slot's attributes (its glyph resources live in the GlyphRenderer).
struct TextStyle {
  int font = 0;     // font table index
  int size = 20;    // cell width in pixels, and the font height
  int height = 20;  // cell height in pixels
  int bold = 0;
  int colour1 = 0xFFFFFF;   // 0xRRGGBB
  int colour2 = 0xFFFFFF;   // 0xRRGGBB, -1 = colour 1
  uint8_t gradient = 1;     // 0..8
  uint8_t orientation = 0;  // 0..3 draw, 4..8 are stored but draw nothing
  uint8_t antialias = 1;    // 1 on, anything else off
  uint8_t blend = 0;        // 1 composite over the layer, 0 replace
};

// The attributes that the style command takes with an assignment operator.
enum class StyleAttribute { Colour1, Colour2, Gradient, Orientation, Blend, Size, Height, Bold };

// Assignment operator codes as the compiled script stores them.
enum class AssignOp : int { Set = 0, Add = 1, Subtract = 2, Multiply = 3, Divide = 4 };

// The largest value an attribute takes through a compound operator (the least is 0).
int64_t attribute_maximum(StyleAttribute attribute);

// The new value of an attribute: `value` for Set (range checks of plain values are the
// argument decoder's); otherwise `current` combined with `value`, where add is limited to
// the maximum, subtract to 0, multiply and divide to both, and divide by 0 leaves
// `current`. An unknown operator code acts as Set.
int64_t combine_attribute(StyleAttribute attribute, int op, int64_t current, int64_t value);

// Reads / writes one attribute of a style. Writes keep the low 32 bits for the int fields
// and the low byte for the byte fields, as the record's field widths do.
int64_t style_attribute(const TextStyle& style, StyleAttribute attribute);
void set_style_attribute(TextStyle& style, StyleAttribute attribute, int64_t value);

}  // namespace koromi::text
