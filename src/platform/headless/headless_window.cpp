/*
 * Simulates a window's client area, screen modes and frame buffer for headless runs. Every size
 * change goes through resized, which ignores an unchanged size and otherwise stores it and posts a
 * Resized event. post stamps the current client size into each event and drops it when no queue
 * was given or the window no longer exists. The windowed size is saved before maximising or
 * leaving windowed mode and is restored from there. present keeps only frames of the current
 * client size; pixel and save_png read that copy.
 */
#include "platform/headless/headless_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "platform/headless/headless_events.h"
#include "platform/png_file.h"

namespace koromi::platform {

bool HeadlessWindow::create(std::string_view title_utf8, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  m_exists = true;
  m_shown = false;
  m_title = title_utf8;
  m_width = width;
  m_height = height;
  m_maximised = false;
  m_screen = ScreenKind::Windowed;
  m_frame_width = width;
  m_frame_height = height;
  // A zeroed frame of the initial size lets pixel and save_png work before the first present.
  m_frame.assign(size_t(width) * size_t(height) * 4, 0);
  return true;
}

bool HeadlessWindow::present(const uint8_t* pixels, int width, int height, size_t pitch) {
  // A frame built for another client size is refused: the virtual client changes at
  // once, so a mismatch means the engine has not yet taken in a resize.
  if (!m_exists || !pixels || width != m_width || height != m_height || pitch < size_t(width) * 4) return false;
  m_frame_width = width;
  m_frame_height = height;
  const size_t row = size_t(width) * 4;
  m_frame.resize(row * size_t(height));
  // For example, width 3 with pitch 16 copies 12 bytes of each row and skips 4.
  for (int y = 0; y < height; ++y) std::memcpy(m_frame.data() + size_t(y) * row, pixels + size_t(y) * pitch, row);
  ++m_frames;
  return true;
}

void HeadlessWindow::minimise() {
  // Only the first minimise posts an event; user_restore clears the flag.
  if (!m_exists || m_minimised) return;
  m_minimised = true;
  post(int(EventType::Minimised));
}

void HeadlessWindow::destroy() {
  m_exists = false;
  m_shown = false;
}

void HeadlessWindow::post(int type) {
  if (!m_events || !m_exists) return;
  Event e;
  e.type = EventType(type);
  e.x = m_width;
  e.y = m_height;
  m_events->push(e);
}

void HeadlessWindow::resized(int width, int height) {
  // For example, setting the client size to the current size posts no event.
  if (width == m_width && height == m_height) return;
  m_width = width;
  m_height = height;
  post(int(EventType::Resized));
}

void HeadlessWindow::clamp_to_limits(int& width, int& height) const {
  // A limit of 0 means none. The maximum is applied after the minimum, so with min 200 and max 100
  // a width of 150 ends at 100. The result is never below 1.
  if (m_min_width > 0) width = std::max(width, m_min_width);
  if (m_min_height > 0) height = std::max(height, m_min_height);
  if (m_max_width > 0) width = std::min(width, m_max_width);
  if (m_max_height > 0) height = std::min(height, m_max_height);
  width = std::max(width, 1);
  height = std::max(height, 1);
}

void HeadlessWindow::set_client_size(int width, int height) {
  // Ignored while maximised or full screen, where user_resize instead reports false.
  if (!m_exists || m_maximised || m_screen != ScreenKind::Windowed) return;
  clamp_to_limits(width, height);
  resized(width, height);
}

void HeadlessWindow::set_size_limits(int min_width, int min_height, int max_width, int max_height) {
  m_min_width = std::max(min_width, 0);
  m_min_height = std::max(min_height, 0);
  m_max_width = std::max(max_width, 0);
  m_max_height = std::max(max_height, 0);
}

void HeadlessWindow::set_monitor(const MonitorInfo& monitor) {
  m_monitor = monitor;
  m_mode = {monitor.width, monitor.height, monitor.bits_per_pixel};
}

bool HeadlessWindow::set_screen(ScreenKind kind, int width, int height) {
  if (!m_exists) return false;
  if (kind == ScreenKind::Windowed) {
    // Windowed to windowed posts nothing.
    if (m_screen == ScreenKind::Windowed) return true;
    m_screen = kind;
    m_mode = {m_monitor.width, m_monitor.height, m_monitor.bits_per_pixel};
    resized(m_windowed_width, m_windowed_height);
    return true;
  }
  DisplayMode mode{m_monitor.width, m_monitor.height, m_monitor.bits_per_pixel};
  if (kind == ScreenKind::ExclusiveFullScreen) {
    // Exclusive mode needs an exact entry with the monitor's depth: 1280 x 720 at 32 bits is in
    // the default list, 1280 x 800 is not.
    mode = {width, height, m_monitor.bits_per_pixel};
    if (m_refuse_modes || std::find(m_modes.begin(), m_modes.end(), mode) == m_modes.end()) return false;
  }
  // The windowed size is saved only when leaving windowed mode, so moving between full-screen
  // kinds keeps the original size to return to.
  if (m_screen == ScreenKind::Windowed) {
    m_windowed_width = m_width;
    m_windowed_height = m_height;
  }
  m_maximised = false;
  m_screen = kind;
  m_mode = mode;
  resized(mode.width, mode.height);
  return true;
}

bool HeadlessWindow::user_resize(int width, int height) {
  if (!m_exists || !m_resizable || m_maximised || m_screen != ScreenKind::Windowed) return false;
  clamp_to_limits(width, height);
  resized(width, height);
  return true;
}

void HeadlessWindow::user_maximise() {
  if (!m_exists || m_maximised || m_screen != ScreenKind::Windowed) return;
  m_windowed_width = m_width;
  m_windowed_height = m_height;
  m_maximised = true;
  post(int(EventType::Maximised));
  // A work area of 0 falls back to the monitor's size, 1920 x 1080 by default.
  resized(m_work_width > 0 ? m_work_width : m_monitor.width, m_work_height > 0 ? m_work_height : m_monitor.height);
}

void HeadlessWindow::user_restore() {
  // Minimise is undone first, so a window both minimised and maximised needs two restores to leave
  // maximised.
  if (m_exists && m_minimised) {
    m_minimised = false;
    post(int(EventType::Restored));
    return;
  }
  if (!m_exists || !m_maximised) return;
  m_maximised = false;
  post(int(EventType::Restored));
  resized(m_windowed_width, m_windowed_height);
}

void HeadlessWindow::expose() { post(int(EventType::Exposed)); }

bool HeadlessWindow::save_png(const std::string& path) const {
  std::string error;
  return save_png(path, error);
}

bool HeadlessWindow::save_png(const std::string& path, std::string& error) const {
  if (m_frame.empty()) {
    error = "no frame was presented";
    return false;
  }
  return write_png_file(path, m_frame.data(), m_frame_width, m_frame_height, size_t(m_frame_width) * 4, error);
}

uint32_t HeadlessWindow::pixel(int x, int y) const {
  // Points outside the frame read as 0, the same as transparent black.
  if (x < 0 || y < 0 || x >= m_frame_width || y >= m_frame_height) return 0;
  const uint8_t* p = m_frame.data() + (size_t(y) * size_t(m_frame_width) + size_t(x)) * 4;
  // Bytes are stored B, G, R, A, so bytes 0x10 0x20 0x30 0xFF give 0xFF302010.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace koromi::platform
