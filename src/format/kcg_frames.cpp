/*
 * Reads the tables of a frame file and checks that every picture can be unscrambled in place
 * without touching another frame's bytes. Also writes such files, with the pictures packed one
 * after another and scrambled. Reading fills FrameFile only; the picture bytes themselves are not
 * touched here.
 */
#include "format/kcg_frames.h"

#include <algorithm>

namespace koromi::format {

FrameFileStatus read_frame_file(Bytes file, FrameFile& out) {
  out = FrameFile{};
  if (file.size() < kFrameHeaderSize) return FrameFileStatus::Truncated;
  const uint8_t* p = file.data();
  const uint32_t count = load_u32(p + 8);
  out.alpha_flag = load_u32(p + 12);
  for (int i = 0; i < 3; ++i) out.values[i] = int32_t(load_u32(p + 16 + 4 * i));
  // Checked before the resize so a huge count cannot allocate, and the 64-bit product cannot
  // overflow. Example: a count of 2 needs 24 table bytes after the 32-byte header.
  if (uint64_t(count) * 12 > file.size() - kFrameHeaderSize) return FrameFileStatus::Truncated;
  out.frames.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    FrameEntry& f = out.frames[i];
    f.offset = load_u32(p + kFrameHeaderSize + 4 * size_t(i));
    f.colour_size = load_u32(p + kFrameHeaderSize + 4 * (size_t(count) + i));
    f.alpha_size = load_u32(p + kFrameHeaderSize + 4 * (2 * size_t(count) + i));
    if (uint64_t(f.offset) + f.colour_size + f.alpha_size > file.size()) return FrameFileStatus::BadFrame;
  }
  // Empty frames own no bytes; the others, in file order, must follow the tables and
  // each other without sharing a byte.
  std::vector<const FrameEntry*> order;
  order.reserve(count);
  for (const FrameEntry& f : out.frames)
    if (uint64_t(f.colour_size) + f.alpha_size != 0) order.push_back(&f);
  std::sort(order.begin(), order.end(), [](const FrameEntry* a, const FrameEntry* b) { return a->offset < b->offset; });
  // Example: a count of 2 puts the first free byte at 56. A frame at 60 with 10 bytes moves it to
  // 70, and a next frame at 65 is Overlap. Two non-empty frames at the same offset also fail.
  uint64_t free_from = kFrameHeaderSize + uint64_t(count) * 12;
  for (const FrameEntry* f : order) {
    if (f->offset < free_from) return FrameFileStatus::Overlap;
    free_from = uint64_t(f->offset) + f->colour_size + f->alpha_size;
  }
  return FrameFileStatus::Ok;
}

std::vector<uint8_t> write_frame_file(const std::vector<FramePictures>& frames, std::array<int32_t, 3> values) {
  // An empty list writes flag 0, since no frame has an alpha picture.
  bool all_alpha = !frames.empty();
  for (const auto& f : frames) all_alpha = all_alpha && !f.alpha.empty();
  const size_t n = frames.size();
  Writer w;
  w.text("KMFRAME");
  w.u8(0);
  w.u32(uint32_t(n));
  w.u32(all_alpha ? 1 : 0);
  for (int32_t v : values) w.i32(v);
  w.u32(0);
  // Offsets run on from the end of the three tables, with each frame's colour stream and then its
  // alpha stream packed after the previous frame.
  size_t offset = kFrameHeaderSize + 12 * n;
  for (const auto& f : frames) {
    w.u32(uint32_t(offset));
    offset += f.colour.size() + f.alpha.size();
  }
  for (const auto& f : frames) w.u32(uint32_t(f.colour.size()));
  for (const auto& f : frames) w.u32(uint32_t(f.alpha.size()));
  for (const auto& f : frames) {
    // Each stream is scrambled from its own first byte, so the key position restarts at 0 for
    // every colour and alpha picture.
    for (const auto* stream : {&f.colour, &f.alpha}) {
      const size_t at = w.size();
      w.bytes(*stream);
      scramble_frame_stream(w.data().data() + at, stream->size());
    }
  }
  return std::move(w.data());
}

}  // namespace koromi::format
