/*
 * Implements the style command's arithmetic on text style attributes. It gives each attribute's
 * maximum, combines a current value with an operand under an assignment operator, and reads or
 * writes one attribute of a TextStyle selected by enum. Set passes its value through unchanged,
 * while the compound operators limit their results as the header describes.
 */
#include "text/text_style.h"

namespace koromi::text {

int64_t attribute_maximum(StyleAttribute attribute) {
  switch (attribute) {
    case StyleAttribute::Colour1:
    case StyleAttribute::Colour2:
      // Colours are 24-bit 0xRRGGBB values.
      return 0xFFFFFF;
    case StyleAttribute::Gradient:
    case StyleAttribute::Orientation:
      return 8;
    case StyleAttribute::Blend:
    case StyleAttribute::Bold:
      return 1;
    case StyleAttribute::Size:
    case StyleAttribute::Height:
      return 256;
  }
  // Reached only for a value outside the enum's named members.
  return 0;
}

int64_t combine_attribute(StyleAttribute attribute, int op, int64_t current, int64_t value) {
  const int64_t max = attribute_maximum(attribute);
  auto clamp_both = [max](int64_t v) { return v < 0 ? 0 : v > max ? max : v; };
  // Script integers wrap around; the unsigned arithmetic keeps that defined.
  auto wrap_add = [](int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); };
  switch (AssignOp(op)) {
    case AssignOp::Add: {
      int64_t v = wrap_add(current, value);
      // Add caps only the top: 250 + 10 on Size gives 256.
      return v > max ? max : v;
    }
    case AssignOp::Subtract: {
      // Subtracting is done as adding the unsigned negation, so no value makes the arithmetic
      // undefined; 5 - 8 on Size gives 0.
      int64_t v = wrap_add(current, int64_t(0 - uint64_t(value)));
      return v < 0 ? 0 : v;
    }
    case AssignOp::Multiply:
      // The product wraps like a script integer and is then clamped: Size 100 × 3 gives 300, which
      // becomes 256.
      return clamp_both(int64_t(uint64_t(current) * uint64_t(value)));
    case AssignOp::Divide:
      if (value == 0) return current;
      if (value == -1) return clamp_both(int64_t(0 - uint64_t(current)));  // INT64_MIN / -1 traps
      // C++ division truncates toward zero: Size 7 / 2 gives 3.
      return clamp_both(current / value);
    case AssignOp::Set:
    default:
      return value;
  }
}

int64_t style_attribute(const TextStyle& style, StyleAttribute attribute) {
  switch (attribute) {
    case StyleAttribute::Colour1:
      return style.colour1;
    case StyleAttribute::Colour2:
      return style.colour2;
    case StyleAttribute::Gradient:
      return style.gradient;
    case StyleAttribute::Orientation:
      return style.orientation;
    case StyleAttribute::Blend:
      return style.blend;
    case StyleAttribute::Size:
      return style.size;
    case StyleAttribute::Height:
      return style.height;
    case StyleAttribute::Bold:
      return style.bold;
  }
  return 0;
}

void set_style_attribute(TextStyle& style, StyleAttribute attribute, int64_t value) {
  // The low 32 bits are kept as a signed int, so 0x1FFFFFFFF becomes -1, which for colour2 means
  // colour 1.
  const int as_int = int(int32_t(uint32_t(uint64_t(value))));
  const uint8_t as_byte = uint8_t(uint64_t(value));
  switch (attribute) {
    case StyleAttribute::Colour1:
      style.colour1 = as_int;
      break;
    case StyleAttribute::Colour2:
      style.colour2 = as_int;
      break;
    case StyleAttribute::Gradient:
      style.gradient = as_byte;
      break;
    case StyleAttribute::Orientation:
      style.orientation = as_byte;
      break;
    case StyleAttribute::Blend:
      style.blend = as_byte;
      break;
    case StyleAttribute::Size:
      style.size = as_int;
      break;
    case StyleAttribute::Height:
      style.height = as_int;
      break;
    case StyleAttribute::Bold:
      style.bold = as_int;
      break;
  }
}

}  // namespace koromi::text
