// JPEG through libjpeg (the libjpeg-turbo interface): colour and greyscale pictures become
// opaque engine pixels. The library reports errors by calling back; we leave its frames
// with longjmp, so the functions that hold a jmp_buf own no objects with destructors.
#include <csetjmp>
#include <algorithm>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "data/decode.h"

namespace koromi::data {

namespace {

// A progressive file can ask for thousands of scans of a tiny image; no encoder writes
// more than a few dozen, so more than this is a hostile file and stops the decode.
constexpr int kMaxScans = 500;

struct JpegError {
  jpeg_error_mgr mgr;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the library can step over) are not reported, and the library
// never shows or prints a message of its own: every failure goes through on_error.
void on_message(j_common_ptr, int) {}
void on_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "too many scans");
    std::longjmp(err->jump, 1);
  }
}

bool create(jpeg_decompress_struct* cinfo, JpegError* err) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

// Reads the header and chooses the output. Returns false on a library error.
bool read_header(jpeg_decompress_struct* cinfo, JpegError* err, format::Bytes file) {
  if (setjmp(err->jump)) return false;
  jpeg_mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// Decodes every scanline straight into the engine buffer; the fourth byte is 0xFF.
bool read_pixels(jpeg_decompress_struct* cinfo, JpegError* err, PixelBuffer* pixels) {
  if (setjmp(err->jump)) return false;
  cinfo->out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[16];
    const int first = int(cinfo->output_scanline);
    const int count = std::min<int>(16, int(cinfo->output_height) - first);
    for (int i = 0; i < count; ++i) rows[i] = pixels->row(first + i);
    if (jpeg_read_scanlines(cinfo, rows, JDIMENSION(count)) == 0) return false;
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

int decode_jpeg(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out) {
  JpegError err{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  err.mgr.output_message = on_output;
  err.progress.progress_monitor = on_progress;

  auto library_failure = [&] {
    // The library's own size limit (65500) stands for the engine's: the same error as
    // any picture over it.
    if (err.mgr.msg_code == JERR_IMAGE_TOO_BIG) return report_too_large(env, name);
    env.show("JPEG Decode Error. = " + name_for_message(name) + " (" + err.message + ")");
    return -1;
  };

  if (!create(&cinfo, &err)) {
    jpeg_destroy_decompress(&cinfo);
    return library_failure();
  }
  cinfo.progress = &err.progress;

  int result = 0;
  if (!read_header(&cinfo, &err, file)) {
    result = library_failure();
  } else if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_RGB &&
             cinfo.jpeg_color_space != JCS_YCbCr) {
    std::snprintf(err.message, sizeof err.message, "colour space %d", int(cinfo.jpeg_color_space));
    result = library_failure();
  } else if (cinfo.image_width > unsigned(kMaxImageWidth) || cinfo.image_height > unsigned(kMaxImageWidth)) {
    result = report_too_large(env, name);
  } else if (allocate_image(env, name, int(cinfo.image_width), int(cinfo.image_height), out) != 0) {
    result = -1;
  } else if (!read_pixels(&cinfo, &err, &out.pixels)) {
    result = library_failure();
  }
  jpeg_destroy_decompress(&cinfo);
  return result;
}

}  // namespace koromi::data
