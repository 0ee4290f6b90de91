#pragma once
// The debug-mode escape hatch: moving the mouse into all four corners of the desktop
// (in any order, over any number of frames) offers to end the program. The task runner
// samples the cursor every 1024 instructions and feeds it here.
#include <cstdint>

namespace koromi::shell {

class CornerExitCheck {
 public:
  enum : uint8_t { kTopLeft = 1, kBottomLeft = 2, kTopRight = 4, kBottomRight = 8, kAll = 15 };

  // Records the corner the cursor (screen coordinates) is in on a desktop of
  // width x height. Returns true when this completes the four corners; the collected
  // corners are then forgotten so the question comes again only after four new ones.
  bool observe(int x, int y, int width, int height);
  uint8_t corners() const { return m_corners; }

 private:
  uint8_t m_corners = 0;
};

}  // namespace koromi::shell
