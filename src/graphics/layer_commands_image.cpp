// The layer image command: its front end (source and destinations, the rectangle, the
// values, the selector table with its checks) and the operations that need no
// resampling. The image effects (effects_ops.cpp) are rows of the selector table too; the
// GPU and the text mode are rows whose operation is installed by their owners.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "format/kmbin_command_table.h"
#include "graphics/color_adjust.h"
#include "graphics/effects_ops.h"
#include "graphics/graphics.h"
#include "graphics/image_ops.h"
#include "graphics/layer_commands.h"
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

constexpr int kErrorWholeImageLeft = 101281;  // ..101284 for top, right, bottom
constexpr int kErrorDestinationIsSet = 101291;
constexpr int kErrorNeedsDestinations = 101295;  // + the number of destinations needed
constexpr int kErrorOperationMissing = 900050;

using format::kmbin::arg_id;
using format::kmbin::Cmd;

// The arguments every operation of the command shares; the rest are its operation selectors.
consteval int image_arg(std::string_view name) { return arg_id(Cmd::kLayerImage, name); }
enum ImageArg : int {
  kSource = image_arg("source"),
  kSourceIndex = image_arg("source_index"),
  kValue = image_arg("value"),
  kValue2 = image_arg("value2"),
  kText = image_arg("text"),
  kLeft = image_arg("left"),
  kTop = image_arg("top"),
  kRight = image_arg("right"),
  kBottom = image_arg("bottom"),
  kDestWidth = image_arg("dest_width"),
  kDestHeight = image_arg("dest_height"),
  kFineLeft = image_arg("fine_left"),
  kFineTop = image_arg("fine_top"),
  kFineRight = image_arg("fine_right"),
  kFineBottom = image_arg("fine_bottom"),
  kFineDestWidth = image_arg("fine_dest_width"),
  kFineDestHeight = image_arg("fine_dest_height"),
  // The scalers are five selectors in a row, from nearest to Lanczos.
  kFirstScaler = image_arg("scale"),
  kLastScaler = image_arg("scale_lanczos"),
};
constexpr int kDestNameIds[3] = {image_arg("dest"), image_arg("dest2"), image_arg("dest3")};
constexpr int kDestIndexIds[3] = {image_arg("dest_index"), image_arg("dest2_index"), image_arg("dest3_index")};
constexpr int kRectangleIds[4] = {kLeft, kTop, kRight, kBottom};
constexpr int kMaxScaledSize = 8192;

// Keeps margins and placements far inside 64 bits while staying beyond any image.
constexpr int64_t kPlacementLimit = int64_t(1) << 40;

// --- helpers for the operations ---

bool is_whole(const PixelRect& r, const PixelBuffer& b) {
  return r.x0 == 0 && r.y0 == 0 && r.x1 == b.width() - 1 && r.y1 == b.height() - 1;
}

// The rectangle of the source as a new image; 1 when it is empty (nothing to do).
int crop_source(ImageOpArgs& a, PixelBuffer& out) {
  const PixelRect r = a.source_rect();
  if (r.empty()) return 1;
  if (allocate_result(a, out, r.width(), r.height()) < 0) return -1;
  copy_rect(a.source->base_pixels, r, out);
  return 0;
}

// An operation over the cropped rectangle, one row at a time.
template <typename RowFn>
int crop_and_run(ImageOpArgs& a, RowFn&& fn) {
  PixelBuffer out;
  if (const int r = crop_source(a, out)) return r < 0 ? -1 : 0;
  for_each_rect_row(out, whole(out), fn);
  deliver_image(a, std::move(out));
  return 0;
}

// Threshold, the fills and the alpha fade change the rectangle in place; with a
// destination, the destination receives the whole image with its rectangle changed.
template <typename Fn>
int change_in_place(ImageOpArgs& a, Fn&& fn) {
  const PixelBuffer& src = a.source->base_pixels;
  if (src.empty()) return 0;
  const PixelRect r = a.source_rect();
  if (a.dest[0]) {
    PixelBuffer copy;
    if (allocate_result(a, copy, src.width(), src.height()) < 0) return -1;
    copy_rect(src, whole(src), copy);
    if (!r.empty()) fn(copy, r);
    deliver_image(a, std::move(copy));
    return 0;
  }
  mark_layer(a.graphics, a.source_node);
  if (!r.empty()) fn(a.source->base_pixels, r);
  a.source->adjusted_stamp = 0;  // the colour-adjusted copy is out of date
  mark_layer(a.graphics, a.source_node);
  return 0;
}

// The selector's own value above 1 makes the result use its alpha channel.
void selector_alpha(ImageOpArgs& a) {
  if (a.selector_value > 1) a.output().use_alpha_channel = true;
}

// --- colour operations ---

int op_saturation(ImageOpArgs& a) {
  const int v = int(a.v);
  return crop_and_run(a, [v](uint8_t* p, size_t n) { saturation_run(p, p, n, v); });
}
int op_tone(ImageOpArgs& a) {
  const int32_t v = int32_t(a.v);
  return crop_and_run(a, [v](uint8_t* p, size_t n) { tone_run(p, p, n, v); });
}
int op_sepia(ImageOpArgs& a) {
  return crop_and_run(a, [](uint8_t* p, size_t n) { sepia_run(p, n); });
}
int op_brightness(ImageOpArgs& a) {
  const int v = int(a.v);
  return crop_and_run(a, [v](uint8_t* p, size_t n) { brightness_run(p, n, v); });
}
int op_negative(ImageOpArgs& a) {
  return crop_and_run(a, [](uint8_t* p, size_t n) { negative_run(p, n); });
}
int op_threshold(ImageOpArgs& a) {
  const int v = int(a.v);
  return change_in_place(a, [v](PixelBuffer& b, const PixelRect& r) {
    for_each_rect_row(b, r, [v](uint8_t* p, size_t n) { threshold_run(p, n, v); });
  });
}

// --- flips ---

int op_flip(ImageOpArgs& a, void (*flip)(PixelBuffer&)) {
  PixelBuffer out;
  if (const int r = crop_source(a, out)) return r < 0 ? -1 : 0;
  flip(out);
  deliver_image(a, std::move(out));
  return 0;
}
int op_flip_vertical(ImageOpArgs& a) { return op_flip(a, flip_vertical); }
int op_flip_horizontal(ImageOpArgs& a) { return op_flip(a, flip_horizontal); }

// --- fills and the alpha fade ---

int op_fill(ImageOpArgs& a) {
  const uint32_t colour = 0xFF000000u | uint32_t(a.v & 0xFFFFFF);
  if (change_in_place(a, [colour](PixelBuffer& b, const PixelRect& r) { fill_rect(b, r, colour); }) < 0) return -1;
  selector_alpha(a);
  return 0;
}

int op_set_alpha(ImageOpArgs& a) {
  const uint8_t alpha = uint8_t(a.v & 0xFF);
  const bool whole_image = is_whole(a.source_rect(), a.source->base_pixels);
  if (change_in_place(a, [alpha](PixelBuffer& b, const PixelRect& r) { set_alpha_rect(b, r, alpha); }) < 0) return -1;
  if (!a.source->base_pixels.empty()) a.output().use_alpha_channel = !(alpha == 0xFF && whole_image);
  selector_alpha(a);
  return 0;
}

int op_fill_argb(ImageOpArgs& a) {
  const uint32_t argb = uint32_t(a.v);
  const bool whole_image = is_whole(a.source_rect(), a.source->base_pixels);
  if (change_in_place(a, [argb](PixelBuffer& b, const PixelRect& r) { fill_rect(b, r, argb); }) < 0) return -1;
  if (!a.source->base_pixels.empty()) a.output().use_alpha_channel = argb <= 0xFEFFFFFFu || !whole_image;
  selector_alpha(a);
  return 0;
}

int op_alpha_fade(ImageOpArgs& a) {
  const int64_t v = a.v, w = a.w;
  if (change_in_place(a, [v, w](PixelBuffer& b, const PixelRect& r) { alpha_fade(b, r.y0, r.y1, v, w); }) < 0) {
    return -1;
  }
  if (!a.source->base_pixels.empty()) a.output().use_alpha_channel = true;
  selector_alpha(a);
  return 0;
}

// --- two layers ---

// The source's pixels as they stand before `dst` changes (a copy when both are one record).
const PixelBuffer* stable_source(ImageOpArgs& a, const LayerRecord& dst, PixelBuffer& copy) {
  const PixelBuffer& src = a.source->base_pixels;
  if (&dst != a.source) return &src;
  if (allocate_result(a, copy, src.width(), src.height()) < 0) return nullptr;
  copy_rect(src, whole(src), copy);
  return &copy;
}

int64_t placement(int64_t v) { return std::clamp(v, -kPlacementLimit, kPlacementLimit); }

template <typename Fn>
int change_destination(ImageOpArgs& a, Fn&& fn) {
  LayerRecord& dst = *a.dest[0];
  if (dst.base_pixels.empty() || a.source->base_pixels.empty()) return 0;
  PixelBuffer copy;
  const PixelBuffer* src = stable_source(a, dst, copy);
  if (!src) return -1;
  mark_layer(a.graphics, a.dest_node[0]);
  fn(dst, *src, placement(a.x0), placement(a.y0));
  dst.adjusted_stamp = 0;
  dst.use_alpha_channel = true;
  mark_layer(a.graphics, a.dest_node[0]);
  return 0;
}

int op_paste(ImageOpArgs& a) {
  const int src_alpha = a.source->alpha;
  return change_destination(a, [src_alpha](LayerRecord& d, const PixelBuffer& s, int64_t x, int64_t y) {
    paste(d.base_pixels, d.alpha, s, src_alpha, x, y, PasteForm::Plain);
  });
}
int op_paste_weighted(ImageOpArgs& a) {
  const int src_alpha = a.source->alpha;
  return change_destination(a, [src_alpha](LayerRecord& d, const PixelBuffer& s, int64_t x, int64_t y) {
    paste(d.base_pixels, d.alpha, s, src_alpha, x, y, PasteForm::WeightDestination);
  });
}
int op_difference(ImageOpArgs& a) {
  return change_destination(a, [](LayerRecord& d, const PixelBuffer& s, int64_t x, int64_t y) {
    compare(d.base_pixels, s, x, y, Compare::Difference);
  });
}
int op_common(ImageOpArgs& a) {
  return change_destination(a, [](LayerRecord& d, const PixelBuffer& s, int64_t x, int64_t y) {
    compare(d.base_pixels, s, x, y, Compare::Common);
  });
}

// The second destination becomes the source seen through the first destination.
int op_masked_paste(ImageOpArgs& a) {
  const PixelBuffer& src = a.source->base_pixels;
  const PixelBuffer& through = a.dest[0]->base_pixels;
  PixelRect r;
  int sx = 0, sy = 0;
  if (!overlap(through, src, placement(a.x0), placement(a.y0), r, sx, sy)) return 0;
  PixelBuffer out;
  if (allocate_result(a, out, r.width(), r.height()) < 0) return -1;
  const int m = int(std::clamp<int64_t>(a.v + 1, 0, 256));
  masked_paste(out, src, through, placement(a.x0), placement(a.y0), m);
  LayerRecord& second = *a.dest[1];
  mark_layer(a.graphics, a.dest_node[1]);
  second.take_pixels(std::move(out));
  second.use_alpha_channel = true;
  mark_layer(a.graphics, a.dest_node[1]);
  return 0;
}

// The destination was created and marked by the front end; nothing more happens.
int op_nothing(ImageOpArgs&) { return 0; }

// --- size changes ---

int op_trim(ImageOpArgs& a) {
  const PixelRect r = a.source_rect();
  if (r.empty()) return 0;
  PixelRect box;
  // With no pixel above the threshold there is no box to cut to; the image stays.
  if (!trim_box(a.source->base_pixels, r, int(a.v), int(int8_t(uint8_t(a.w))), box)) return 0;
  PixelBuffer out;
  if (allocate_result(a, out, box.width(), box.height()) < 0) return -1;
  copy_rect(a.source->base_pixels, box, out);
  deliver_image(a, std::move(out));
  return 0;
}

int op_canvas(ImageOpArgs& a) {
  const PixelBuffer& src = a.source->base_pixels;
  if (src.empty()) return 0;
  // Margins the script leaves out are 0 (the rectangle's defaults mean nothing here).
  const int64_t left = a.rect_given[0] ? placement(a.x0) : 0;
  const int64_t top = a.rect_given[1] ? placement(a.y0) : 0;
  const int64_t right = a.rect_given[2] ? placement(a.x1) : 0;
  const int64_t bottom = a.rect_given[3] ? placement(a.y1) : 0;
  const int64_t width = left + src.width() + right;
  const int64_t height = top + src.height() + bottom;
  if (width <= 0 || height <= 0) {
    if (a.ctx.host) {
      a.ctx.host->boxes().show(
          platform::MessageBoxRequest{"", "リサイズ後のサイズが不正です。", {}, platform::BoxIcon::None, 0});
    }
    return -1;
  }
  PixelBuffer out;
  if (allocate_result(a, out, width, height) < 0) return -1;
  fill_rect(out, whole(out), 0x00808080u);
  place(out, src, left, top);
  deliver_image(a, std::move(out));
  if (left > 0 || top > 0 || right > 0 || bottom > 0) a.output().use_alpha_channel = true;
  return 0;
}

// --- copies and swaps ---

void copy_attributes(const LayerRecord& s, LayerRecord& d) {
  d.visible = s.visible;
  d.alpha = s.alpha;
  d.user_a = s.user_a;
  d.user_b = s.user_b;
  d.x = s.x;
  d.y = s.y;
  d.fine_x = s.fine_x;
  d.fine_y = s.fine_y;
  d.mask_name = s.mask_name;
  d.mask_level = s.mask_level;
  d.mask_softness = s.mask_softness;
  d.blend_mode = s.blend_mode;
  d.use_alpha_channel = s.use_alpha_channel;
  d.crossfade_name = s.crossfade_name;
  d.crossfade_amount = s.crossfade_amount;
  d.scale_x = s.scale_x;
  d.scale_y = s.scale_y;
  d.pivot_x = s.pivot_x;
  d.pivot_y = s.pivot_y;
  d.emote_offset_x = s.emote_offset_x;
  d.emote_offset_y = s.emote_offset_y;
  d.fifth_gpu_value = s.fifth_gpu_value;
  d.rotation = s.rotation;
  d.second_saturation = s.second_saturation;
  d.second_tone = s.second_tone;
  d.extra_byte = s.extra_byte;
}

int op_copy(ImageOpArgs& a) {
  PixelBuffer out;
  if (const int r = crop_source(a, out)) return r < 0 ? -1 : 0;
  LayerRecord& d = *a.dest[0];
  if (&d != a.source && a.source->emote_player) {
    // The E-mote player follows the picture it draws.
    d.emote_player = std::exchange(a.source->emote_player, nullptr);
    d.gpu_texture = GpuTextureState::EmotePlayer;
    a.source->gpu_texture = GpuTextureState::None;
  }
  if (a.selector == 65 && &d != a.source) {
    mark_layer(a.graphics, a.dest_node[0]);
    copy_attributes(*a.source, d);
  }
  deliver_image(a, std::move(out));
  return 0;
}

int op_swap(ImageOpArgs& a) {
  ObjectNode* x = a.source_node;
  ObjectNode* y = a.dest_node[0];
  if (x == y) return 0;
  Graphics& g = a.graphics;
  mark_layer(g, x);
  mark_layer(g, y);
  const int64_t px = x->priority, py = y->priority;
  swap_node_names(x, y);
  set_priority(x, py);
  set_priority(y, px);
  LayerRecord& s = *a.source;
  LayerRecord& d = *a.dest[0];
  if (&s != &d) {
    std::swap(s.x, d.x);
    std::swap(s.y, d.y);
    std::swap(s.fine_x, d.fine_x);
    std::swap(s.fine_y, d.fine_y);
    if (a.selector == 68) {
      std::swap(s.visible, d.visible);
      std::swap(s.alpha, d.alpha);
      std::swap(s.mask_level, d.mask_level);
      std::swap(s.mask_softness, d.mask_softness);
      std::swap(s.blend_mode, d.blend_mode);
    }
  }
  mark_layer(g, x);
  mark_layer(g, y);
  return 0;
}

// --- the selector table ---

enum SelectorFlags : uint8_t {
  kPlain = 0,
  kWholeImage = 1,  // refuses the rectangle parameters
  kContinues = 2,   // runs, then the next selector given decides the operation
  kLimited = 4,     // V must lie inside min..max
  kScaling = 8,     // needs a destination size
};

struct SelectorRow {
  uint8_t selector;
  uint8_t flags;
  int32_t min;
  int32_t max;
  uint8_t destinations;  // destinations needed
  ImageOperation op;     // null: installed at start-up by the operation's owner
};

// In the order in which the selectors are tested; the first one given decides.
constexpr SelectorRow kSelectors[] = {
    {24, kScaling, 0, 0, 0, op_scale},  // nearest
    {25, kScaling, 0, 0, 0, op_scale},  // bilinear
    {26, kScaling, 0, 0, 0, op_scale},  // bicubic
    {27, kScaling, 0, 0, 0, op_scale},  // supersampled bilinear
    {28, kScaling, 0, 0, 0, op_scale},  // Lanczos
    {29, kWholeImage, 0, 0, 0, op_rotate},
    {30, kWholeImage, 0, 0, 0, op_rotate},  // interpolated
    {31, kLimited, 0, 256, 0, op_saturation},
    {32, kLimited, 0, 0xFFFFFF, 0, op_tone},
    {33, kLimited, 0, 0xFFFFFF, 0, op_sepia},
    {42, kLimited, 0, 256, 0, op_brightness},
    {43, kLimited, 0, 256, 0, op_threshold},
    {44, kLimited, 0, 1, 0, op_flip_vertical},
    {45, kLimited, 0, 1, 0, op_flip_horizontal},
    {46, kLimited | kWholeImage, 0, 256, 0, op_mosaic},
    {47, kLimited, 0, 256, 0, op_blur},  // soft blur
    {48, kLimited, 0, 256, 0, op_blur},  // horizontal box blur
    {49, kLimited, 0, 256, 0, op_blur},  // vertical box blur
    {50, kLimited, 0, 256, 0, op_blur},  // box blur
    {51, kLimited, 0, 256, 0, op_blur},  // soft shadow
    {52, kLimited, 0, 256, 0, op_blur},  // box shadow
    {53, kLimited | kWholeImage, 0, 256, 0, op_shuffle},
    {54, kPlain, 0, 0, 0, op_wave},  // horizontal
    {55, kPlain, 0, 0, 0, op_wave},  // vertical
    {56, kPlain, 0, 0, 0, op_wave},  // both
    {62, kPlain, 0, 0, 0, op_twirl},
    {57, kLimited, 0, 1, 0, op_negative},
    {58, kPlain, 0, 0, 0, op_fill},
    {59, kPlain, 0, 0, 0, op_set_alpha},
    {60, kPlain, 0, 0, 0, op_fill_argb},
    {61, kPlain, 0, 0, 0, op_alpha_fade},
    {63, kContinues, 0, 0, 0, nullptr},  // select the text style slot
    {64, kContinues, 0, 0, 0, nullptr},  // text mode
    {34, kPlain, 0, 0, 1, op_paste},
    {35, kPlain, 0, 0, 1, op_paste_weighted},
    {36, kPlain, 0, 0, 2, op_masked_paste},
    {37, kPlain, 0, 0, 1, op_nothing},
    {38, kPlain, 0, 0, 1, op_difference},
    {39, kPlain, 0, 0, 1, op_common},
    {40, kLimited, 0, 15, 0, op_trim},
    {41, kPlain, 0, 0, 0, op_canvas},
    {65, kPlain, 0, 0, 1, op_copy},
    {66, kPlain, 0, 0, 1, op_copy},
    {67, kWholeImage, 0, 0, 1, op_swap},
    {68, kWholeImage, 0, 0, 1, op_swap},
    {69, kPlain, 0, 0, 1, nullptr},  // GPU upload
    {70, kPlain, 0, 0, 1, nullptr},  // GPU render
};

// Selectors that place or scale: their rectangle is used as given, not clamped.
bool uses_rectangle_as_given(int selector) {
  return (selector >= kFirstScaler && selector <= kLastScaler) ||
         (selector >= image_arg("paste") && selector <= image_arg("common")) || selector == image_arg("canvas");
}

// Value limit, whole-image and destination checks of the row; 0 or -1 after reporting.
int check_row(vm::Vm& vm, const SelectorRow& row, const ImageOpArgs& a) {
  const std::string_view command = vm.command_name(kLayerImageCommand);
  if ((row.flags & kLimited) && (a.v < row.min || a.v > row.max)) {
    return vm.fail_formatted(kErrorOutOfRange,
                             {command, vm.argument_name(kLayerImageCommand, kValue), (long long)a.v, row.min, row.max});
  }
  if (row.flags & kWholeImage) {
    for (int k = 0; k < 4; ++k) {
      if (a.rect_given[k]) {
        return vm.fail_formatted(kErrorWholeImageLeft + k,
                                 {command, vm.argument_name(kLayerImageCommand, row.selector)});
      }
    }
  }
  for (int k = 0; k < row.destinations; ++k) {
    if (!a.dest[k]) {
      return vm.fail_formatted(kErrorNeedsDestinations + row.destinations,
                               {command, vm.argument_name(kLayerImageCommand, row.selector)});
    }
  }
  return 0;
}

int64_t wrap_times_100(int64_t v) { return int64_t(uint64_t(v) * 100u); }

}  // namespace

PixelRect ImageOpArgs::source_rect() const {
  const PixelBuffer& b = source->base_pixels;
  PixelRect r;
  if (b.empty()) return r;
  const int64_t l = std::max<int64_t>(x0, 0), t = std::max<int64_t>(y0, 0);
  const int64_t rr = std::min<int64_t>(x1, b.width() - 1), bb = std::min<int64_t>(y1, b.height() - 1);
  if (rr < l || bb < t) return r;
  return {int(l), int(t), int(rr), int(bb)};
}

std::vector<int> image_selectors_without_operation(const LayerCommandState& state) {
  std::vector<int> missing;
  for (const SelectorRow& row : kSelectors) {
    if (!row.op && !state.operations[row.selector]) missing.push_back(row.selector);
  }
  return missing;
}

int allocate_result(ImageOpArgs& args, PixelBuffer& out, int64_t width, int64_t height) {
  return allocate_buffer(args.graphics, out, width, height, args.source_node ? args.source_node->name() : "");
}

void deliver_image(ImageOpArgs& args, PixelBuffer&& result) {
  ObjectNode* node = args.output_node();
  LayerRecord& out = args.output();
  mark_layer(args.graphics, node);
  out.take_pixels(std::move(result));
  if (args.dest[0]) out.use_alpha_channel = args.source->use_alpha_channel;
  mark_layer(args.graphics, node);
}

int detail::layer_image_command(Context& ctx) {
  vm::Vm& vm = *ctx.vm;
  Graphics& g = *ctx.graphics;
  if (vm.decode_arguments(vm::Cmd::kLayerImage) != 0) return -1;
  const std::string_view command = vm.command_name(kLayerImageCommand);

  // The source; a set is drawn into its own buffer first, so its picture is current.
  const std::string source_name = layer_name_argument(vm, kSource, kSourceIndex);
  ResolvedLayer source;
  if (!resolve_layer(g, source_name, source)) return -1;
  if (!source.node) return vm.fail_formatted(kErrorLayerNotFound, {command, source_name});
  ImageOpArgs a{ctx, g};
  a.source_node = source.node;
  a.source = Graphics::record(source.node);
  if (source.node->is_set()) {
    // The whole set is drawn again: after a frame its buffer holds only the areas that
    // changed while it was shown, not the picture the command reads.
    Rect64 all{0, 0, int64_t(a.source->width) - 1, int64_t(a.source->height) - 1};
    a.source->redraw_all = true;
    merge_dirty(*a.source, all);
    if (g.compose_set_into_own_buffer(source.node) < 0) return -1;
    a.source->redraw_all = true;
    merge_dirty(*a.source, all);
  }

  // Destinations: never a set; a missing one is created as a plain layer of priority 1.
  for (int k = 0; k < 3; ++k) {
    if (!vm.given(kDestNameIds[k])) continue;
    const std::string name = layer_name_argument(vm, kDestNameIds[k], kDestIndexIds[k]);
    ResolvedLayer d;
    if (!resolve_layer(g, name, d)) return -1;
    if (d.is_set_name || (d.node && d.node->is_set()))
      return vm.fail_formatted(kErrorDestinationIsSet, {command, name});
    ObjectNode* node = d.node;
    if (!node) {
      node = g.layers().create_node(g.layer_root(), d.path, NodeKind::Leaf, 1);
      if (!node) return -1;
      if (!g.attach_new_layer_record(node)) {
        g.free_layer_node(node);
        return -1;
      }
    }
    g.mark_area_in_ancestors(node);
    a.dest_node[k] = node;
    a.dest[k] = Graphics::record(node);
    ++a.dest_count;
  }

  // The rectangle: clamped to the source image unless the operation places or scales.
  bool as_given = false;
  for (int s = kFirstScaler; s <= image_arg("canvas"); ++s) as_given |= uses_rectangle_as_given(s) && vm.given(s);
  const PixelBuffer& image = a.source->base_pixels;
  const int64_t last_x = int64_t(image.width()) - 1, last_y = int64_t(image.height()) - 1;
  for (int k = 0; k < 4; ++k) a.rect_given[k] = vm.given(kRectangleIds[k]);
  a.x0 = vm.given(kLeft) ? vm.arg_int(kLeft) : 0;
  a.y0 = vm.given(kTop) ? vm.arg_int(kTop) : 0;
  a.x1 = vm.given(kRight) ? vm.arg_int(kRight) : last_x;
  a.y1 = vm.given(kBottom) ? vm.arg_int(kBottom) : last_y;
  a.fine_x0 = vm.given(kFineLeft) ? vm.arg_int(kFineLeft) : wrap_times_100(a.x0);
  a.fine_y0 = vm.given(kFineTop) ? vm.arg_int(kFineTop) : wrap_times_100(a.y0);
  a.fine_x1 = vm.given(kFineRight) ? vm.arg_int(kFineRight) : wrap_times_100(a.x1);
  a.fine_y1 = vm.given(kFineBottom) ? vm.arg_int(kFineBottom) : wrap_times_100(a.y1);
  if (!as_given) {
    auto clamp_to = [](int64_t v, int64_t hi) { return std::max<int64_t>(std::min(v, hi), 0); };
    a.x0 = clamp_to(a.x0, last_x);
    a.y0 = clamp_to(a.y0, last_y);
    a.x1 = std::min(a.x1, last_x);
    a.y1 = std::min(a.y1, last_y);
    a.fine_x0 = clamp_to(a.fine_x0, last_x * 100);
    a.fine_y0 = clamp_to(a.fine_y0, last_y * 100);
    a.fine_x1 = clamp_to(a.fine_x1, last_x * 100);
    a.fine_y1 = clamp_to(a.fine_y1, last_y * 100);
  }

  if (vm.given(kValue) && !vm.raw_int(kValue, a.v)) return -1;
  if (vm.given(kValue2) && !vm.raw_int(kValue2, a.w)) return -1;
  a.text = vm.arg_text(kText);

  a.dest_width = vm.given(kDestWidth) ? vm.arg_int(kDestWidth) : 0;
  a.dest_height = vm.given(kDestHeight) ? vm.arg_int(kDestHeight) : 0;
  a.fine_dest_width = vm.given(kFineDestWidth) ? vm.arg_int(kFineDestWidth) : wrap_times_100(a.dest_width);
  a.fine_dest_height = vm.given(kFineDestHeight) ? vm.arg_int(kFineDestHeight) : wrap_times_100(a.dest_height);
  bool scaling = false;
  for (int s = kFirstScaler; s <= kLastScaler; ++s) scaling |= vm.given(s);
  if (scaling) {
    const int64_t sizes[2] = {a.fine_dest_width / 100, a.fine_dest_height / 100};
    for (int k = 0; k < 2; ++k) {
      if (sizes[k] < 1 || sizes[k] > kMaxScaledSize) {
        return vm.fail_formatted(kErrorOutOfRange,
                                 {command, vm.argument_name(kLayerImageCommand, k == 0 ? kDestWidth : kDestHeight),
                                  (long long)sizes[k], 1, kMaxScaledSize});
      }
    }
    a.dest_width = sizes[0];
    a.dest_height = sizes[1];
  }

  const LayerCommandState& state = g.layer_commands();
  // A text style slot chosen by the slot selector serves this command alone: whether the
  // command drew text, ran another operation after the selection, stopped on an error or
  // gave no selector at all, the next command draws and measures with slot 0 again.
  struct TextSlotBackToZero {
    Context& ctx;
    void (*reset)(Context&);
    ~TextSlotBackToZero() {
      if (reset) reset(ctx);
    }
  } text_slot_back_to_zero{ctx, state.reset_text_slot};
  for (const SelectorRow& row : kSelectors) {
    if (!vm.given(row.selector)) continue;
    if (check_row(vm, row, a) < 0) return -1;
    a.selector = row.selector;
    a.selector_value = vm.arg_int(row.selector);
    const ImageOperation op = state.operations[row.selector] ? state.operations[row.selector] : row.op;
    if (!op) return vm.fail(kErrorOperationMissing);
    if (op(a) < 0) return -1;
    if (!(row.flags & kContinues)) return 0;
  }
  return 0;
}

}  // namespace koromi::graphics
