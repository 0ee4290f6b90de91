/*
 * Turns a BGRA pixel view into the complete bytes of a BMP, PNG, JPEG or WebP file. Each encoder
 * first checks the view with usable(), then either converts the rows itself (BMP, PNG) or lets
 * libjpeg or libwebp read them through the pitch. The output vector is written only on success, so
 * a false return leaves the caller's vector as it was.
 */
#include "data/image_encode.h"

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>
#include <spng.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>

namespace koromi::data {

namespace {

bool usable(const PixelView& image) {
  // A pitch of at least width x 4 lets every encoder read a full row at each row start.
  return image.bgra && image.width > 0 && image.height > 0 && image.pitch >= size_t(image.width) * 4;
}

// Little-endian, as the BMP header fields are stored.
void put_u16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

}  // namespace

bool encode_bmp(const PixelView& image, std::vector<uint8_t>& out) {
  if (!usable(image)) return false;
  // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded to 16.
  const uint64_t row_bytes = (uint64_t(image.width) * 3 + 3) & ~uint64_t(3);
  const uint64_t image_bytes = row_bytes * uint64_t(image.height);
  // The file size field is 32 bits, so the whole file must fit in it.
  if (54 + image_bytes > 0xFFFFFFFFull) return false;
  // Zero-filled, so the row padding and the untouched header fields are zero.
  out.assign(size_t(54 + image_bytes), 0);
  uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  put_u32(h + 2, uint32_t(54 + image_bytes));
  // Pixel data starts after the 14-byte file header and the 40-byte info header.
  put_u32(h + 10, 54);
  put_u32(h + 14, 40);
  put_u32(h + 18, uint32_t(image.width));
  // A positive height marks the rows as stored bottom-up.
  put_u32(h + 22, uint32_t(image.height));
  put_u16(h + 26, 1);
  put_u16(h + 28, 24);
  // Compression 0 and the five fields after it stay zero.
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.bgra + size_t(y) * image.pitch;
    // Source row 0 (the top) goes to the last row of the file.
    uint8_t* dst = out.data() + 54 + size_t(row_bytes) * size_t(image.height - 1 - y);
    for (int x = 0; x < image.width; ++x) {
      // BMP pixels are blue, green, red, the order of the source's first three bytes, so they copy
      // straight.
      dst[x * 3 + 0] = src[x * 4 + 0];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  return true;
}

bool encode_png(const PixelView& image, int level, bool keep_alpha, std::vector<uint8_t>& out) {
  if (!usable(image)) return false;
  const int channels = keep_alpha ? 4 : 3;
  const size_t row = size_t(image.width) * size_t(channels);
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return false;
  // The encoded file stays in spng's own buffer until spng_get_png_buffer hands it over.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, std::clamp(level, 0, 9));
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(image.width);
  ihdr.height = uint32_t(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = keep_alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;
  // Row by row: only one converted row is held at a time, not a second copy of the image.
  if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
    return false;
  std::vector<uint8_t> converted(row);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.bgra + size_t(y) * image.pitch;
    uint8_t* dst = converted.data();
    if (keep_alpha) {
      for (int x = 0; x < image.width; ++x, src += 4, dst += 4) {
        // Blue and red swap places for PNG's red, green, blue order.
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
      }
    } else {
      for (int x = 0; x < image.width; ++x, src += 4, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    const int rc = spng_encode_row(ctx.get(), converted.data(), row);
    // The last row may answer SPNG_EOI, meaning the image is complete; on any earlier row that
    // code is a failure.
    if (rc != 0 && !(rc == SPNG_EOI && y == image.height - 1)) return false;
  }
  size_t size = 0;
  int error = 0;
  // The buffer was allocated by spng for the caller and is released with free.
  std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &size, &error), std::free);
  if (!png || error != 0) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(png.get());
  out.assign(bytes, bytes + size);
  return true;
}

namespace {

// The manager comes first so that the err pointer libjpeg holds can be cast back to the whole
// struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  // Returns to the setjmp in jpeg_compress instead of letting libjpeg's default handler end the
  // process.
  std::longjmp(e->jump, 1);
}

// Warnings and trace messages are dropped.
void jpeg_silent(j_common_ptr, int) {}

// Kept apart from encode_jpeg so that no object with a destructor lives across setjmp.
bool jpeg_compress(const PixelView& image, int quality, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_silent;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = JDIMENSION(image.width);
  info.image_height = JDIMENSION(image.height);
  info.input_components = 4;
  // This libjpeg-turbo colour space reads the BGRA rows directly and ignores the fourth byte.
  info.in_color_space = JCS_EXT_BGRX;
  // Set after in_color_space, since the defaults derive the JPEG colour space from it.
  jpeg_set_defaults(&info);
  // TRUE keeps the quantisation values within baseline limits.
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.bgra + size_t(info.next_scanline) * image.pitch);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool encode_jpeg(const PixelView& image, int quality, std::vector<uint8_t>& out) {
  // 65500 is the largest dimension libjpeg accepts.
  if (!usable(image) || image.width > 65500 || image.height > 65500) return false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_compress(image, std::clamp(quality, 1, 100), &buffer, &size);
  if (ok && buffer) out.assign(buffer, buffer + size);
  // jpeg_mem_dest allocated the buffer; it is released here whether or not compression succeeded.
  std::free(buffer);
  return ok && buffer;
}

bool encode_webp(const PixelView& image, int quality, bool keep_alpha, std::vector<uint8_t>& out) {
  if (!usable(image) || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) return false;
  WebPConfig config;
  if (!WebPConfigInit(&config)) return false;
  config.method = 6;
  if (quality == kWebpLossless) {
    config.lossless = 1;
    config.exact = 1;
    config.quality = 100;
  } else {
    config.quality = float(std::clamp(quality, 0, 100));
  }
  if (!WebPValidateConfig(&config)) return false;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return false;
  picture.use_argb = 1;
  picture.width = image.width;
  picture.height = image.height;
  const int stride = int(image.pitch);
  // The BGRX import ignores the fourth byte, so the stored image is opaque.
  const int imported = keep_alpha ? WebPPictureImportBGRA(&picture, image.bgra, stride)
                                  : WebPPictureImportBGRX(&picture, image.bgra, stride);
  if (!imported) {
    // The import may have allocated before failing.
    WebPPictureFree(&picture);
    return false;
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const int ok = WebPEncode(&config, &picture);
  // The encoded bytes live in the writer, so the picture can go first.
  WebPPictureFree(&picture);
  if (ok) out.assign(writer.mem, writer.mem + writer.size);
  // Frees the writer's memory after its bytes are copied.
  WebPMemoryWriterClear(&writer);
  return ok != 0;
}

}  // namespace koromi::data
