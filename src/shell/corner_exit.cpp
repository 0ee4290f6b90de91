#include "shell/corner_exit.h"

namespace koromi::shell {

bool CornerExitCheck::observe(int x, int y, int width, int height) {
  // Within 9 pixels of an edge counts as the corner; the first matching corner wins.
  const bool left = x <= 8, top = y <= 8;
  const bool right = x >= width - 9, bottom = y >= height - 9;
  if (left && top)
    m_corners |= kTopLeft;
  else if (left && bottom)
    m_corners |= kBottomLeft;
  else if (right && top)
    m_corners |= kTopRight;
  else if (right && bottom)
    m_corners |= kBottomRight;
  if (m_corners != kAll) return false;
  m_corners = 0;
  return true;
}

}  // namespace koromi::shell
