/*
 * Builds encoded image bytes for decoder tests. `gradient` makes a deterministic 0xAARRGGBB
 * Picture. The PNG, JPEG, WebP and GIF makers turn a Picture or a GifSpec into bytes through
 * libspng, libjpeg, libwebp and giflib. `make_bmp` writes every BMP header field itself through
 * format::Writer. The PNG and WebP makers throw std::runtime_error when encoding fails. `pixel`
 * and `owned` adapt decoded buffers and byte vectors for test code.
 */
#include "image_fixtures.h"

#include <gif_lib.h>
#include <spng.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "format/bytes.h"

namespace koromi::test {

Picture gradient(int width, int height, bool with_alpha) {
  Picture p{width, height, std::vector<uint32_t>(size_t(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // `*` binds tighter than `^`, so blue is (x*13) XOR (y*7). Worked example for (1,1): r=48,
      // g=34, b=13^7=10.
      uint32_t r = (x * 37 + y * 11) & 0xFF, g = (x * 5 + y * 29) & 0xFF, b = (x * 13 ^ y * 7) & 0xFF;
      // With alpha on, a pixel whose x+y is a multiple of 5 is fully transparent. (0,0) gets alpha
      // 0, and (1,0) gets 50.
      uint32_t a = with_alpha ? ((x + y) % 5 == 0 ? 0 : (x * 50 + y * 3) & 0xFF) : 0xFF;
      p.pixels[size_t(y) * width + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  return p;
}

std::vector<uint8_t> make_png(const Picture& p, bool with_alpha) {
  // The deleter frees the encoder context on every exit, including the throw below.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(p.width);
  ihdr.height = uint32_t(p.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = with_alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  const int channels = with_alpha ? 4 : 3;
  std::vector<uint8_t> raw;
  // spng takes bytes in R, G, B order with alpha last, so each 0xAARRGGBB word is unpacked byte by
  // byte.
  for (uint32_t v : p.pixels) {
    raw.push_back(uint8_t(v >> 16));
    raw.push_back(uint8_t(v >> 8));
    raw.push_back(uint8_t(v));
    if (channels == 4) raw.push_back(uint8_t(v >> 24));
  }
  if (spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    throw std::runtime_error("PNG fixture");
  size_t length = 0;
  int error = 0;
  // The encoded buffer is handed to the caller, so it is copied into the vector and then released
  // with free.
  auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx.get(), &length, &error));
  std::vector<uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  return out;
}

namespace {

// `samples` holds rows top to bottom, each width*components bytes long. jpeg_mem_dest allocates
// the output buffer, which is copied and then released with free.
std::vector<uint8_t> compress_jpeg(int width, int height, int components, J_COLOR_SPACE space,
                                   const std::vector<uint8_t>& samples, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows, hence the const_cast. Row y starts at y*width*components
    // bytes.
    JSAMPROW row = const_cast<uint8_t*>(&samples[size_t(cinfo.next_scanline) * width * components]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + length);
  std::free(buffer);
  return out;
}

}  // namespace

std::vector<uint8_t> make_grey_jpeg(int width, int height, const std::vector<uint8_t>& samples) {
  return compress_jpeg(width, height, 1, JCS_GRAYSCALE, samples, 100);
}

std::vector<uint8_t> make_rgb_jpeg(const Picture& p, int quality) {
  std::vector<uint8_t> rgb;
  for (uint32_t v : p.pixels) {
    rgb.push_back(uint8_t(v >> 16));
    rgb.push_back(uint8_t(v >> 8));
    rgb.push_back(uint8_t(v));
  }
  return compress_jpeg(p.width, p.height, 3, JCS_RGB, rgb, quality);
}

std::vector<uint8_t> make_webp_lossless(const Picture& p) {
  // On a little-endian host each 0xAARRGGBB word sits in memory as B, G, R, A, which is the layout
  // ImportBGRA reads.
  std::vector<uint8_t> bgra(p.pixels.size() * 4);
  std::memcpy(bgra.data(), p.pixels.data(), bgra.size());
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  // Keeps the colour values under fully transparent pixels, so the decoded colours can be compared
  // exactly.
  config.exact = 1;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.use_argb = 1;
  pic.width = p.width;
  pic.height = p.height;
  WebPPictureImportBGRA(&pic, bgra.data(), p.width * 4);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  if (!WebPEncode(&config, &pic)) throw std::runtime_error("WebP fixture");
  WebPPictureFree(&pic);
  std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

namespace {

// The write callback appends each chunk to the vector given as UserData in EGifOpen.
int gif_write(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

ColorMapObject* colour_map(const std::vector<uint32_t>& palette) {
  std::vector<GifColorType> colours;
  for (uint32_t c : palette) colours.push_back({uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  return GifMakeMapObject(int(palette.size()), colours.data());
}

// Writes a 4-byte graphics control extension. `index` becomes the transparent colour only when
// `transparent` is set.
void put_control(GifFileType* gif, bool transparent, int index) {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.TransparentColor = transparent ? index : NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
}

}  // namespace

std::vector<uint8_t> make_gif(const GifSpec& s) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  // Selects GIF89, which the control extensions need.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = s.local_palette ? nullptr : colour_map(s.palette);
  // Writes the screen with colour resolution 8 and background index 0. There is a global colour
  // table only when the palette is not local.
  EGifPutScreenDesc(gif, s.screen_width, s.screen_height, 8, 0, global);
  if (s.transparent_index >= 0) put_control(gif, true, s.transparent_index);
  ColorMapObject* local = s.local_palette ? colour_map(s.palette) : nullptr;
  EGifPutImageDesc(gif, s.left, s.top, s.width, s.height, s.interlaced, local);
  // giflib writes lines in the order given: interlaced images get their passes' order.
  std::vector<int> order;
  if (s.interlaced) {
    // Worked example: a height-10 interlaced image writes rows 0,8, then 4, then 2,6, then
    // 1,3,5,7,9.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = start[pass]; y < s.height; y += step[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < s.height; ++y) order.push_back(y);
  }
  for (int y : order) EGifPutLine(gif, const_cast<GifPixelType*>(&s.indices[size_t(y) * s.width]), s.width);
  // Each later frame is a 1x1 image at (0,0) holding index 0. It is preceded by its own control
  // extension, with index 0 as the transparent colour when `transparent` is set.
  for (bool transparent : s.later_frames_transparent) {
    put_control(gif, transparent, 0);
    // giflib drops its copy of the previous local table only when given a new one.
    EGifPutImageDesc(gif, 0, 0, 1, 1, false, local);
    GifPixelType zero = 0;
    EGifPutLine(gif, &zero, 1);
  }
  EGifCloseFile(gif, &error);
  // The colour maps are freed only after the file is closed.
  if (global) GifFreeMapObject(global);
  if (local) GifFreeMapObject(local);
  return out;
}

std::vector<uint8_t> make_bmp(const BmpSpec& s) {
  // The stride rounds each row up to a multiple of 4 bytes. Example: width 3 at 24 bits is 72
  // bits, giving (72+31)/32*4 = 12 bytes, which is 9 data bytes plus 3 padding.
  const size_t stride = ((size_t(s.width) * s.bits + 31) / 32) * 4;
  const size_t palette_bytes = s.palette.size() * 4;
  // The offset is the 14-byte file header, plus the 40-byte info header, plus 4 bytes per palette
  // entry. For a 24-bit 4x3 image that is 54, and the file size is 54+36=90.
  const uint32_t offset = uint32_t(14 + 40 + palette_bytes);
  format::Writer w;
  w.text("BM");
  w.u32(uint32_t(offset + stride * s.height));
  w.u32(0);
  w.u32(offset);
  w.u32(40);
  w.i32(s.width);
  w.i32(s.height);
  w.u16(1);
  w.u16(uint16_t(s.bits));
  w.u32(s.compression);
  w.u32(uint32_t(stride * s.height));
  // 2835 pixels per metre is about 72 dpi, horizontally and vertically.
  w.i32(2835);
  w.i32(2835);
  // The colours-used count equals the palette size. The important-colours count of 0 means all of
  // them.
  w.u32(uint32_t(s.palette.size()));
  w.u32(0);
  for (uint32_t c : s.palette) w.u32(c);  // blue, green, red, reserved
  // A positive height means the rows are stored bottom-up, so picture row height-1 is written
  // first.
  for (int y = s.height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride);
    for (int x = 0; x < s.width; ++x) {
      // Direct-colour pixels are written as B, G, R, plus A at 32 bits.
      if (s.bits == 24 || s.bits == 32) {
        const uint32_t v = s.picture.at(x, y);
        uint8_t* q = &row[size_t(x) * (s.bits / 8)];
        q[0] = uint8_t(v);
        q[1] = uint8_t(v >> 8);
        q[2] = uint8_t(v >> 16);
        if (s.bits == 32) q[3] = uint8_t(v >> 24);
      } else {
        // Indexed pixels are packed high bits first into a row that starts zeroed. At 4 bits, x=0
        // shifts by 4 and x=1 by 0. At 1 bit, x=0 shifts by 7.
        const int per_byte = 8 / s.bits;
        const int shift = 8 - s.bits * (x % per_byte + 1);
        row[x / per_byte] |= uint8_t(s.indices[size_t(y) * s.width + x] << shift);
      }
    }
    w.bytes(row);
  }
  return std::move(w.data());
}

// Reads row y of the buffer as 32-bit words and returns word x.
uint32_t pixel(const PixelBuffer& b, int x, int y) { return b.pixels32(y)[x]; }

data::OwnedBytes owned(const std::vector<uint8_t>& bytes) {
  data::OwnedBytes out;
  out.allocate(bytes.size());
  // An empty input skips memcpy, so a possibly null data pointer never reaches it.
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace koromi::test
