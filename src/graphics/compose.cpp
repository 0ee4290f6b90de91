// Composition of layer sets: a window's display layer into its buffer (child sets are
// flattened into it), or a set into its own buffer (child sets drawn as opaque images).
//
// Coordinates: `clip`, `ox`/`oy` and every rectangle handed down are in the target's
// coordinates; a set's children are placed at (ox + x, oy + y). All arithmetic is 64-bit
// and saturating, so layers may sit anywhere; nothing outside the target, the source or
// the mask buffer is ever touched.
#include <algorithm>

#include "core/error_codes.h"
#include "core/error_reporter.h"
#include "core/context.h"
#include "graphics/color_adjust.h"
#include "graphics/graphics.h"

namespace koromi::graphics {

namespace {

constexpr int kErrorMaskSize = 100310;
// Below this many pixels a blend runs on the calling thread: waking the workers would
// cost more than the blend.
constexpr int64_t kInlineBlendPixels = 16384;

int64_t add(int64_t a, int64_t b) { return coord_add(a, b); }
Rect64 shift(const Rect64& r, int64_t dx, int64_t dy) { return rect_shift(r, dx, dy); }
bool covers(const Rect64& outer, const Rect64& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}
bool overlaps(const Rect64& a, const Rect64& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// The part of a layer that can be drawn: its size, limited to the pixels it really has.
Rect64 drawable_bounds(const LayerRecord& r) {
  const int64_t w = std::min<int64_t>(r.width, r.pixels ? r.pixels->width() : 0);
  const int64_t h = std::min<int64_t>(r.height, r.pixels ? r.pixels->height() : 0);
  return {r.x, r.y, add(r.x, w - 1), add(r.y, h - 1)};
}

// A child that hides everything below it wherever it lies: drawn opaque, unmasked, with
// pixels of its own. In window mode a child set is flattened into the target rather
// than drawn as one image, so it hides nothing by itself.
bool opaque_cover(const LayerRecord& r, bool is_set, ComposeMode mode) {
  return r.visible && BlendMode(r.blend_mode) == BlendMode::Normal && r.alpha >= 256 && !r.use_alpha_channel &&
         (r.mask_name.empty() || r.mask_level >= 256) && r.gpu_texture == GpuTextureState::None && r.has_pixels() &&
         !(is_set && mode == ComposeMode::Window);
}

struct BlitParams {
  BlendFn fn;
  BlendArgs args;
  uint8_t* dst;
  size_t dst_pitch;
  const uint8_t* src;
  size_t src_pitch;
  const uint8_t* mask;
  size_t mask_pitch;
  int width;
};

void blit_rows(const WorkerJob& job) {
  const auto& p = *static_cast<const BlitParams*>(job.params);
  for (int r = job.first_row; r < job.end_row; ++r) {
    p.fn(p.dst + size_t(r) * p.dst_pitch, p.src + size_t(r) * p.src_pitch,
         p.mask ? p.mask + size_t(r) * p.mask_pitch : nullptr, p.args, size_t(p.width));
  }
}

}  // namespace

int Graphics::compose_window(int index) {
  if (index < 0 || index >= kMaxWindows) return 0;
  WindowDisplay& w = m_windows[index];
  LayerRecord* d = record(w.display);
  if (!w.shown || !d || !d->visible) return 0;
  if (d->base_pixels.empty()) return 0;
  // Window 0 runs the GPU frame first when layers changed, so that the GPU current layer
  // it refreshes is drawn with the rest; the whole window is drawn again. This comes
  // before the test for a changed window: an animated character changes only what the
  // GPU draws, and nothing else would mark the window.
  LayerCommandState& gpu = m_layer_commands;
  if (index == 0 && gpu.layers_changed && gpu.gpu_enabled && gpu.gpu_enabled(m_ctx) && gpu.gpu_run_frame) {
    gpu.layers_changed = false;
    d->redraw_all = true;
    Rect64 all{0, 0, int64_t(d->width) - 1, int64_t(d->height) - 1};
    merge_dirty(*d, all);
    if (gpu.gpu_run_frame(m_ctx) < 0) return -1;
  }
  if (!d->changed_this_frame) return 0;
  const Rect64 clip{0, 0, std::min(d->width, d->base_pixels.width()) - 1,
                    std::min(d->height, d->base_pixels.height()) - 1};
  return compose_set(w.display, ComposeMode::Window, clip, 0, 0, *d, 0);
}

int Graphics::compose_set_into_own_buffer(ObjectNode* node) {
  LayerRecord* s = record(node);
  if (!s || s->base_pixels.empty()) return 0;
  const Rect64 clip{0, 0, std::min(s->width, s->base_pixels.width()) - 1,
                    std::min(s->height, s->base_pixels.height()) - 1};
  return compose_set(node, ComposeMode::OwnBuffer, clip, 0, 0, *s, 0);
}

int Graphics::compose_set(ObjectNode* node, ComposeMode mode, const Rect64& clip, int64_t ox, int64_t oy,
                          LayerRecord& target, int depth) {
  LayerRecord* s = record(node);
  if (!s) return 0;
  const bool window = mode == ComposeMode::Window;
  const bool pass_through = window && (s->width == 0 || s->height == 0);
  if (!pass_through && !(s->has_pixels() && ((window && depth > 0) || s->dirty_valid))) return 0;
  s->use_alpha_channel = window;

  // The area to redraw, in target coordinates. A set at the top redraws its dirty
  // rectangle; a set inside a window's display layer redraws what its parent redraws
  // within its own rectangle (the parent has clipped `clip` to it already).
  Rect64 area = clip;
  if (!pass_through && !(window && depth > 0)) area = rect_intersect(shift(s->dirty_rect, ox, oy), clip);
  const Rect64 area_in_set = shift(area, -ox, -oy);
  if (!pass_through && !area.is_empty()) s->update_rect = rect_union(s->update_rect, area_in_set);
  if (s->redraw_all) {
    s->update_rect = {0, 0, int64_t(s->width) - 1, int64_t(s->height) - 1};
    s->redraw_all = false;
  }
  if (area.is_empty()) return 0;

  // Occlusion: the topmost child that covers the whole area opaquely is drawn first.
  ObjectNode* start = node->first_child;
  bool covered = false;
  for (ObjectNode* c = node->last_child; c; c = c->prev_sibling) {
    const LayerRecord* r = record(c);
    if (r && opaque_cover(*r, c->is_set(), mode) && covers(drawable_bounds(*r), area_in_set)) {
      start = c;
      covered = true;
      break;
    }
  }
  if (!covered && !(window && depth > 0)) {
    PixelBuffer& buffer = target.base_pixels;
    const int64_t left = std::max<int64_t>(area.left, 0), right = std::min<int64_t>(area.right, buffer.width() - 1);
    const int64_t top = std::max<int64_t>(area.top, 0), bottom = std::min<int64_t>(area.bottom, buffer.height() - 1);
    for (int64_t y = top; y <= bottom && left <= right; ++y) {
      routines().run.zero_fill(buffer.row(int(y)) + left * 4, size_t(right - left + 1) * 4);
    }
  }

  for (ObjectNode* c = start; c; c = c->next_sibling) {
    LayerRecord* r = record(c);
    if (!r) continue;
    if (c->is_set()) {
      if (window) {
        // A hidden or fully transparent set hides its contents.
        if (!r->visible || r->alpha <= 0) continue;
        const int64_t cx = add(ox, r->x), cy = add(oy, r->y);
        Rect64 child_clip = area;
        if (r->width != 0 && r->height != 0) {
          child_clip = rect_intersect(area, {cx, cy, add(cx, int64_t(r->width) - 1), add(cy, int64_t(r->height) - 1)});
        }
        if (child_clip.is_empty()) continue;
        if (compose_set(c, mode, child_clip, cx, cy, target, depth + 1) < 0) return -1;
        continue;
      }
      if (!r->base_pixels.empty()) {
        const Rect64 own{0, 0, std::min(r->width, r->base_pixels.width()) - 1,
                         std::min(r->height, r->base_pixels.height()) - 1};
        if (compose_set(c, mode, own, 0, 0, *r, depth + 1) < 0) return -1;
      }
      // A set composed into its own buffer is drawn as an opaque image.
      r->use_alpha_channel = false;
    }
    if (draw_child(c, *r, mode, area_in_set, ox, oy, target) < 0) return -1;
  }
  return 0;
}

int Graphics::draw_child(ObjectNode* child, LayerRecord& r, ComposeMode mode, const Rect64& area_in_set, int64_t ox,
                         int64_t oy, LayerRecord& target) {
  if (!r.visible || r.alpha <= 0 || (!r.mask_name.empty() && r.mask_level == 0) ||
      r.gpu_texture != GpuTextureState::None) {
    return 0;
  }
  if (!r.base_pixels.empty() && r.pixels == nullptr) r.pixels = &r.base_pixels;
  if (!overlaps(r.bounds(), area_in_set)) return 0;

  // Geometry: the child within the redraw area, then within the target.
  PixelBuffer& dst = target.base_pixels;
  const Rect64 target_bounds{0, 0, int64_t(dst.width()) - 1, int64_t(dst.height()) - 1};
  if (rect_intersect(shift(rect_intersect(r.bounds(), area_in_set), ox, oy), target_bounds).is_empty()) return 0;

  // The mask: a name that does not resolve stops the composition; one that finds no
  // layer with pixels means no mask.
  const LayerRecord* mask = nullptr;
  if (!r.mask_name.empty()) {
    std::string path;
    if (resolve_layer_name(path, r.mask_name, SpacesInNames::Refused) & kResolveFailed) return -1;
    const LayerRecord* m = record(find_node(layer_root(), path, FindMode::Index));
    if (m && m->has_pixels()) mask = m;
  }
  if (!r.has_pixels()) return 0;
  if (adjust_colours(r) < 0) return -1;
  // Only pixels the layer really has are read, whatever its recorded size says.
  const Rect64 g = rect_intersect(shift(rect_intersect(drawable_bounds(r), area_in_set), ox, oy), target_bounds);
  if (g.is_empty()) return 0;

  const int alpha = std::min<int>(r.alpha, 256);
  BlendJob job;
  if (r.use_alpha_channel)
    job = mask && r.mask_level < 256 ? BlendJob::MaskedAlphaChannel : BlendJob::AlphaChannel;
  else
    job = !mask || r.mask_level >= 256 ? BlendJob::Plain : BlendJob::Masked;
  const bool masked = job == BlendJob::Masked || job == BlendJob::MaskedAlphaChannel;
  if (masked) {
    if (mask->width != r.width || mask->height != r.height || mask->pixels->width() < r.width ||
        mask->pixels->height() < r.height) {
      if (m_ctx.errors) {
        m_ctx.errors->report_formatted(kErrorMaskSize, Stop::Yes,
                                       {child->name(), r.width, r.height, r.mask_name, mask->width, mask->height});
      }
      return -1;
    }
    build_mask_weights(m_mask_weights, alpha, r.mask_level, r.mask_softness);
  }

  const int64_t src_x = g.left - add(r.x, ox), src_y = g.top - add(r.y, oy);
  const PixelBuffer& src = *r.pixels;
  BlitParams p;
  p.fn = routines().job_function(job, r.blend_mode, alpha);
  p.args.alpha = alpha;
  p.args.weights = m_mask_weights;
  p.dst_pitch = dst.pitch();
  p.dst = dst.data() + size_t(g.top) * p.dst_pitch + size_t(g.left) * 4;
  p.src_pitch = src.pitch();
  p.src = src.data() + size_t(src_y) * p.src_pitch + size_t(src_x) * 4;
  p.mask = nullptr;
  p.mask_pitch = 0;
  if (masked) {
    p.mask_pitch = mask->pixels->pitch();
    p.mask = mask->pixels->data() + size_t(src_y) * p.mask_pitch + size_t(src_x) * 4;
  }
  p.width = int(g.right - g.left + 1);
  const int rows = int(g.bottom - g.top + 1);
  if (!m_pool || int64_t(p.width) * rows < kInlineBlendPixels) {
    const WorkerJob one{int(job), 0, rows, blit_rows, &p};
    blit_rows(one);
  } else {
    m_pool->run(int(job), rows, blit_rows, &p);
  }
  return 0;
}

// Tone, then saturation, from the base pixels into the adjusted copy, once per frame in
// which the layer is drawn; neutral values draw the base pixels themselves.
int Graphics::adjust_colours(LayerRecord& r) {
  const bool tone = r.tone != kNeutralTone;
  const bool saturation = r.saturation != kNeutralSaturation;
  if (!tone && !saturation) {
    r.pixels = &r.base_pixels;
    return 0;
  }
  if (r.pixels == &r.adjusted_pixels && r.adjusted_stamp == m_frame_number) return 0;
  const PixelBuffer& base = r.base_pixels;
  if (r.adjusted_pixels.width() != base.width() || r.adjusted_pixels.height() != base.height() ||
      r.adjusted_pixels.empty()) {
    if (!r.adjusted_pixels.allocate(base.width(), base.height())) {
      if (m_ctx.errors) m_ctx.errors->report_formatted(kErrorBufferAllocation, Stop::Yes, {""});
      return -1;
    }
  }
  const size_t n = size_t(base.width()) * size_t(base.height());
  const uint8_t* from = base.data();
  if (tone) {
    tone_run(r.adjusted_pixels.data(), from, n, r.tone);
    from = r.adjusted_pixels.data();
  }
  if (saturation) saturation_run(r.adjusted_pixels.data(), from, n, r.saturation);
  r.pixels = &r.adjusted_pixels;
  r.adjusted_stamp = m_frame_number;
  return 0;
}

}  // namespace koromi::graphics
