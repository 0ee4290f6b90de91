// The image effects as operations of the layer image command.
#include "graphics/effects_ops.h"

#include <utility>

#include "graphics/effects.h"
#include "graphics/graphics.h"
#include "graphics/image_ops.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_commands_internal.h"
#include "graphics/pixel_routines.h"

namespace koromi::graphics {

namespace {

// The rectangle of the source as the effect's input: the source's own pixels when the
// rectangle is the whole image, else a copy. False after reporting.
bool input_of(ImageOpArgs& a, const PixelRect& r, PixelBuffer& copy, const PixelBuffer*& in) {
  const PixelBuffer& src = a.source->base_pixels;
  // When the rectangle is the whole image, the source is used directly and no copy is made.
  // Otherwise the copy is filled, and it must outlive every use of in.
  if (r.x0 == 0 && r.y0 == 0 && r.width() == src.width() && r.height() == src.height()) {
    in = &src;
    return true;
  }
  if (allocate_result(a, copy, r.width(), r.height()) < 0) return false;
  copy_rect(src, r, copy);
  in = &copy;
  return true;
}

// Runs fn(out, in) over the rectangle (a result of the rectangle's size) and delivers.
template <typename Fn>
int over_rectangle(ImageOpArgs& a, Fn&& fn) {
  // An empty rectangle returns 0 and delivers nothing. copy and out live in this frame, so in
  // stays valid while fn runs. A failing fn has already reported, so no result is delivered.
  const PixelRect r = a.source_rect();
  if (r.empty()) return 0;
  PixelBuffer copy, out;
  const PixelBuffer* in = nullptr;
  if (!input_of(a, r, copy, in)) return -1;
  if (allocate_result(a, out, r.width(), r.height()) < 0) return -1;
  if (fn(out, *in) < 0) return -1;
  deliver_image(a, std::move(out));
  return 0;
}

// Selectors 24 to 27 are named. Any other selector, including 28, gives Lanczos.
ScaleFilter filter_of(int selector) {
  switch (selector) {
    case 24:
      return ScaleFilter::Nearest;
    case 25:
      return ScaleFilter::Bilinear;
    case 26:
      return ScaleFilter::Bicubic;
    case 27:
      return ScaleFilter::Supersampled;
    default:
      return ScaleFilter::Lanczos;
  }
}

// Selectors 47 to 51 are named. Any other selector gives BoxShadow.
BlurKind blur_of(int selector) {
  switch (selector) {
    case 47:
      return BlurKind::Soft;
    case 48:
      return BlurKind::Horizontal;
    case 49:
      return BlurKind::Vertical;
    case 50:
      return BlurKind::Box;
    case 51:
      return BlurKind::SoftShadow;
    default:
      return BlurKind::BoxShadow;
  }
}

}  // namespace

// An empty source returns 0 with no result. Scratch is allocated only when the filter needs it;
// otherwise an empty buffer is passed.
int op_scale(ImageOpArgs& a) {
  const PixelBuffer& src = a.source->base_pixels;
  if (src.empty()) return 0;
  const ScaleFilter filter = filter_of(a.selector);
  PixelBuffer out, scratch;
  if (allocate_result(a, out, a.dest_width, a.dest_height) < 0) return -1;
  if (scale_needs_scratch(filter) && allocate_result(a, scratch, a.dest_width, a.dest_height) < 0) return -1;
  const FineRect r{a.fine_x0, a.fine_y0, a.fine_x1, a.fine_y1, a.fine_dest_width, a.fine_dest_height};
  scale_image(out, src, filter, r, &scratch, a.graphics.workers(), active_pixel_routines().set);
  deliver_image(a, std::move(out));
  return 0;
}

int op_rotate(ImageOpArgs& a) {
  const PixelBuffer& src = a.source->base_pixels;
  if (src.empty()) return 0;
  // Every selector other than 29 uses the interpolated form.
  RotateForm form = RotateForm::Interpolated;
  // Selector 29's value picks the nearest form; any value but 2 draws the first one.
  if (a.selector == 29) form = a.selector_value == 2 ? RotateForm::NearestOver : RotateForm::Nearest;
  // A multiple of 180 (negative ones included, since -180 % 180 is 0) keeps the source's alpha
  // flag. Any other angle leaves cleared margins, so the result uses its alpha channel.
  const bool keeps_alpha_flag = a.v % 180 == 0;
  LayerRecord* dest = a.dest[0];
  // The image is drawn in place only when the destination is another non-empty layer of the
  // source's size. mark_layer is called both before and after the pixels change.
  if (dest && dest != a.source && dest->base_pixels.width() == src.width() &&
      dest->base_pixels.height() == src.height() && !dest->base_pixels.empty()) {
    // Drawn into the destination's own buffer: what a form leaves unwritten stays.
    detail::mark_layer(a.graphics, a.dest_node[0]);
    rotate_image(dest->base_pixels, src, a.v, form, a.graphics.workers(), active_pixel_routines().set);
    dest->adjusted_stamp = 0;
    dest->use_alpha_channel = keeps_alpha_flag ? a.source->use_alpha_channel : true;
    detail::mark_layer(a.graphics, a.dest_node[0]);
    return 0;
  }
  PixelBuffer out;
  if (allocate_result(a, out, src.width(), src.height()) < 0) return -1;
  rotate_image(out, src, a.v, form, a.graphics.workers(), active_pixel_routines().set);
  // The flag is read before delivery, so the value used is the one the source had when it was
  // rotated.
  const bool source_flag = a.source->use_alpha_channel;
  deliver_image(a, std::move(out));
  a.output().use_alpha_channel = keeps_alpha_flag ? source_flag : true;
  return 0;
}

int op_mosaic(ImageOpArgs& a) {
  const int64_t v = a.v;
  return over_rectangle(a, [v](PixelBuffer& out, const PixelBuffer& in) {
    mosaic_image(out, in, v);
    return 0;
  });
}

int op_blur(ImageOpArgs& a) {
  const BlurKind kind = blur_of(a.selector);
  const bool use_alpha = a.source->use_alpha_channel;
  // a is captured by reference so that allocation can report through it. use_alpha is read from
  // the source before the rectangle is processed.
  return over_rectangle(a, [&a, kind, use_alpha](PixelBuffer& out, const PixelBuffer& in) {
    PixelBuffer scratch;
    if (blur_needs_scratch(kind) && allocate_result(a, scratch, in.width(), in.height()) < 0) return -1;
    blur_image(out, in, kind, a.v, use_alpha, &scratch, a.graphics.workers(), active_pixel_routines().set);
    return 0;
  });
}

int op_shuffle(ImageOpArgs& a) {
  CRandom& random = a.graphics.layer_commands().random;
  const int64_t v = a.v;
  return over_rectangle(a, [&random, v](PixelBuffer& out, const PixelBuffer& in) {
    // The shuffle works in place, so the input is copied into the result first. The random comes
    // from the layer commands, so successive calls continue a single sequence.
    copy_rect(in, whole(in), out);
    shuffle_pixels(out, v, random);
    return 0;
  });
}

int op_wave(ImageOpArgs& a) {
  // Selector 54 is horizontal, 55 is vertical, and anything else moves along both axes.
  const WaveAxis axis = a.selector == 54   ? WaveAxis::Horizontal
                        : a.selector == 55 ? WaveAxis::Vertical
                                           : WaveAxis::Both;
  const int64_t v = a.v, w = a.w;
  return over_rectangle(a, [axis, v, w](PixelBuffer& out, const PixelBuffer& in) {
    wave_image(out, in, axis, v, w);
    return 0;
  });
}

int op_twirl(ImageOpArgs& a) {
  const int64_t v = a.v;
  return over_rectangle(a, [v](PixelBuffer& out, const PixelBuffer& in) {
    twirl_image(out, in, v);
    return 0;
  });
}

}  // namespace koromi::graphics
