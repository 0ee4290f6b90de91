#pragma once
// The engine's one pixel format: 4 bytes per pixel in the order blue, green, red, alpha
// (a little-endian 0xAARRGGBB), rows top to bottom, pitch = width * 4. Buffers carry one
// spare row and four spare bytes past the image and start zero-filled, so row routines
// that read one pixel ahead stay inside the allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace koromi {

inline constexpr int kMaxImageWidth = 8192;

class PixelBuffer {
 public:
  PixelBuffer() = default;

  // Allocates a zero-filled w x h buffer. Returns false (and stays empty) when the size is
  // negative or the memory cannot be had; the caller reports the failure.
  bool allocate(int width, int height) {
    reset();
    if (width < 0 || height < 0) return false;
    size_t bytes = size_t(width) * 4 * size_t(height) + size_t(width) * 4 + 4;
    m_data.reset(new (std::nothrow) uint8_t[bytes]());
    if (!m_data) return false;
    m_width = width;
    m_height = height;
    m_bytes = bytes;
    return true;
  }
  void reset() {
    m_data.reset();
    m_width = m_height = 0;
    m_bytes = 0;
  }

  bool empty() const { return !m_data; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  size_t pitch() const { return size_t(m_width) * 4; }
  size_t allocated_bytes() const { return m_bytes; }
  uint8_t* data() { return m_data.get(); }
  const uint8_t* data() const { return m_data.get(); }
  uint8_t* row(int y) { return m_data.get() + size_t(y) * pitch(); }
  const uint8_t* row(int y) const { return m_data.get() + size_t(y) * pitch(); }
  uint32_t* pixels32(int y) { return reinterpret_cast<uint32_t*>(row(y)); }
  const uint32_t* pixels32(int y) const { return reinterpret_cast<const uint32_t*>(row(y)); }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  int m_width = 0;
  int m_height = 0;
  size_t m_bytes = 0;
};

}  // namespace koromi
