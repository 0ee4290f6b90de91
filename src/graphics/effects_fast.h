#pragma once
// The vector kernels of the image effects, one per instruction set, shared by the
// scaling and rotation rows in effects_scale.cpp and effects_rotate.cpp. Every kernel
// computes the bytes of its reference loop exactly; the callers pick the set once per
// call (PixelSet::Sse2 or PixelSet::Avx2) and never call an AVX2 kernel on a processor
// without it.
//
// Threads: pure functions over the caller's buffers; any pixel worker may call them.
#include <cstddef>
#include <cstdint>

namespace koromi::graphics::effects_fast {

// --- bilinear rows ---
//
// A horizontal pass reads, for output pixel x, the two source pixels at byte offset
// offsets[x] of the row and blends them with the word weights (256 - f) x 4, f x 4
// stored at weights + 8 * k. The tables cover `groups` groups of 8 pixels (the row
// rounded up), laid out by bilinear_weight_slot(); the output row has room for them.
// Columns outside the source carry weights 0, 0 and give 0; the last column carries
// 0, 256 from the pair before it, which gives that column's pixel unchanged.
int bilinear_weight_slot(int x, bool avx2);
void bilinear_horizontal_sse2(uint8_t* out, const uint8_t* row, const int32_t* offsets, const uint16_t* weights,
                              int groups);
void bilinear_horizontal_avx2(uint8_t* out, const uint8_t* row, const int32_t* offsets, const uint16_t* weights,
                              int groups);
// out = (top * (256 - fy) + bottom * fy) >> 8 per byte.
void bilinear_vertical_sse2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, int fy, size_t bytes);
void bilinear_vertical_avx2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, int fy, size_t bytes);

// --- interpolated rotation ---
//
// Output columns lo.. of a row whose sample of column x is at (px + (x - lo) * c,
// py + (x - lo) * s) in 16.16, blending the pixels at the positions of x and x + 1; every
// such position lies inside the source (`width` >= 2 pixels, `stride` pixels a row), and
// |c|, |s| < 65536. A kernel writes whole groups of columns (8 in AVX2, 4 in SSE2) up to
// hi and returns the first column it left for the caller. Positions and pixel indices
// must fit 32 bits, and rows, columns and the stride 15 bits (the caller checks the
// sizes).
int64_t rotate_interpolated_avx2(uint32_t* out, const uint32_t* src, int width, int stride, int64_t px, int64_t py,
                                 int64_t c, int64_t s, int64_t lo, int64_t hi);
int64_t rotate_interpolated_sse2(uint32_t* out, const uint32_t* src, int width, int stride, int64_t px, int64_t py,
                                 int64_t c, int64_t s, int64_t lo, int64_t hi);

// --- bicubic rows ---
//
// The horizontal pass gives, for output pixel x, the four channel sums of its four taps
// (pixels at byte offsets offsets[4x..4x+3] of the row) times their weights, as int32;
// `weights` holds 16 words a column: (w0, w1) x 4 then (w2, w3) x 4. The vertical pass
// weighs four such rows with wy, divides by 65536 truncating toward zero and clamps to
// 0..255, for `pixels` pixels.
void bicubic_horizontal_sse2(int32_t* out, const uint8_t* row, const int32_t* offsets, const int16_t* weights,
                             int pixels);
void bicubic_vertical_sse2(uint8_t* out, const int32_t* const rows[4], const int32_t wy[4], int pixels);
void bicubic_vertical_avx2(uint8_t* out, const int32_t* const rows[4], const int32_t wy[4], int pixels);

// --- Lanczos passes (AVX2 only) ---
//
// Each result channel is the sum of its taps times int32 weights, divided by the output's
// total truncating toward zero, clamped to 0..255, and an alpha above 252 made 255. The
// caller makes sure every sum fits 32 bits (255 x the sum of the weights' magnitudes)
// and every total lies in 1..2^31 - 1.
// Along a row: output i takes the pixels index[first[i] .. first[i + 1] - 1].
void lanczos_horizontal_avx2(uint8_t* out, const uint8_t* row, const int* first, const int* index,
                             const int32_t* weight, const int64_t* total, int outputs);
// Along columns: `bytes` bytes of the output row from `taps` source rows.
void lanczos_vertical_avx2(uint8_t* out, const uint8_t* const* rows, const int32_t* weight, int taps, int64_t total,
                           size_t bytes);

// --- weighted sums (the soft blur) ---
//
// acc[i] += a[i] * wa + b[i] * wb, then out[i] = acc[i] / d (truncated). Each set keeps
// the sums of a block of bytes (16 for SSE2, 32 for AVX2, counted from acc) in its own
// order and the bytes past the last whole block in plain order, so a row's sums go
// through one set's accumulate and divide. Weights up to 512 and at most 256 taps keep
// every sum below 2^31.
void accumulate_pair_sse2(int32_t* acc, const uint8_t* a, const uint8_t* b, int wa, int wb, size_t bytes);
void accumulate_pair_avx2(int32_t* acc, const uint8_t* a, const uint8_t* b, int wa, int wb, size_t bytes);
void divide_sums_sse2(uint8_t* out, const int32_t* acc, int32_t d, size_t bytes);
void divide_sums_avx2(uint8_t* out, const int32_t* acc, int32_t d, size_t bytes);

// --- box means (running sums) ---
//
// A box mean divides a window's sum by its count d as (sum * recip[d]) >> 32, with
// recip[d] = floor(2^32 / d) + 1 (exact for the windows the caller allows), and d = 1
// taking the sum itself. Each result pixel keeps the bytes of `averaged` from the mean
// and the bytes of `kept` from its input pixel (kept is ~averaged, or 0 to clear them).
//
// Two rows along their length, one in each 128-bit lane: pixel i of a row is the mean
// of its pixels i - r .. i + r that lie inside the row of n pixels.
void box_rows_avx2(uint32_t* out0, uint32_t* out1, const uint32_t* in0, const uint32_t* in1, int n, int r,
                   const uint32_t* recip, uint32_t averaged, uint32_t kept);
// One output row of a vertical pass from the column sums of its window (`pixels` x 4
// bytes' sums), then the window moved on by a row: the bytes of `enter` added to the
// sums and those of `leave` taken off (either may be null).
void box_column_row_avx2(uint32_t* out, const uint32_t* in, uint32_t* sums, const uint8_t* enter, const uint8_t* leave,
                         int pixels, int d, uint32_t recip, uint32_t averaged, uint32_t kept);

}  // namespace koromi::graphics::effects_fast
