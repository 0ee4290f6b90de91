#include "window/key_slots.h"

#include <cstddef>

namespace koromi::window {

namespace {

constexpr std::array<uint8_t, 117> make_tracked_keys() {
  std::array<uint8_t, 117> keys{};
  size_t n = 0;
  for (int k : {0x08, 0x09, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x1B, 0x20, 0x21, 0x22,
                0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2C, 0x2D, 0x2E, 0x2F})
    keys[n++] = uint8_t(k);
  for (int k = 0x30; k <= 0x39; ++k) keys[n++] = uint8_t(k);  // digits
  for (int k = 0x41; k <= 0x5A; ++k) keys[n++] = uint8_t(k);  // letters
  for (int k = 0x60; k <= 0x6F; ++k) keys[n++] = uint8_t(k);  // numeric pad
  for (int k = 0x70; k <= 0x87; ++k) keys[n++] = uint8_t(k);  // F1..F24
  for (int k : {0x90, 0x91}) keys[n++] = uint8_t(k);          // num lock, scroll lock
  for (int k = 0xA0; k <= 0xA5; ++k) keys[n++] = uint8_t(k);  // sided shift, control, alt
  for (int k = 0xBA; k <= 0xC0; ++k) keys[n++] = uint8_t(k);  // OEM keys
  for (int k = 0xDB; k <= 0xDE; ++k) keys[n++] = uint8_t(k);
  keys[n++] = 0xE2;  // the extra key of 102-key boards
  return keys;
}

}  // namespace

const std::array<uint8_t, 117> kTrackedKeys = make_tracked_keys();

static_assert(
    [] {
      auto k = make_tracked_keys();
      return k[116] == 0xE2 && k[115] == 0xDE;
    }(),
    "the tracked key list fills exactly its 117 places");

}  // namespace koromi::window
