/*
 * Copies a cursor image into a tightly packed BGRA buffer, row by row to drop pitch padding, and
 * records its size and hot spot. It refuses forced failures, null pixels, non-positive sides and
 * rows shorter than width * 4.
 */
#include "platform/headless/headless_cursor.h"

#include <cstring>

namespace koromi::platform {

bool HeadlessCursor::set_image(const uint8_t* bgra, int width, int height, size_t pitch, int hot_x, int hot_y) {
  if (m_fail_images || !bgra || width <= 0 || height <= 0 || pitch < size_t(width) * 4) return false;
  const size_t row = size_t(width) * 4;
  m_image.resize(row * size_t(height));
  for (int y = 0; y < height; ++y) std::memcpy(m_image.data() + row * size_t(y), bgra + pitch * size_t(y), row);
  m_width = width;
  m_height = height;
  m_hot_x = hot_x;
  m_hot_y = hot_y;
  m_custom = true;
  return true;
}

}  // namespace koromi::platform
