#pragma once
// The mouse cursor of the main window: visibility, the system shapes and colour cursors
// made from pixels, and moving it. The engine decides when; the host only carries it out.
// Main thread only.
#include <cstddef>
#include <cstdint>

namespace koromi::platform {

// The shapes the engine asks for by number; a host without a shape shows the nearest one
// it has (the arrow at worst).
enum class SystemCursor : uint8_t {
  Arrow,
  IBeam,
  Wait,
  Cross,
  UpArrow,
  SizeNwse,
  SizeNesw,
  SizeWe,
  SizeNs,
  SizeAll,
  No,
  Hand,
  AppStarting,
  Help,
};

enum class CursorVisibility { Shown, Hidden };

class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual void set_visibility(CursorVisibility visibility) = 0;
  // Makes the shape the window's cursor (it replaces a colour cursor).
  virtual void set_system(SystemCursor shape) = 0;
  // Makes a colour cursor of width x height pixels (blue, green, red, alpha; rows top to
  // bottom, `pitch` bytes apart; alpha is the transparency) with the hot spot at
  // (hot_x, hot_y), and makes it the window's cursor. On failure (false) the previous
  // cursor stays.
  virtual bool set_image(const uint8_t* bgra, int width, int height, size_t pitch, int hot_x, int hot_y) = 0;
  // Puts the cursor at a point of the main window's client area.
  virtual void warp(int client_x, int client_y) = 0;
  // Where the cursor is on the desktop (screen coordinates, wherever it is); false when
  // the host cannot tell.
  virtual bool desktop_position(int& x, int& y) const = 0;
};

}  // namespace koromi::platform
