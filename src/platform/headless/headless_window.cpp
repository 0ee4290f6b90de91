#include "platform/headless/headless_window.h"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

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

bool HeadlessWindow::save_png(const std::string& path) const {
  if (m_frame.empty()) return false;
  // The display buffer's alpha is not shown by a window, so the picture is opaque RGB.
  std::vector<uint8_t> rgb(size_t(m_width) * size_t(m_height) * 3);
  for (size_t i = 0, n = size_t(m_width) * size_t(m_height); i < n; ++i) {
    rgb[i * 3 + 0] = m_frame[i * 4 + 2];
    rgb[i * 3 + 1] = m_frame[i * 4 + 1];
    rgb[i * 3 + 2] = m_frame[i * 4 + 0];
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return false;
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(m_width);
  ihdr.height = uint32_t(m_height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return false;
  size_t size = 0;
  int error = 0;
  std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &size, &error), std::free);
  if (!png || error != 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.get(), 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

uint32_t HeadlessWindow::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  const uint8_t* p = m_frame.data() + (size_t(y) * size_t(m_width) + size_t(x)) * 4;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace koromi::platform
