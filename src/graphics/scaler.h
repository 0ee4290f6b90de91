#pragma once
// The CPU scalers shared by presentation and the layer scaling operations.
//
// Both fill a destination of its own size from an inclusive source rectangle (pixels);
// source positions outside the source image give transparent black. Each precomputes
// the source column and row of every output column and row once per call and shares the
// rows among the pixel workers (jobs 11 and 21).
#include <cstdint>
#include <vector>

#include "core/pixel_buffer.h"

namespace koromi::graphics {

class WorkerPool;

// A source coordinate per output coordinate (-1: outside the source image) and, for the
// bilinear forms, the fraction toward index + 1 (already sharpened where that applies).
struct ScaleAxis {
  std::vector<int> index;
  std::vector<uint8_t> weight;
};

// The row loops of both scalers over axes the caller built (the layer scaling
// operations build theirs from 1/100-pixel rectangles). dst has xs' and ys' sizes.
// `tuned` picks the vector form of the bilinear rows (same bytes).
void scale_nearest_axes(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys,
                        WorkerPool* pool);
void scale_bilinear_axes(PixelBuffer& dst, const PixelBuffer& src, const ScaleAxis& xs, const ScaleAxis& ys,
                         WorkerPool* pool, bool tuned);

// Output pixel i takes source x0 + (i * step >> 16) with step = ((span + 1) << 16) / size
// (span = x1 - x0), the same along y.
void scale_nearest(PixelBuffer& dst, const PixelBuffer& src, int x0, int y0, int x1, int y1, WorkerPool* pool);

// Bilinear with 8-bit weights at positions span * 256 * i / (size - 1) (1/256 pixel);
// each fractional weight f is first sharpened to clamp((f - 128) * 1.25 + 128, 0, 255).
// The tuned pixel set uses an SSE2 form with the same results.
void scale_bilinear(PixelBuffer& dst, const PixelBuffer& src, int x0, int y0, int x1, int y1, WorkerPool* pool);

}  // namespace koromi::graphics
