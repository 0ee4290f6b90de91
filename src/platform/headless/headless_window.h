#pragma once
// An off-screen window: keeps its title, visibility and the last presented frame so that
// tests and batch runs can look at what a player would have seen.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace koromi::platform {

class HeadlessWindow final : public Window {
 public:
  bool create(std::string_view title_utf8, int width, int height) override;
  bool exists() const override { return m_exists; }
  void set_title(std::string_view title_utf8) override { m_title = title_utf8; }
  void show() override { m_shown = true; }
  void raise() override { ++m_raise_count; m_shown = true; }
  bool present(const uint8_t* pixels, int width, int height, size_t pitch) override;
  void destroy() override;
  bool save_png(const std::string& path) const override;

  const std::string& title() const { return m_title; }
  bool shown() const { return m_shown; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int raise_count() const { return m_raise_count; }
  uint64_t frames_presented() const { return m_frames; }
  // The last presented frame, tightly packed BGRA rows (width * 4 bytes each).
  const std::vector<uint8_t>& last_frame() const { return m_frame; }
  uint32_t pixel(int x, int y) const;  // 0xAARRGGBB of the last frame

 private:
  bool m_exists = false;
  bool m_shown = false;
  std::string m_title;
  int m_width = 0;
  int m_height = 0;
  int m_raise_count = 0;
  uint64_t m_frames = 0;
  std::vector<uint8_t> m_frame;
};

}  // namespace koromi::platform
