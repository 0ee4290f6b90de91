// The layer set, layer delete and layer query commands, and the registration of all four.
#include "graphics/layer_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "data/image_loader.h"
#include "format/arithmetic.h"
#include "graphics/graphics.h"
#include "graphics/image_ops.h"
#include "graphics/layer_commands_internal.h"
#include "platform/host.h"
#include "vm/vm.h"

namespace koromi::graphics {

namespace {

using detail::allocate_buffer;
using detail::layer_name_argument;
using detail::mark_layer;
using detail::resolve_layer;
using detail::ResolvedLayer;

constexpr int kErrorNoPriority = 100240;
constexpr int kErrorWidthAndHeight = 100243;
constexpr int kErrorNeedsImage = 101230;
constexpr int kErrorSetTakesNoImage = 101280;
constexpr int kErrorNeedsCoordinates = 101295;

// Argument ids of layer.set, as the command table names them.
enum LayerSetArg : int {
  kName = 0,
  kIndex = 1,
  kVisible = 2,
  kAlpha = 3,
  kX = 4,
  kY = 5,
  kPriority = 6,
  kSaturation = 7,
  kTone = 8,
  kWidth = 9,
  kHeight = 10,
  kTextureSlot = 24,
  kTexture = 25,
  kGpuCurrent = 26,
  kGpuFrame = 27,
  kFineX = 28,
  kFineY = 29,
  kScaleX = 30,
  kScaleY = 31,
  kRotateX = 32,
  kRotateY = 33,
  kRotateZ = 34,
  kPivotX = 35,
  kPivotY = 36,
  kEmoteX = 37,
  kEmoteY = 38,
  kGpuValue = 39,
  kSaturation2 = 40,
  kTone2 = 41,
  kExtra = 42,
  kCrossfade = 43,
  kCrossfadeAmount = 44,
  kReuseBuffer = 45,
  kImage = 46,
  kShare = 47,
  kAlphaSource = 48,
  kMaskLevel = 50,
  kMask = 51,
  kMaskIndex = 52,
  kMaskSoftness = 53,
  kBlend = 54,
  kUserA = 56,
  kUserB = 57,
};

// GPU texture tiles are at most this large.
constexpr int kMaxTileWidth = 512;
constexpr int kMaxTileHeight = 256;
constexpr int64_t kMaxTone = 0x1000000;

// For a clamped attribute a plain assignment takes the decoded value (its range was
// checked when the argument was decoded); a relative one is kept inside lo..hi.
int64_t apply_clamped(int64_t current, int op, int64_t v, int64_t lo, int64_t hi) {
  const int64_t r = format::arith::apply_relative(current, op, v);
  if (op == int(format::kmbin::AssignOp::kSet) || op > int(format::kmbin::AssignOp::kDivide)) return r;
  return std::clamp(r, lo, hi);
}

std::string limited_name(std::string name) {
  if (name.size() > kMaxLayerNameBytes) name.resize(kMaxLayerNameBytes);
  return name;
}

void show_box(Context& ctx, const char* text) {
  if (ctx.host) ctx.host->boxes().show(platform::MessageBoxRequest{"", text, {}, platform::BoxIcon::None, 0});
}

// The canvas given together with an image: w x h of opaque black with the loaded
// picture's top-left part on it.
int resize_loaded_canvas(Graphics& g, LayerRecord& rec, int64_t width, int64_t height, std::string_view name) {
  PixelBuffer canvas;
  if (allocate_buffer(g, canvas, width, height, name) < 0) return -1;
  if (!canvas.empty()) {
    fill_rect(canvas, whole(canvas), 0xFF000000u);
    if (!rec.base_pixels.empty()) place(canvas, rec.base_pixels, 0, 0);
  }
  rec.take_pixels(std::move(canvas));
  rec.width = rec.image_width = int32_t(std::max<int64_t>(width, 0));
  rec.height = rec.image_height = int32_t(std::max<int64_t>(height, 0));
  return 0;
}

int load_layer_image(Context& ctx, vm::Vm& vm, Graphics& g, LayerRecord& rec, std::string_view file,
                     std::string_view name) {
  if (file.empty()) {
    if (g.allocate_pixels(rec, 1, 1, name) < 0) return -1;
    rec.use_alpha_channel = true;  // the one pixel is transparent
    return 0;
  }
  data::DecodedImage image;
  const int result = ctx.images ? ctx.images->load_image(vm.command_name(kLayerSetCommand), file, image) : 1;
  if (result != 0 || image.pixels.empty()) {
    ctx.run.quit = true;
    return -1;
  }
  if (image.width() > kMaxImageWidth) {
    // The loader refuses such pictures itself; the record never takes one.
    return g.allocate_pixels(rec, image.width(), image.height(), name);
  }
  rec.take_pixels(std::move(image.pixels));
  rec.use_alpha_channel = image.use_alpha == data::UseAlpha::Yes;
  const LayerCommandState& state = g.layer_commands();
  if (image.emote == data::EmoteLayer::Yes) {
    rec.gpu_texture = GpuTextureState::EmotePlayer;
    if (state.gpu_attach_player && state.gpu_attach_player(ctx, rec, file, image.emote_file) < 0) {
      ctx.run.quit = true;
      return -1;
    }
  } else if (rec.gpu_texture == GpuTextureState::EmotePlayer || rec.emote_player) {
    // The character would go on drawing over the new picture (and hold its player slot)
    // until the layer is freed.
    if (state.gpu_detach_player) state.gpu_detach_player(ctx, rec);
    rec.emote_player = nullptr;
    rec.gpu_texture = GpuTextureState::None;
  }
  return 0;
}

// Blue bytes of the alpha source become this layer's alpha bytes.
int apply_alpha_source(Context& ctx, vm::Vm& vm, Graphics& g, ObjectNode* node, LayerRecord& rec) {
  const std::string source_name(vm.arg_text(kAlphaSource));
  ResolvedLayer source;
  if (!resolve_layer(g, source_name, source)) return -1;
  if (!source.node) return vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(kLayerSetCommand), source_name});
  const LayerRecord& a = *Graphics::record(source.node);
  const bool same = a.width == rec.width && a.height == rec.height && !a.base_pixels.empty() &&
                    !rec.base_pixels.empty() && a.base_pixels.width() == rec.base_pixels.width() &&
                    a.base_pixels.height() == rec.base_pixels.height();
  if (!same) {
    show_box(ctx, "レイヤ画像とマスクレイヤ画像のサイズが異なります。");
    ctx.run.quit = true;
    return -1;
  }
  mark_layer(g, node);
  for (int y = 0; y < rec.base_pixels.height(); ++y) {
    uint8_t* d = rec.base_pixels.row(y);
    const uint8_t* s = a.base_pixels.row(y);
    for (int x = 0; x < rec.base_pixels.width(); ++x) d[x * 4 + 3] = s[x * 4];
  }
  rec.adjusted_stamp = 0;  // the adjusted copy carries the old alpha bytes
  rec.use_alpha_channel = true;
  return 0;
}

// Width and height of a set: a new zero-filled buffer when both are positive, composed
// from the children at once.
int resize_set(Graphics& g, ObjectNode* node, LayerRecord& rec, int64_t width, int64_t height, std::string_view name) {
  if (width > 0 && height > 0) {
    if (g.allocate_pixels(rec, int(width), int(height), name) < 0) return -1;
    rec.redraw_all = true;
    Rect64 all{0, 0, width - 1, height - 1};
    merge_dirty(rec, all);
    return g.compose_set_into_own_buffer(node);
  }
  rec.width = rec.image_width = int32_t(width);
  rec.height = rec.image_height = int32_t(height);
  return 0;
}

// A plain layer with a record of its own, or sharing the share source's record.
ObjectNode* create_layer(vm::Vm& vm, Graphics& g, const ResolvedLayer& layer, int64_t priority) {
  LayerRecord* shared = nullptr;
  if (!vm.given(kImage)) {
    const std::string source_name(vm.arg_text(kShare));
    ResolvedLayer source;
    if (!resolve_layer(g, source_name, source)) return nullptr;
    if (!source.node) {
      vm.fail_formatted(kErrorLayerNotFound, {vm.command_name(kLayerSetCommand), source_name});
      return nullptr;
    }
    shared = Graphics::record(source.node);
  }
  ObjectNode* node = g.layers().create_node(g.layer_root(), layer.path, NodeKind::Leaf, priority);
  if (!node) return nullptr;
  if (shared) {
    g.share_layer_record(node, shared);
  } else if (!g.attach_new_layer_record(node)) {
    g.free_layer_node(node);
    return nullptr;
  }
  return node;
}

// A set of the given width and height with a zero-filled buffer, dirty as a whole.
ObjectNode* create_set(vm::Vm& vm, Graphics& g, const ResolvedLayer& layer, const std::string& name, int64_t priority) {
  ObjectNode* node = g.layers().create_node(g.layer_root(), layer.path, NodeKind::Set, priority);
  if (!node) return nullptr;
  LayerRecord* rec = g.attach_new_layer_record(node);
  const int64_t w = vm.arg_int(kWidth), h = vm.arg_int(kHeight);
  if (!rec || g.allocate_pixels(*rec, int(w), int(h), name) < 0) {
    g.free_layer_node(node);
    return nullptr;
  }
  Rect64 all{0, 0, w - 1, h - 1};
  merge_dirty(*rec, all);
  return node;
}

int cmd_layer_set(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  Graphics& g = *ctx.graphics;
  if (vm.decode_arguments(vm::Cmd::kLayerSet) != 0) return -1;
  const std::string name = layer_name_argument(vm, kName, kIndex);
  ResolvedLayer layer;
  if (!resolve_layer(g, name, layer)) return -1;
  ObjectNode* node = layer.node;
  LayerCommandState& state = g.layer_commands();
  const std::string_view command = vm.command_name(kLayerSetCommand);

  // The index is also the priority of a new layer; an explicit priority overrides it and
  // moves an existing layer.
  bool has_priority = vm.given(kIndex);
  int64_t priority = has_priority ? vm.arg_int(kIndex) : 0;
  bool changed = false;
  if (vm.given(kPriority)) {
    has_priority = true;
    // No range is checked when the argument is decoded, so the floor of 1 holds for a
    // plain assignment as well: a priority of 0 or below would slip under a background.
    const int64_t current = node ? node->priority : 1;
    priority =
        std::max<int64_t>(format::arith::apply_relative(current, vm.arg_op(kPriority), vm.arg_int(kPriority)), 1);
    if (node && priority != node->priority) {
      mark_layer(g, node);
      set_priority(node, priority);
      changed = true;
    }
  }

  // A canvas size needs both sides; refused before anything is created.
  if (vm.given(kImage) && !layer.is_set_name && vm.given(kWidth) != vm.given(kHeight))
    return vm.fail(kErrorWidthAndHeight);

  bool created = false;
  if (!node) {
    if (!layer.is_set_name) {
      if (!vm.given(kImage) && !vm.given(kShare)) {
        // Option switch 1 off: a script may name layers that do not exist yet.
        if (vm.option(1) == 0) return 0;
        return vm.fail_formatted(kErrorNeedsImage, {command, name});
      }
      if (!has_priority) return vm.fail(kErrorNoPriority);
      node = create_layer(vm, g, layer, priority);
    } else {
      if (vm.given(kImage) || vm.given(kShare)) return vm.fail(kErrorSetTakesNoImage);
      if (!vm.given(kWidth) || !vm.given(kHeight) || !has_priority) return 0;
      node = create_set(vm, g, layer, name, priority);
    }
    if (!node) return -1;
    created = true;
    changed = true;
  }
  LayerRecord& rec = *Graphics::record(node);
  const bool is_set = node->is_set();
  auto touch = [&] {
    mark_layer(g, node);
    changed = true;
  };

  if (vm.given(kImage)) {
    if (is_set) return vm.fail(kErrorSetTakesNoImage);
    touch();
    if (load_layer_image(ctx, vm, g, rec, vm.arg_text(kImage), name) < 0) return -1;
    if (vm.given(kWidth)) {
      const int64_t w = apply_clamped(rec.width, vm.arg_op(kWidth), vm.arg_int(kWidth), 0, kMaxImageWidth);
      const int64_t h = apply_clamped(rec.height, vm.arg_op(kHeight), vm.arg_int(kHeight), 0, kMaxImageWidth);
      if (resize_loaded_canvas(g, rec, w, h, name) < 0) return -1;
    }
  }
  if (vm.given(kAlphaSource) && apply_alpha_source(ctx, vm, g, node, rec) < 0) return -1;
  if (vm.given(kMask)) {
    touch();
    rec.mask_name = limited_name(layer_name_argument(vm, kMask, kMaskIndex));
  }
  if (vm.given(kVisible)) {
    touch();
    rec.visible = vm.arg_int(kVisible) != 0;
  }
  if (vm.given(kAlpha)) {
    touch();
    rec.alpha = int16_t(apply_clamped(rec.alpha, vm.arg_op(kAlpha), vm.arg_int(kAlpha), 0, 256));
  }
  if (vm.given(kX)) {
    touch();
    rec.x = format::arith::apply_relative(rec.x, vm.arg_op(kX), vm.arg_int(kX));
    rec.fine_x = int64_t(uint64_t(rec.x) * 100u);
  }
  if (vm.given(kFineX)) {
    touch();
    rec.fine_x = format::arith::apply_relative(rec.fine_x, vm.arg_op(kFineX), vm.arg_int(kFineX));
    rec.x = rec.fine_x / 100;
  }
  if (vm.given(kY)) {
    touch();
    rec.y = int32_t(uint32_t(uint64_t(format::arith::apply_relative(rec.y, vm.arg_op(kY), vm.arg_int(kY)))));
    rec.fine_y = rec.y * 100;
  }
  if (vm.given(kFineY)) {
    touch();
    rec.fine_y = format::arith::apply_relative(rec.fine_y, vm.arg_op(kFineY), vm.arg_int(kFineY));
    rec.y = int32_t(uint32_t(uint64_t(rec.fine_y / 100)));
  }
  if (vm.given(kTone)) {
    touch();
    rec.tone = int32_t(apply_clamped(rec.tone, vm.arg_op(kTone), vm.arg_int(kTone), 0, kMaxTone));
  }
  if (vm.given(kSaturation)) {
    touch();
    rec.saturation = int32_t(apply_clamped(rec.saturation, vm.arg_op(kSaturation), vm.arg_int(kSaturation), 0, 256));
  }
  if (is_set && !created && (vm.given(kWidth) || vm.given(kHeight))) {
    touch();
    const int64_t w = vm.given(kWidth)
                          ? apply_clamped(rec.width, vm.arg_op(kWidth), vm.arg_int(kWidth), 0, kMaxImageWidth)
                          : rec.width;
    const int64_t h = vm.given(kHeight)
                          ? apply_clamped(rec.height, vm.arg_op(kHeight), vm.arg_int(kHeight), 0, kMaxImageWidth)
                          : rec.height;
    if (resize_set(g, node, rec, w, h, name) < 0) return -1;
  }
  if (vm.given(kMaskLevel)) {
    touch();
    rec.mask_level = int16_t(apply_clamped(rec.mask_level, vm.arg_op(kMaskLevel), vm.arg_int(kMaskLevel), 0, 256));
  }
  if (vm.given(kMaskSoftness)) {
    // The steepness table is built for 0..256; larger values would only overflow it.
    touch();
    rec.mask_softness = int16_t(std::clamp<int64_t>(vm.arg_int(kMaskSoftness), 0, 256));
  }
  if (vm.given(kBlend)) {
    touch();
    rec.blend_mode = uint8_t(vm.arg_int(kBlend) & 0xFF);
  }
  const bool gpu = state.gpu_enabled && state.gpu_enabled(ctx);
  if (vm.given(kTextureSlot)) rec.tiles.slot = int32_t(vm.arg_int(kTextureSlot) - 1);
  if (vm.given(kTexture) && vm.arg_int(kTexture) == 1 && gpu && state.gpu_make_texture_layer) {
    touch();
    if (state.gpu_make_texture_layer(ctx, node, rec, int(vm.arg_int(kTextureSlot) - 1), kMaxTileWidth, kMaxTileHeight) <
        0) {
      return -1;
    }
  }
  if (vm.given(kGpuCurrent) && state.gpu_set_current)
    state.gpu_set_current(ctx, vm.arg_int(kGpuCurrent) == 1 ? node : nullptr);

  struct Int64Attr {
    int id;
    int64_t LayerRecord::*field;
  };
  static constexpr Int64Attr kGpuValues[] = {
      {kScaleX, &LayerRecord::scale_x},           {kScaleY, &LayerRecord::scale_y},
      {kPivotX, &LayerRecord::pivot_x},           {kPivotY, &LayerRecord::pivot_y},
      {kEmoteX, &LayerRecord::emote_offset_x},    {kEmoteY, &LayerRecord::emote_offset_y},
      {kGpuValue, &LayerRecord::fifth_gpu_value},
  };
  for (const Int64Attr& a : kGpuValues) {
    if (a.id == kPivotX) {
      // Rotation angles come between the scale and the pivot.
      for (int axis = 0; axis < 3; ++axis) {
        if (!vm.given(kRotateX + axis)) continue;
        touch();
        const int64_t now = int64_t(rec.rotation[size_t(axis)]);
        rec.rotation[size_t(axis)] =
            float(format::arith::apply_relative(now, vm.arg_op(kRotateX + axis), vm.arg_int(kRotateX + axis)));
      }
    }
    if (!vm.given(a.id)) continue;
    touch();
    rec.*a.field = format::arith::apply_relative(rec.*a.field, vm.arg_op(a.id), vm.arg_int(a.id));
  }
  if (vm.given(kSaturation2))
    rec.second_saturation =
        int32_t(apply_clamped(rec.second_saturation, vm.arg_op(kSaturation2), vm.arg_int(kSaturation2), 0, 256));
  if (vm.given(kTone2))
    rec.second_tone = int32_t(apply_clamped(rec.second_tone, vm.arg_op(kTone2), vm.arg_int(kTone2), 0, kMaxTone));
  if (vm.given(kExtra))
    rec.extra_byte = uint8_t(apply_clamped(rec.extra_byte, vm.arg_op(kExtra), vm.arg_int(kExtra), 0, 255));
  if (vm.given(kCrossfade)) {
    touch();
    rec.crossfade_name = limited_name(std::string(vm.arg_text(kCrossfade)));
  }
  if (vm.given(kCrossfadeAmount)) {
    touch();
    rec.crossfade_amount =
        int16_t(apply_clamped(rec.crossfade_amount, vm.arg_op(kCrossfadeAmount), vm.arg_int(kCrossfadeAmount), 0, 256));
  }
  if (vm.given(kReuseBuffer)) rec.reuse_buffer_on_shrink = std::clamp<int64_t>(vm.arg_int(kReuseBuffer), 0, 1) != 0;
  if (vm.given(kGpuFrame) && gpu && state.gpu_run_frame && state.gpu_run_frame(ctx) < 0) return -1;
  if (vm.given(kUserA)) rec.user_a = format::arith::apply_relative(rec.user_a, vm.arg_op(kUserA), vm.arg_int(kUserA));
  if (vm.given(kUserB)) rec.user_b = format::arith::apply_relative(rec.user_b, vm.arg_op(kUserB), vm.arg_int(kUserB));

  if (changed) {
    state.layers_changed = true;
    mark_layer(g, node);
  }
  return 0;
}

// Frees everything below a set, depth first in sibling order, each child after its own
// children.
void free_children_depth_first(Graphics& g, ObjectNode* set) {
  while (ObjectNode* child = set->first_child) {
    if (child->is_set()) free_children_depth_first(g, child);
    g.free_layer_node(child);
  }
}

int cmd_layer_delete(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  Graphics& g = *ctx.graphics;
  if (vm.decode_arguments(vm::Cmd::kLayerDelete) != 0) return -1;
  ResolvedLayer layer;
  if (!resolve_layer(g, layer_name_argument(vm, 0, 1), layer)) return -1;
  ObjectNode* node = layer.node;
  if (!node || node == g.layer_root()) return 0;
  // A set may be a 0 x 0 group whose own rectangle covers nothing: its children's areas
  // are marked too, so the screen is redrawn wherever any of them was.
  mark_layer(g, node);
  if (layer.is_set_name) free_children_depth_first(g, node);
  g.free_layer_node(node);
  return 0;
}

// The n-th child counted from the highest priority (1-based), or null.
ObjectNode* child_from_top(ObjectNode* set, int64_t n) {
  if (n < 1) return nullptr;
  ObjectNode* c = set->last_child;
  for (int64_t k = 1; c && k < n; ++k) c = c->prev_sibling;
  return c;
}

// The pixel of the layer under a point of the window, or -1 outside.
int64_t pixel_under_point(Context& ctx, vm::Vm& vm, Graphics& g, ObjectNode* node, int64_t window) {
  int64_t px = 0, py = 0;
  if (vm.given(34) && vm.given(35)) {
    px = vm.arg_int(34);
    py = vm.arg_int(35);
  } else {
    const LayerCommandState& state = g.layer_commands();
    if (!state.mouse_position || !state.mouse_position(ctx, int(window - 1), px, py)) return -1;
  }
  int64_t ax = 0, ay = 0;
  for (ObjectNode* n = node; n && n != g.layer_root(); n = n->parent) {
    if (const LayerRecord* r = Graphics::record(n)) {
      ax = coord_add(ax, r->x);
      ay = coord_add(ay, r->y);
    }
  }
  const LayerRecord& rec = *Graphics::record(node);
  const int64_t lx = coord_add(px, -ax), ly = coord_add(py, -ay);
  const PixelBuffer& b = rec.base_pixels;
  if (lx < 0 || ly < 0 || lx >= rec.width || ly >= rec.height || lx >= b.width() || ly >= b.height()) return -1;
  return b.pixels32(int(ly))[lx];
}

int cmd_layer_query(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  Graphics& g = *ctx.graphics;
  if (vm.decode_arguments(vm::Cmd::kLayerQuery) != 0) return -1;
  ResolvedLayer layer;
  if (!resolve_layer(g, layer_name_argument(vm, 0, 1), layer)) return -1;
  if (!vm.given(33)) return 0;
  const vm::ReferenceRegister target = vm.arg_ref(33);
  const bool text_target = vm.variable_type(target.variable) == vm::VarType::Text;
  auto put = [&](int64_t v) { return vm.write_int(target.variable, target.offset, v); };
  auto put_text = [&](std::string_view s) { return vm.write_text(target.variable, target.offset, s); };

  ObjectNode* node = layer.node;
  if (!node) return text_target ? put_text("") : put(0);
  const LayerRecord& r = *Graphics::record(node);
  const bool is_set = node->is_set();

  struct Field {
    int id;
    int64_t (*read)(const ObjectNode&, const LayerRecord&);
  };
  static constexpr Field kFields[] = {
      {2, [](const ObjectNode&, const LayerRecord&) -> int64_t { return 1; }},
      {3, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.visible ? 1 : 0; }},
      {4, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.alpha; }},
      {9, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.mask_level; }},
      {10, nullptr},  // the mask name, a text
      {11, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.mask_softness; }},
      {5, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.x; }},
      {6, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.y; }},
      {7, [](const ObjectNode& n, const LayerRecord&) -> int64_t { return n.priority; }},
      {12, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.blend_mode; }},
      {13, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.width; }},
      {14, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.height; }},
      {15, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.scale_x; }},
      {16, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.scale_y; }},
      {17, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.emote_offset_x; }},
      {18, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.emote_offset_y; }},
      {19, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.fifth_gpu_value; }},
      {20, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return int64_t(r.gpu_texture); }},
  };
  for (const Field& f : kFields) {
    if (!vm.given(f.id)) continue;
    if (!f.read) return put_text(r.mask_name);
    return put(f.read(*node, r));
  }

  if (vm.given(28)) {
    if (!is_set) return put(0);
    const int64_t start = vm.given(32) ? vm.arg_int(32) : 1;
    const int64_t a = vm.given(26) ? vm.arg_int(26) : 0;
    int64_t position = 1;
    for (ObjectNode* c = node->last_child; c; c = c->prev_sibling, ++position) {
      const LayerRecord* cr = Graphics::record(c);
      if (position < start || !cr) continue;
      if (cr->user_a == a && (!vm.given(27) || cr->user_b == vm.arg_int(27))) return put(position);
    }
    return put(0);
  }
  if (vm.given(26)) return put(r.user_a);
  if (vm.given(27)) return put(r.user_b);
  if (vm.given(29)) return put(is_set ? node->child_count : 0);
  if (vm.given(30) || vm.given(31)) {
    ObjectNode* c = is_set ? child_from_top(node, vm.given(32) ? vm.arg_int(32) : 1) : nullptr;
    if (vm.given(30)) return put_text(c ? c->name() : std::string_view());
    return put(c && c->is_set() ? 1 : 0);
  }
  if (vm.given(21) || vm.given(22) || vm.given(23)) {
    const int id = vm.given(21) ? 21 : vm.given(22) ? 22 : 23;
    const int64_t p = pixel_under_point(ctx, vm, g, node, vm.arg_int(id));
    if (p < 0) return put(-1);
    if (id == 21) return put(p & 0xFFFFFF);
    if (id == 22) return put(p >> 24);
    return put(p);
  }
  if (vm.given(24)) {
    if (!vm.given(34) || !vm.given(35)) return vm.fail(kErrorNeedsCoordinates);
    const int64_t x = vm.arg_int(34), y = vm.arg_int(35);
    const PixelBuffer& b = r.base_pixels;
    if (x < 0 || y < 0 || x >= r.width || y >= r.height || x >= b.width() || y >= b.height()) return put(-1);
    return put(b.pixels32(int(y))[x] & 0xFFFFFF);
  }
  if (vm.given(25)) {
    const int64_t side = vm.given(34) ? vm.arg_int(34) : 0;
    const int threshold = int(std::clamp<int64_t>(vm.given(35) ? vm.arg_int(35) : 0, -1, 255));
    return put(alpha_bound(r.base_pixels, int(std::clamp<int64_t>(side, 0, 5)), threshold));
  }
  return 0;
}

// System variable 128: the base set that plain layer names are taken in ("W0", the
// screen, at start). A script sets it to name layers of another set without a path.
int32_t read_layer_base(Context& ctx, uint32_t, int64_t, char* out) {
  const std::string& base = ctx.graphics->current_base();
  const size_t n = std::min(base.size(), size_t(vm::kTextBuffer - 1));
  std::copy_n(base.data(), n, out);
  out[n] = 0;
  return int32_t(n);
}

int write_layer_base(Context& ctx, uint32_t, int64_t, uint8_t op, const vm::SysValue& value) {
  if (op != 0) return ctx.vm->fail(101140);
  ctx.graphics->current_base().assign(value.text, size_t(value.text_length));
  return 0;
}

}  // namespace

void register_layer_commands(vm::Vm& vm) {
  vm.register_command(vm::Cmd::kLayerSet, cmd_layer_set);
  vm.register_command(vm::Cmd::kLayerImage, detail::layer_image_command);
  vm.register_command(vm::Cmd::kLayerDelete, cmd_layer_delete);
  vm.register_command(vm::Cmd::kLayerQuery, cmd_layer_query);
  vm.register_system_variable(128, 128, {nullptr, nullptr, read_layer_base, write_layer_base, vm::VarType::Text});
}

}  // namespace koromi::graphics
