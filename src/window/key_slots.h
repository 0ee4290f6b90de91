#pragma once
// The 1024 key slots: one array that the keyboard, the mouse and sixteen joysticks are
// snapshotted into once per frame, each slot run through the same edge state machine.
#include <array>
#include <cstdint>

namespace koromi::window {

inline constexpr int kKeySlots = 1024;
inline constexpr int kMaxJoysticks = 16;
inline constexpr int kJoystickFirstSlot = 384;  // joystick j: 384 + 36 * j + 0..35
inline constexpr int kJoystickSlotCount = 36;   // up, down, left, right, buttons 1..32
inline constexpr int kJoystickButtons = 32;
inline constexpr uint8_t kDownBit = 0x80;

// Slots below the keyboard codes.
enum KeySlotIndex : int {
  kSlotAnyKey = 0,
  kSlotMouseLeft = 1,
  kSlotMouseRight = 2,
  kSlotCancel = 3,
  kSlotMouseMiddle = 4,
  kSlotWheelForward = 5,  // else the first extra mouse button
  kSlotWheelBack = 6,     // else the second extra mouse button
  kSlotMouseMoved = 7,
};

enum class KeyState : int8_t { Up = 0, Down = 2 };

struct KeySlot {
  uint8_t current = 0;  // kDownBit while down in this frame's snapshot
  KeyState state = KeyState::Up;
  // Frames held (1 in the frame of the press, then 2, 3 ...) or, while up, minus the
  // frames since the release (-1 in the frame of the release, then -2 ...).
  int64_t counter = 0;
  int64_t presses = 0;
  bool held() const { return state == KeyState::Down; }
};

// One frame of a slot: a press starts the counter at 1 and counts once, a release starts
// it at -1; otherwise it keeps counting away from zero.
inline void edge_update(KeySlot& s) {
  const bool down = (s.current & kDownBit) != 0;
  if (s.state == KeyState::Up) {
    if (down) {
      s.counter = 1;
      ++s.presses;
      s.state = KeyState::Down;
    } else {
      --s.counter;
    }
  } else if (down) {
    ++s.counter;
  } else {
    s.counter = -1;
    s.state = KeyState::Up;
  }
}

// The 117 keyboard codes that have slots of their own (the rest of 8..255 never change).
extern const std::array<uint8_t, 117> kTrackedKeys;

inline constexpr int joystick_slot(int joystick, int part) {
  return kJoystickFirstSlot + kJoystickSlotCount * joystick + part;
}

}  // namespace koromi::window
