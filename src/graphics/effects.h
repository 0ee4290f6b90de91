#pragma once
// The image effects of the layer image command: scaling, rotation, blurs and shadows,
// mosaic, pixel shuffle, waves and twirl.
//
// Each effect is a plain function from a source buffer to a result buffer that the
// caller has allocated at the result's size (zero-filled), so the routines never
// allocate pixels and never report; the operations in effects_ops.cpp check sizes,
// allocate, report and deliver. Nothing here reads or writes outside a buffer, whatever
// the coordinates, angles and radii.
//
// Where a routine has a fast form (`tuned`), the fast form computes the same bytes as the
// reference form; `pool` (may be null) shares the rows among the pixel workers. `tuned`
// picks the best set this processor runs; the forms taking a PixelSet pick one set (the
// AVX2 set only where pixel_routines_for() has it), which the tests use to check each.
//
// Threads: main thread, plus the pixel workers inside a call.
#include <cstdint>

#include "core/pixel_buffer.h"
#include "graphics/c_random.h"

namespace koromi::graphics {

class WorkerPool;
enum class PixelSet;  // graphics/pixel_routines.h

// --- scaling ---
enum class ScaleFilter { Nearest, Bilinear, Bicubic, Supersampled, Lanczos };

// The source rectangle x0..x1, y0..y1 (inclusive) in 1/100 pixel. The result has dst's
// size; positions outside the source image give transparent black. Lanczos resamples the
// whole source and ignores the rectangle. The supersampled form keeps its second sample
// in `scratch` (dst's size; null or another size: a buffer of its own).
struct FineRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The result's size in 1/100 pixel, which sets the step between samples; used when it
  // gives dst's size divided by 100, else dst's size x 100.
  int64_t width = 0, height = 0;
};
void scale_image(PixelBuffer& dst, const PixelBuffer& src, ScaleFilter filter, const FineRect& r, PixelBuffer* scratch,
                 WorkerPool* pool, bool tuned);
void scale_image(PixelBuffer& dst, const PixelBuffer& src, ScaleFilter filter, const FineRect& r, PixelBuffer* scratch,
                 WorkerPool* pool, PixelSet set);
// Whether the filter needs the scratch buffer.
inline bool scale_needs_scratch(ScaleFilter f) { return f == ScaleFilter::Supersampled; }

// --- rotation ---
enum class RotateForm {
  Nearest,       // floor, margins cleared, samples outside left unwritten
  NearestOver,   // truncation, margins left as they are (drawn over dst's pixels)
  Interpolated,  // four-tap blend, margins cleared
};
// Rotates src about its centre by `degrees` (any value; reduced modulo 360) into dst,
// which has src's size. dst must not be src.
void rotate_image(PixelBuffer& dst, const PixelBuffer& src, int64_t degrees, RotateForm form, WorkerPool* pool,
                  bool tuned);
void rotate_image(PixelBuffer& dst, const PixelBuffer& src, int64_t degrees, RotateForm form, WorkerPool* pool,
                  PixelSet set);

// --- blurs and shadows (radius r = max(v, 1); windows clipped to the image) ---
enum class BlurKind {
  Horizontal,  // box, along rows
  Vertical,    // box, along columns
  Box,         // horizontal then vertical
  Soft,        // weighted taps, horizontal then vertical (radius at most 127)
  SoftShadow,  // colour 0, alpha = soft blur of alpha
  BoxShadow,   // with alpha: colour 0, alpha = box blur of alpha; without: box blur
};
// dst has src's size and may not be src. `use_alpha` is the source's use alpha channel
// flag: with it the four channels are averaged, without it blue, green and red. Two-pass
// kinds keep the middle image in `scratch` (src's size; null or another size: a buffer
// of its own).
void blur_image(PixelBuffer& dst, const PixelBuffer& src, BlurKind kind, int64_t v, bool use_alpha,
                PixelBuffer* scratch, WorkerPool* pool, bool tuned);
void blur_image(PixelBuffer& dst, const PixelBuffer& src, BlurKind kind, int64_t v, bool use_alpha,
                PixelBuffer* scratch, WorkerPool* pool, PixelSet set);
inline bool blur_needs_scratch(BlurKind k) { return k != BlurKind::Horizontal && k != BlurKind::Vertical; }

// --- the rest (reference forms only) ---
// Blocks of `v` pixels (at least 1) on a grid anchored at the image's middle column and
// row; each block takes the mean colour of its pixels, alpha stays per pixel.
void mosaic_image(PixelBuffer& dst, const PixelBuffer& src, int64_t v);

// V/2 passes of shuffling the colour of the 2 x 2 blocks (alpha stays), in place.
void shuffle_pixels(PixelBuffer& image, int64_t v, CRandom& random);

enum class WaveAxis { Horizontal, Vertical, Both };
// Rows shift by trunc(v * sin((y + w) degrees)), columns by trunc(v * cos((x + w) degrees));
// samples outside the image take the nearest edge pixel.
void wave_image(PixelBuffer& dst, const PixelBuffer& src, WaveAxis axis, int64_t v, int64_t w);

// Each ring around the centre turns by its own angle, from v/10 degrees at the centre
// down toward 0 at the outer ring.
void twirl_image(PixelBuffer& dst, const PixelBuffer& src, int64_t v);

}  // namespace koromi::graphics
