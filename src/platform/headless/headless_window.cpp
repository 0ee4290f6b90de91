#include "platform/headless/headless_window.h"

#include <cstring>

namespace koromi::platform {

bool HeadlessWindow::create(std::string_view title_utf8, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  m_exists = true;
  m_shown = false;
  m_title = title_utf8;
  m_width = width;
  m_height = height;
  m_frame.assign(size_t(width) * size_t(height) * 4, 0);
  return true;
}

bool HeadlessWindow::present(const uint8_t* pixels, int width, int height, size_t pitch) {
  if (!m_exists || !pixels || width != m_width || height != m_height || pitch < size_t(width) * 4) return false;
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; ++y) std::memcpy(m_frame.data() + size_t(y) * row, pixels + size_t(y) * pitch, row);
  ++m_frames;
  return true;
}

void HeadlessWindow::destroy() {
  m_exists = false;
  m_shown = false;
}

uint32_t HeadlessWindow::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  const uint8_t* p = m_frame.data() + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace koromi::platform
