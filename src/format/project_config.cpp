/*
 * Reads and writes the project configuration in one fixed field order: a 16-byte tag, eleven
 * 32-bit fields with the two extension-order byte arrays among them, four zero bytes, a 16-bit
 * caption length and the caption. parse_project_config reads the whole fixed part before it
 * validates anything, and write_project_config emits the same order.
 */
#include "format/project_config.h"

namespace koromi::format {

ProjectConfigError parse_project_config(Bytes file, ProjectConfig& out) {
  // The fixed part adds up to 78 bytes (tag 16, three fields to 28, arrays to 40, eight fields to
  // 72, four zero bytes, two length bytes), so every read before the caption stays in bounds.
  if (file.size() < kProjectConfigHeaderSize) return ProjectConfigError::Truncated;
  Reader r(file);
  r.skip(16);
  out.width = r.i32();
  out.height = r.i32();
  out.start_show_mode = uint8_t(r.i32());
  for (auto& c : out.image_extension_order) c = r.u8();
  for (auto& c : out.sound_extension_order) c = r.u8();
  out.frame_thread_mode = r.i32();
  out.debug_mode = uint8_t(r.i32());
  out.sound_enabled = uint8_t(r.i32());
  out.resizable = uint8_t(r.i32());
  out.framed = uint8_t(r.i32());
  out.unused_60 = r.i32();
  out.loose_first_unpacked = uint8_t(r.i32());
  out.loose_first_packed = uint8_t(r.i32());
  r.skip(4);
  uint16_t caption_length = r.u16();

  // Both 0 means the desktop size; otherwise the unsigned differences reject negatives too.
  if (!(out.width == 0 && out.height == 0)) {
    // Example: width 100 gives 100 - 128, which wraps to about 4.29 billion and is refused; width
    // 8192 gives exactly 8064 and passes.
    if (uint32_t(out.width) - 128u > 8064u || uint32_t(out.height) - 16u > 8176u)
      return ProjectConfigError::BadScreenSize;
  }
  if (caption_length > kMaxCaptionBytes) return ProjectConfigError::CaptionTooLong;
  Bytes caption = r.bytes(caption_length);
  // Here the Reader reports a caption shorter than its stated length; caption_length has already
  // been bounded by 128.
  if (!r.ok()) return ProjectConfigError::Truncated;
  out.caption.assign(reinterpret_cast<const char*>(caption.data()), caption.size());
  // The caption is used as a C string; anything after an embedded NUL is not part of it.
  if (auto nul = out.caption.find('\0'); nul != std::string::npos) out.caption.resize(nul);
  if (out.caption.empty()) out.caption = " ";
  if (out.frame_thread_mode != 0 && out.frame_thread_mode != 1) return ProjectConfigError::BadFrameThreadMode;
  return ProjectConfigError::None;
}

std::vector<uint8_t> write_project_config(const ProjectConfig& c) {
  Writer w;
  // The 12-character tag and the four zero bytes after it fill the 16 bytes that
  // parse_project_config skips.
  w.text("KOROMI kmcfg");  // 16 bytes the engine does not read: a readable tag
  w.zeros(4);
  w.i32(c.width);
  w.i32(c.height);
  w.i32(c.start_show_mode);
  for (auto v : c.image_extension_order) w.u8(v);
  for (auto v : c.sound_extension_order) w.u8(v);
  w.i32(c.frame_thread_mode);
  w.i32(c.debug_mode);
  w.i32(c.sound_enabled);
  w.i32(c.resizable);
  w.i32(c.framed);
  w.i32(c.unused_60);
  w.i32(c.loose_first_unpacked);
  w.i32(c.loose_first_packed);
  w.zeros(4);
  w.u16(uint16_t(c.caption.size()));
  w.text(c.caption);
  return std::move(w.data());
}

}  // namespace koromi::format
