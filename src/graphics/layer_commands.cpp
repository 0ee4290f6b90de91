// The layer set, layer delete and layer query commands, and the registration of all four.
#include "graphics/layer_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "data/image_loader.h"
#include "format/arithmetic.h"
#include "format/kmbin_command_table.h"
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

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// Argument ids of layer.set, as the command table names them.
enum LayerSetArg : int {
  kName = arg_id(Cmd::kLayerSet, "name"),
  kIndex = arg_id(Cmd::kLayerSet, "index"),
  kVisible = arg_id(Cmd::kLayerSet, "visible"),
  kAlpha = arg_id(Cmd::kLayerSet, "alpha"),
  kX = arg_id(Cmd::kLayerSet, "x"),
  kY = arg_id(Cmd::kLayerSet, "y"),
  kPriority = arg_id(Cmd::kLayerSet, "priority"),
  kSaturation = arg_id(Cmd::kLayerSet, "saturation"),
  kTone = arg_id(Cmd::kLayerSet, "tone"),
  kWidth = arg_id(Cmd::kLayerSet, "width"),
  kHeight = arg_id(Cmd::kLayerSet, "height"),
  kTextureSlot = arg_id(Cmd::kLayerSet, "texture_slot"),
  kTexture = arg_id(Cmd::kLayerSet, "texture"),
  kGpuCurrent = arg_id(Cmd::kLayerSet, "gpu_current"),
  kGpuFrame = arg_id(Cmd::kLayerSet, "gpu_frame"),
  kFineX = arg_id(Cmd::kLayerSet, "fine_x"),
  kFineY = arg_id(Cmd::kLayerSet, "fine_y"),
  kScaleX = arg_id(Cmd::kLayerSet, "scale_x"),
  kScaleY = arg_id(Cmd::kLayerSet, "scale_y"),
  kRotateX = arg_id(Cmd::kLayerSet, "rotate_x"),
  kRotateY = arg_id(Cmd::kLayerSet, "rotate_y"),
  kRotateZ = arg_id(Cmd::kLayerSet, "rotate_z"),
  kPivotX = arg_id(Cmd::kLayerSet, "pivot_x"),
  kPivotY = arg_id(Cmd::kLayerSet, "pivot_y"),
  kEmoteX = arg_id(Cmd::kLayerSet, "emote_x"),
  kEmoteY = arg_id(Cmd::kLayerSet, "emote_y"),
  kGpuValue = arg_id(Cmd::kLayerSet, "gpu_value"),
  kSaturation2 = arg_id(Cmd::kLayerSet, "saturation2"),
  kTone2 = arg_id(Cmd::kLayerSet, "tone2"),
  kExtra = arg_id(Cmd::kLayerSet, "extra"),
  kCrossfade = arg_id(Cmd::kLayerSet, "crossfade"),
  kCrossfadeAmount = arg_id(Cmd::kLayerSet, "crossfade_amount"),
  kReuseBuffer = arg_id(Cmd::kLayerSet, "reuse_buffer"),
  kImage = arg_id(Cmd::kLayerSet, "image"),
  kShare = arg_id(Cmd::kLayerSet, "share"),
  kAlphaSource = arg_id(Cmd::kLayerSet, "alpha_source"),
  kMaskLevel = arg_id(Cmd::kLayerSet, "mask_level"),
  kMask = arg_id(Cmd::kLayerSet, "mask"),
  kMaskIndex = arg_id(Cmd::kLayerSet, "mask_index"),
  kMaskSoftness = arg_id(Cmd::kLayerSet, "mask_softness"),
  kBlend = arg_id(Cmd::kLayerSet, "blend"),
  kUserA = arg_id(Cmd::kLayerSet, "user_a"),
  kUserB = arg_id(Cmd::kLayerSet, "user_b"),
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

// ----- the numeric attributes of layer.set ------------------------------------------------------

// How an attribute takes the value a script gives, from its current value, the assignment
// operator and the decoded value.
using TakeValue = int64_t (*)(int64_t current, int op, int64_t value);

// Plain or relative, 64-bit wrap-around.
int64_t take_relative(int64_t current, int op, int64_t value) {
  return format::arith::apply_relative(current, op, value);
}
// The value as given; the command takes no operator for it.
int64_t take_plain(int64_t, int, int64_t value) { return value; }
// A plain value as decoded (its range was checked then); a relative one kept inside Lo..Hi.
template <int64_t Lo, int64_t Hi>
int64_t take_clamped(int64_t current, int op, int64_t value) {
  return apply_clamped(current, op, value, Lo, Hi);
}
// The value as given, held inside Lo..Hi.
template <int64_t Lo, int64_t Hi>
int64_t take_limited(int64_t, int, int64_t value) {
  return std::clamp<int64_t>(value, Lo, Hi);
}

struct NumericAttribute {
  int id;
  TakeValue value;
  bool redraws;  // the layer's picture changes with it
  int64_t (*get)(const LayerRecord&);
  void (*set)(LayerRecord&, int64_t);
};

// A record field read and written as it is stored (narrower fields keep the low bits, as
// a cast does).
template <auto Field>
int64_t get_field(const LayerRecord& r) {
  return int64_t(r.*Field);
}
template <auto Field>
void set_field(LayerRecord& r, int64_t v) {
  using T = std::remove_cvref_t<decltype(r.*Field)>;
  r.*Field = T(v);
}
template <auto Field>
constexpr NumericAttribute field(int id, TakeValue value, bool redraws) {
  return {id, value, redraws, &get_field<Field>, &set_field<Field>};
}

// Whole-pixel and hundredth-of-a-pixel positions follow each other. y is kept in 32 bits.
void set_x(LayerRecord& r, int64_t v) {
  r.x = v;
  r.fine_x = int64_t(uint64_t(v) * 100u);
}
void set_fine_x(LayerRecord& r, int64_t v) {
  r.fine_x = v;
  r.x = v / 100;
}
void set_y(LayerRecord& r, int64_t v) {
  r.y = int32_t(uint32_t(uint64_t(v)));
  r.fine_y = r.y * 100;
}
void set_fine_y(LayerRecord& r, int64_t v) {
  r.fine_y = v;
  r.y = int32_t(uint32_t(uint64_t(v / 100)));
}

// Rotation angles are kept as floats; reading one back saturates at the 64-bit limits
// (a float of 2^63 does not convert to an int64).
template <size_t Axis>
int64_t get_rotation(const LayerRecord& r) {
  const float a = r.rotation[Axis];
  if (!(a < 9.2233720e18f)) return a > 0 ? std::numeric_limits<int64_t>::max() : 0;
  if (a < -9.2233720e18f) return std::numeric_limits<int64_t>::min();
  return int64_t(a);
}
template <size_t Axis>
void set_rotation(LayerRecord& r, int64_t v) {
  r.rotation[Axis] = float(v);
}

// Taken in this order, in groups between the steps that can fail (so that a failing step
// leaves the later attributes untouched).
constexpr NumericAttribute kPlacement[] = {
    field<&LayerRecord::visible>(kVisible, take_plain, true),
    field<&LayerRecord::alpha>(kAlpha, take_clamped<0, 256>, true),
    {kX, take_relative, true, get_field<&LayerRecord::x>, set_x},
    {kFineX, take_relative, true, get_field<&LayerRecord::fine_x>, set_fine_x},
    {kY, take_relative, true, get_field<&LayerRecord::y>, set_y},
    {kFineY, take_relative, true, get_field<&LayerRecord::fine_y>, set_fine_y},
    field<&LayerRecord::tone>(kTone, take_clamped<0, kMaxTone>, true),
    field<&LayerRecord::saturation>(kSaturation, take_clamped<0, 256>, true),
};
constexpr NumericAttribute kMasking[] = {
    field<&LayerRecord::mask_level>(kMaskLevel, take_clamped<0, 256>, true),
    // The steepness table is built for 0..256; larger values would only overflow it.
    field<&LayerRecord::mask_softness>(kMaskSoftness, take_limited<0, 256>, true),
    field<&LayerRecord::blend_mode>(kBlend, take_plain, true),
};
constexpr NumericAttribute kTransform[] = {
    field<&LayerRecord::scale_x>(kScaleX, take_relative, true),
    field<&LayerRecord::scale_y>(kScaleY, take_relative, true),
    {kRotateX, take_relative, true, get_rotation<0>, set_rotation<0>},
    {kRotateY, take_relative, true, get_rotation<1>, set_rotation<1>},
    {kRotateZ, take_relative, true, get_rotation<2>, set_rotation<2>},
    field<&LayerRecord::pivot_x>(kPivotX, take_relative, true),
    field<&LayerRecord::pivot_y>(kPivotY, take_relative, true),
    field<&LayerRecord::emote_offset_x>(kEmoteX, take_relative, true),
    field<&LayerRecord::emote_offset_y>(kEmoteY, take_relative, true),
    field<&LayerRecord::fifth_gpu_value>(kGpuValue, take_relative, true),
    field<&LayerRecord::second_saturation>(kSaturation2, take_clamped<0, 256>, false),
    field<&LayerRecord::second_tone>(kTone2, take_clamped<0, kMaxTone>, false),
    field<&LayerRecord::extra_byte>(kExtra, take_clamped<0, 255>, false),
};
constexpr NumericAttribute kCrossfading[] = {
    field<&LayerRecord::crossfade_amount>(kCrossfadeAmount, take_clamped<0, 256>, true),
    field<&LayerRecord::reuse_buffer_on_shrink>(kReuseBuffer, take_limited<0, 1>, false),
};
constexpr NumericAttribute kUserValues[] = {
    field<&LayerRecord::user_a>(kUserA, take_relative, false),
    field<&LayerRecord::user_b>(kUserB, take_relative, false),
};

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
  using Load = data::Images::Load;
  const Load result =
      ctx.images ? ctx.images->load_image(vm.command_name(kLayerSetCommand), file, image) : Load::Unreadable;
  if (result != Load::Loaded || image.pixels.empty()) {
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
  const auto apply = [&](std::span<const NumericAttribute> rows) {
    for (const NumericAttribute& row : rows) {
      if (!vm.given(row.id)) continue;
      if (row.redraws) touch();
      row.set(rec, row.value(row.get(rec), vm.arg_op(row.id), vm.arg_int(row.id)));
    }
  };
  apply(kPlacement);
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
  apply(kMasking);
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
  apply(kTransform);
  if (vm.given(kCrossfade)) {
    touch();
    rec.crossfade_name = limited_name(std::string(vm.arg_text(kCrossfade)));
  }
  apply(kCrossfading);
  if (vm.given(kGpuFrame) && gpu && state.gpu_run_frame && state.gpu_run_frame(ctx) < 0) return -1;
  apply(kUserValues);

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
  if (!resolve_layer(g, layer_name_argument(vm, arg_id(Cmd::kLayerDelete, "name"), arg_id(Cmd::kLayerDelete, "index")),
                     layer))
    return -1;
  ObjectNode* node = layer.node;
  if (!node || node == g.layer_root()) return 0;
  // A set may be a 0 x 0 group whose own rectangle covers nothing: its children's areas
  // are marked too, so the screen is redrawn wherever any of them was.
  mark_layer(g, node);
  if (layer.is_set_name) free_children_depth_first(g, node);
  g.free_layer_node(node);
  return 0;
}

// Argument ids of layer.query.
enum LayerQueryArg : int {
  kQName = arg_id(Cmd::kLayerQuery, "name"),
  kQIndex = arg_id(Cmd::kLayerQuery, "index"),
  kQExists = arg_id(Cmd::kLayerQuery, "exists"),
  kQVisible = arg_id(Cmd::kLayerQuery, "visible"),
  kQAlpha = arg_id(Cmd::kLayerQuery, "alpha"),
  kQX = arg_id(Cmd::kLayerQuery, "x"),
  kQY = arg_id(Cmd::kLayerQuery, "y"),
  kQPriority = arg_id(Cmd::kLayerQuery, "priority"),
  kQMaskLevel = arg_id(Cmd::kLayerQuery, "mask_level"),
  kQMask = arg_id(Cmd::kLayerQuery, "mask"),
  kQMaskSoftness = arg_id(Cmd::kLayerQuery, "mask_softness"),
  kQBlend = arg_id(Cmd::kLayerQuery, "blend"),
  kQWidth = arg_id(Cmd::kLayerQuery, "width"),
  kQHeight = arg_id(Cmd::kLayerQuery, "height"),
  kQScaleX = arg_id(Cmd::kLayerQuery, "scale_x"),
  kQScaleY = arg_id(Cmd::kLayerQuery, "scale_y"),
  kQEmoteX = arg_id(Cmd::kLayerQuery, "emote_x"),
  kQEmoteY = arg_id(Cmd::kLayerQuery, "emote_y"),
  kQGpuValue = arg_id(Cmd::kLayerQuery, "gpu_value"),
  kQTexture = arg_id(Cmd::kLayerQuery, "texture"),
  kQScreenColor = arg_id(Cmd::kLayerQuery, "screen_color"),
  kQScreenAlpha = arg_id(Cmd::kLayerQuery, "screen_alpha"),
  kQScreenPixel = arg_id(Cmd::kLayerQuery, "screen_pixel"),
  kQColorAt = arg_id(Cmd::kLayerQuery, "color_at"),
  kQBounds = arg_id(Cmd::kLayerQuery, "bounds"),
  kQUserA = arg_id(Cmd::kLayerQuery, "user_a"),
  kQUserB = arg_id(Cmd::kLayerQuery, "user_b"),
  kQFindChild = arg_id(Cmd::kLayerQuery, "find_child"),
  kQChildCount = arg_id(Cmd::kLayerQuery, "child_count"),
  kQChildName = arg_id(Cmd::kLayerQuery, "child_name"),
  kQChildIsSet = arg_id(Cmd::kLayerQuery, "child_is_set"),
  kQPosition = arg_id(Cmd::kLayerQuery, "position"),
  kQInto = arg_id(Cmd::kLayerQuery, "into"),
  kQPx = arg_id(Cmd::kLayerQuery, "px"),
  kQPy = arg_id(Cmd::kLayerQuery, "py"),
};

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
  if (vm.given(kQPx) && vm.given(kQPy)) {
    px = vm.arg_int(kQPx);
    py = vm.arg_int(kQPy);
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
  if (!resolve_layer(g, layer_name_argument(vm, kQName, kQIndex), layer)) return -1;
  if (!vm.given(kQInto)) return 0;
  const vm::ReferenceRegister target = vm.arg_ref(kQInto);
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
      {kQExists, [](const ObjectNode&, const LayerRecord&) -> int64_t { return 1; }},
      {kQVisible, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.visible ? 1 : 0; }},
      {kQAlpha, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.alpha; }},
      {kQMaskLevel, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.mask_level; }},
      {kQMask, nullptr},  // the mask name, a text
      {kQMaskSoftness, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.mask_softness; }},
      {kQX, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.x; }},
      {kQY, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.y; }},
      {kQPriority, [](const ObjectNode& n, const LayerRecord&) -> int64_t { return n.priority; }},
      {kQBlend, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.blend_mode; }},
      {kQWidth, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.width; }},
      {kQHeight, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.height; }},
      {kQScaleX, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.scale_x; }},
      {kQScaleY, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.scale_y; }},
      {kQEmoteX, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.emote_offset_x; }},
      {kQEmoteY, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.emote_offset_y; }},
      {kQGpuValue, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return r.fifth_gpu_value; }},
      {kQTexture, [](const ObjectNode&, const LayerRecord& r) -> int64_t { return int64_t(r.gpu_texture); }},
  };
  for (const Field& f : kFields) {
    if (!vm.given(f.id)) continue;
    if (!f.read) return put_text(r.mask_name);
    return put(f.read(*node, r));
  }

  if (vm.given(kQFindChild)) {
    if (!is_set) return put(0);
    const int64_t start = vm.given(kQPosition) ? vm.arg_int(kQPosition) : 1;
    const int64_t a = vm.given(kQUserA) ? vm.arg_int(kQUserA) : 0;
    int64_t position = 1;
    for (ObjectNode* c = node->last_child; c; c = c->prev_sibling, ++position) {
      const LayerRecord* cr = Graphics::record(c);
      if (position < start || !cr) continue;
      if (cr->user_a == a && (!vm.given(kQUserB) || cr->user_b == vm.arg_int(kQUserB))) return put(position);
    }
    return put(0);
  }
  if (vm.given(kQUserA)) return put(r.user_a);
  if (vm.given(kQUserB)) return put(r.user_b);
  if (vm.given(kQChildCount)) return put(is_set ? node->child_count : 0);
  if (vm.given(kQChildName) || vm.given(kQChildIsSet)) {
    ObjectNode* c = is_set ? child_from_top(node, vm.given(kQPosition) ? vm.arg_int(kQPosition) : 1) : nullptr;
    if (vm.given(kQChildName)) return put_text(c ? c->name() : std::string_view());
    return put(c && c->is_set() ? 1 : 0);
  }
  if (vm.given(kQScreenColor) || vm.given(kQScreenAlpha) || vm.given(kQScreenPixel)) {
    const int id = vm.given(kQScreenColor) ? kQScreenColor : vm.given(kQScreenAlpha) ? kQScreenAlpha : kQScreenPixel;
    const int64_t p = pixel_under_point(ctx, vm, g, node, vm.arg_int(id));
    if (p < 0) return put(-1);
    if (id == kQScreenColor) return put(p & 0xFFFFFF);
    if (id == kQScreenAlpha) return put(p >> 24);
    return put(p);
  }
  if (vm.given(kQColorAt)) {
    if (!vm.given(kQPx) || !vm.given(kQPy)) return vm.fail(kErrorNeedsCoordinates);
    const int64_t x = vm.arg_int(kQPx), y = vm.arg_int(kQPy);
    const PixelBuffer& b = r.base_pixels;
    if (x < 0 || y < 0 || x >= r.width || y >= r.height || x >= b.width() || y >= b.height()) return put(-1);
    return put(b.pixels32(int(y))[x] & 0xFFFFFF);
  }
  if (vm.given(kQBounds)) {
    const int64_t side = vm.given(kQPx) ? vm.arg_int(kQPx) : 0;
    const int threshold = int(std::clamp<int64_t>(vm.given(kQPy) ? vm.arg_int(kQPy) : 0, -1, 255));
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
