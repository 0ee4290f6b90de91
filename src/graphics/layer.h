#pragma once
// Layer records: the payload of every node of the layer tree, sets included.
//
// A record holds a layer's placement (64-bit, so scripts may move layers far outside the
// screen), its look (opacity, blend mode, tone, saturation, mask) and its pixels, plus
// the dirty bookkeeping that decides what the next composition redraws. Several nodes can
// share one record; the reference count says how many.
//
// Threads: main thread only. Records are changed between compositions, never during one.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"

namespace koromi::graphics {

// Inclusive rectangle in 64-bit coordinates.
struct Rect64 {
  static constexpr int64_t kEmptyLow = 999999999;
  static constexpr int64_t kEmptyHigh = -1000000000;
  int64_t left = kEmptyLow;
  int64_t top = kEmptyLow;
  int64_t right = kEmptyHigh;
  int64_t bottom = kEmptyHigh;

  static constexpr Rect64 empty() { return {}; }
  bool is_empty() const { return right < left || bottom < top; }
  bool operator==(const Rect64&) const = default;
};

// Positions are script values and may lie anywhere in 64 bits; sums of positions and
// offsets saturate far outside any buffer instead of overflowing.
inline constexpr int64_t kCoordLimit = int64_t(1) << 60;
inline int64_t coord_add(int64_t a, int64_t b) {
  const int64_t ca = a < -kCoordLimit ? -kCoordLimit : a > kCoordLimit ? kCoordLimit : a;
  const int64_t cb = b < -kCoordLimit ? -kCoordLimit : b > kCoordLimit ? kCoordLimit : b;
  return ca + cb;
}
inline Rect64 rect_shift(const Rect64& r, int64_t dx, int64_t dy) {
  return {coord_add(r.left, dx), coord_add(r.top, dy), coord_add(r.right, dx), coord_add(r.bottom, dy)};
}

// Bounding box of both; an empty side does not widen the other.
Rect64 rect_union(const Rect64& a, const Rect64& b);
// Overlap of both (may come out empty: right < left or bottom < top).
Rect64 rect_intersect(const Rect64& a, const Rect64& b);

enum class BlendMode : uint8_t {
  Normal = 0,
  Add,
  Subtract,
  Multiply,
  Divide,
  Screen,
  Lighten,
  Darken,
  Difference,
  Exclusion,
  Overlay,
  ColorDodge,
  ColorBurn,
  LinearBurn,
  HardLight,
  SoftLight,
  VividLight,
  LinearLight,
  PinLight,
};
inline constexpr int kBlendModeCount = 19;

enum class GpuTextureState : uint8_t { None = 0, Tiles = 1, EmotePlayer = 2 };

inline constexpr int kNeutralSaturation = 128;
inline constexpr int32_t kNeutralTone = 0x808080;
inline constexpr int kOpaqueAlpha = 256;
inline constexpr size_t kMaxLayerNameBytes = 260;  // mask and cross-fade partner names

// The GPU path's texture tiles of a layer (filled and released by the GPU renderer).
struct TextureTileGrid {
  int32_t slot = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t max_tile_width = 0;
  int32_t max_tile_height = 0;
  std::array<int32_t, 32> tile_widths{};
  std::array<int32_t, 32> tile_heights{};
  std::vector<uint32_t> textures;  // the GPU device's texture names, row by row
};

struct LayerRecord {
  bool shown_by_window = false;
  int32_t previous_mark_count = 0;
  int32_t mark_count = 0;         // times this frame a dirty rectangle was started afresh
  Rect64 update_rect;             // everything redrawn this frame
  Rect64 dirty_rect{0, 0, 0, 0};  // still to be redrawn, own coordinates; meaningful when dirty_valid
  bool dirty_valid = false;
  bool redraw_all = false;
  std::string mask_name;
  int64_t reference_count = 1;
  int64_t user_a = 0;
  int64_t user_b = 0;
  int64_t x = 0;
  int64_t y = 0;
  int32_t saturation = kNeutralSaturation;
  int32_t tone = kNeutralTone;
  int32_t width = 1;
  int32_t height = 1;
  int16_t alpha = kOpaqueAlpha;
  int16_t mask_level = 256;
  int16_t mask_softness = 0;
  bool use_alpha_channel = false;
  uint8_t blend_mode = 0;
  bool visible = true;
  PixelBuffer* pixels = nullptr;  // what is drawn: &base_pixels or &adjusted_pixels, or null
  PixelBuffer base_pixels;
  PixelBuffer adjusted_pixels;
  int64_t adjusted_stamp = 0;
  int32_t image_width = 1;
  int32_t image_height = 1;
  bool changed_this_frame = false;
  bool reuse_buffer_on_shrink = false;
  GpuTextureState gpu_texture = GpuTextureState::None;
  int64_t fine_x = 0;
  int64_t fine_y = 0;
  int64_t scale_x = 10000;
  int64_t scale_y = 10000;
  int64_t pivot_x = 0;
  int64_t pivot_y = 0;
  int64_t emote_offset_x = 0;
  int64_t emote_offset_y = 0;
  int64_t fifth_gpu_value = 0;
  std::array<float, 3> rotation{};  // about x, y, z in 1/100 degree
  int32_t second_saturation = kNeutralSaturation;
  int32_t second_tone = kNeutralTone;
  uint8_t extra_byte = 0;
  std::string crossfade_name;
  int16_t crossfade_amount = 0;
  TextureTileGrid tiles;
  void* emote_player = nullptr;
  std::shared_ptr<void> frame_file;  // an attached frame file (movie/frame_files.h), freed with the record

  LayerRecord() = default;
  LayerRecord(const LayerRecord&) = delete;
  LayerRecord& operator=(const LayerRecord&) = delete;

  bool has_pixels() const { return pixels && !pixels->empty(); }
  // The layer's rectangle in its parent's coordinates.
  Rect64 bounds() const { return {x, y, coord_add(x, int64_t(width) - 1), coord_add(y, int64_t(height) - 1)}; }
  // Sets the position and keeps the sub-pixel position in step.
  void move_to(int64_t new_x, int64_t new_y) {
    x = new_x;
    y = new_y;
    // Wraps like every script integer.
    fine_x = int64_t(uint64_t(new_x) * 100u);
    fine_y = int64_t(uint64_t(new_y) * 100u);
  }
  // Takes `buffer` as the layer's image: width, height and the image size follow it,
  // the adjusted copy is dropped.
  void take_pixels(PixelBuffer&& buffer);
};

// Merges r (layer coordinates) into the record's dirty rectangle, clamped to the layer.
// A rectangle wholly outside the layer sets all four values of r to -1000000000 and
// returns -1; otherwise 0. A record of zero width or height clips nothing.
int merge_dirty(LayerRecord& record, Rect64& r);

}  // namespace koromi::graphics
