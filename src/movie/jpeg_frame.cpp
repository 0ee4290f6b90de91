// libjpeg reports errors by calling back; we leave its frames with longjmp, so the
// functions that hold a jmp_buf own no objects with destructors.
#include "movie/jpeg_frame.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace koromi::movie {

namespace {

// A progressive stream can ask for thousands of scans of a tiny picture; no encoder
// writes more than a few dozen, so more than this is a hostile stream.
constexpr int kMaxScans = 500;
constexpr int kRowsPerRead = 16;

struct JpegError {
  jpeg_error_mgr mgr;
  jpeg_progress_mgr progress;
  jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void on_message(j_common_ptr, int) {}
void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans)
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// One decompressor with its error handling, created and destroyed around one stream.
struct Decoder {
  JpegError err{};
  jpeg_decompress_struct cinfo{};
  bool created = false;
};

bool open(Decoder& d, const uint8_t* data, size_t size) {
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = on_error;
  d.err.mgr.emit_message = on_message;
  d.err.progress.progress_monitor = on_progress;
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  d.cinfo.progress = &d.err.progress;
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

void close(Decoder& d) {
  if (d.created) jpeg_destroy_decompress(&d.cinfo);
}

bool read_colour(Decoder& d, PixelBuffer* out) {
  if (setjmp(d.err.jump)) return false;
  d.cinfo.out_color_space = JCS_EXT_BGRA;  // the fourth byte comes out as 255
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW rows[kRowsPerRead];
    const int first = int(d.cinfo.output_scanline);
    const int count = std::min<int>(kRowsPerRead, int(d.cinfo.output_height) - first);
    for (int i = 0; i < count; ++i) rows[i] = out->row(first + i);
    if (jpeg_read_scanlines(&d.cinfo, rows, JDIMENSION(count)) == 0) return false;
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// `scratch` holds one row of samples (the picture's width).
bool read_alpha(Decoder& d, PixelBuffer* out, uint8_t* scratch) {
  if (setjmp(d.err.jump)) return false;
  d.cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&d.cinfo);
  const int width = int(d.cinfo.output_width);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    const int y = int(d.cinfo.output_scanline);
    JSAMPROW row = scratch;
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) == 0) return false;
    uint8_t* px = out->row(y);
    for (int x = 0; x < width; ++x) px[4 * size_t(x) + 3] = scratch[x];
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

}  // namespace

bool jpeg_size(const uint8_t* data, size_t size, int& width, int& height) {
  Decoder d;
  const bool ok = open(d, data, size);
  if (ok) {
    width = int(d.cinfo.image_width);
    height = int(d.cinfo.image_height);
  }
  close(d);
  return ok;
}

JpegStatus decode_colour_jpeg(const uint8_t* data, size_t size, PixelBuffer& out) {
  Decoder d;
  JpegStatus status = JpegStatus::Damaged;
  if (open(d, data, size)) {
    if (int(d.cinfo.image_width) != out.width() || int(d.cinfo.image_height) != out.height())
      status = JpegStatus::SizeDiffers;
    else if (read_colour(d, &out))
      status = JpegStatus::Ok;
  }
  close(d);
  return status;
}

JpegStatus decode_alpha_jpeg(const uint8_t* data, size_t size, PixelBuffer& out) {
  std::vector<uint8_t> scratch(size_t(std::max(out.width(), 1)));
  Decoder d;
  JpegStatus status = JpegStatus::Damaged;
  if (open(d, data, size)) {
    if (int(d.cinfo.image_width) != out.width() || int(d.cinfo.image_height) != out.height())
      status = JpegStatus::SizeDiffers;
    else if (read_alpha(d, &out, scratch.data()))
      status = JpegStatus::Ok;
  }
  close(d);
  return status;
}

}  // namespace koromi::movie
