/*
 * Turns picture files into BGRA pixels through the engine's own decoders, and turns BGRA pixels
 * into a .kcg file, a JPEG (colour, or alpha as grayscale) or a PNG. An Image carries width,
 * height, use_alpha and bgra, four bytes per pixel, and every encoder expects bgra to hold exactly
 * width × height × 4 bytes. Encoding a .kcg splits the picture into two bands of rows, compresses
 * each with the chosen encoding and hands both to format::write_kcg. Every failure comes back as a
 * Status with a message; libjpeg errors reach it by longjmp to a setjmp in compress_rows.
 */
#include "kcg_codec.h"

#include <snappy-c.h>
#include <spng.h>
#include <webp/encode.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "core/error_reporter.h"
#include "core/context.h"
#include "data/decode.h"
#include "platform/text_encoding.h"

namespace koromi::kcgtool {

namespace {

// Chooses the decoder kind from the leading bytes alone. Each test checks the length first, so a
// file of 0 to 3 bytes falls through to kKindOther without reading past its end; WebP needs "RIFF"
// at 0 and "WEBP" at 8, so at least 12 bytes.
int kind_from_signature(format::Bytes file) {
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return file.size() >= at + n && std::memcmp(file.data() + at, magic, n) == 0;
  };
  if (starts("BM", 2)) return data::kKindBmp;
  if (starts("\x89PNG", 4)) return data::kKindPng;
  if (starts("\xFF\xD8", 2)) return data::kKindJpeg;
  if (starts("GIF8", 4)) return data::kKindGif;
  // The literal's terminating zero is the fourth compared byte.
  if (starts("KCG\0", 4)) return data::kKindKcg;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return data::kKindWebp;
  return data::kKindOther;
}

// Encodes one band of packed BGRA rows into out, which is cleared first; a 100 × 3 band is 1200
// input bytes.
Status encode_part(format::KcgEncoding encoding, const uint8_t* pixels, int width, int rows, int webp_quality,
                   std::vector<uint8_t>& out) {
  const size_t size = size_t(width) * size_t(rows) * 4;
  out.clear();
  switch (encoding) {
    case format::KcgEncoding::Raw:
      out.assign(pixels, pixels + size);
      return {};
    case format::KcgEncoding::Zlib: {
      // out is sized to the worst case before compressing and cut to the written length after,
      // which compress2 stores back into length. Level 9 is zlib's smallest, slowest setting.
      uLongf length = compressBound(uLong(size));
      out.resize(length);
      if (compress2(out.data(), &length, pixels, uLong(size), 9) != Z_OK)
        return Status::failure("zlib compression failed");
      out.resize(length);
      return {};
    }
    case format::KcgEncoding::Snappy: {
      size_t length = snappy_max_compressed_length(size);
      out.resize(length);
      if (snappy_compress(reinterpret_cast<const char*>(pixels), size, reinterpret_cast<char*>(out.data()), &length) !=
          SNAPPY_OK)
        return Status::failure("Snappy compression failed");
      out.resize(length);
      return {};
    }
    case format::KcgEncoding::Webp: {
      // The WebP encoder never runs on a band with no pixels; out stays empty.
      if (rows == 0 || width == 0) return {};  // an empty part stores nothing
      WebPConfig config;
      if (!WebPConfigInit(&config)) return Status::failure("WebP library version mismatch");
      // kLossless selects lossless mode; any other value goes to the encoder as the lossy quality.
      if (webp_quality == kLossless) {
        config.lossless = 1;
        config.exact = 1;  // keep the colour of transparent pixels as the engine stores them
        config.quality = 100;
      } else {
        config.quality = float(webp_quality);
      }
      WebPPicture picture;
      if (!WebPPictureInit(&picture)) return Status::failure("WebP library version mismatch");
      picture.use_argb = 1;
      picture.width = width;
      picture.height = rows;
      if (!WebPPictureImportBGRA(&picture, pixels, width * 4)) return Status::failure("WebP import failed");
      WebPMemoryWriter writer;
      WebPMemoryWriterInit(&writer);
      picture.writer = WebPMemoryWrite;
      picture.custom_ptr = &writer;
      const int ok = WebPEncode(&config, &picture);
      // The picture is freed before ok is tested so both paths release it; the writer's memory is
      // copied out first and cleared on success and failure alike.
      WebPPictureFree(&picture);
      if (ok) out.assign(writer.mem, writer.mem + writer.size);
      WebPMemoryWriterClear(&writer);
      return ok ? Status{} : Status::failure("WebP encoding failed");
    }
  }
  return Status::failure("unknown encoding");
}

// mgr must stay the first member: the library keeps only a pointer to mgr, and on_jpeg_error casts
// that pointer back to the whole JpegError to reach jump and message.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's default error_exit, which ends the process: it formats the library's
// message into err->message and jumps to the setjmp in compress_rows, so control never returns
// into the library.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Compresses rows of `components` samples each; false with err->message on failure. No
// object with a destructor lives in this frame, so the library may leave it by longjmp.
bool compress_rows(jpeg_compress_struct* cinfo, JpegError* err, const uint8_t* samples, int width, int height,
                   int components, J_COLOR_SPACE space, int quality, unsigned char** buffer, unsigned long* length) {
  // setjmp gives 0 on the direct call and 1 when on_jpeg_error jumps back, so a library error in
  // any step below ends here with false.
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(cinfo);
  // The library allocates and grows *buffer itself; the caller frees it on both outcomes.
  jpeg_mem_dest(cinfo, buffer, length);
  cinfo->image_width = JDIMENSION(width);
  cinfo->image_height = JDIMENSION(height);
  cinfo->input_components = components;
  cinfo->in_color_space = space;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // JSAMPROW is not const, but the compressor only reads the row. Row r starts r × width ×
    // components bytes in, e.g. row 2 of a 10-pixel BGRA picture at byte 80.
    JSAMPROW row = const_cast<uint8_t*>(samples + size_t(cinfo->next_scanline) * width * components);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

Status compress_jpeg(const uint8_t* samples, int width, int height, int components, J_COLOR_SPACE space, int quality,
                     std::vector<uint8_t>& out) {
  // Both checks return before any library object exists, so nothing needs destroying on these
  // paths.
  if (width <= 0 || height <= 0) return Status::failure("a JPEG picture needs at least one pixel");
  if (quality < 1 || quality > 100) return Status::failure("JPEG quality must be 1-100");
  jpeg_compress_struct cinfo{};
  JpegError err{};
  // jpeg_std_error installs the standard handlers; error_exit is then swapped so errors jump back
  // instead of ending the program.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  const bool ok = compress_rows(&cinfo, &err, samples, width, height, components, space, quality, &buffer, &length);
  // Destroy runs after success and after a jump alike; std::free accepts a null buffer.
  jpeg_destroy_compress(&cinfo);
  if (ok) out.assign(buffer, buffer + length);
  std::free(buffer);
  return ok ? Status{} : Status::failure(std::string("JPEG encoding failed: ") + err.message);
}

}  // namespace

Status encode_jpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
  // JCS_EXT_BGRA is a libjpeg-turbo input layout that takes the four-byte pixels as they are; JPEG
  // holds no alpha, so the fourth byte is ignored.
  return compress_jpeg(image.bgra.data(), image.width, image.height, 4, JCS_EXT_BGRA, quality, out);
}

Status encode_alpha_jpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
  // Byte 3 of each pixel becomes one grayscale sample, so a 2 × 2 image gives a 4-byte plane.
  std::vector<uint8_t> alpha(size_t(image.width) * size_t(image.height));
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = image.bgra[i * 4 + 3];
  return compress_jpeg(alpha.data(), image.width, image.height, 1, JCS_GRAYSCALE, quality, out);
}

// Leaves out untouched and returns false for any text other than the four lower-case names.
bool parse_encoding(const std::string& text, format::KcgEncoding& out) {
  if (text == "raw")
    out = format::KcgEncoding::Raw;
  else if (text == "zlib")
    out = format::KcgEncoding::Zlib;
  else if (text == "snappy")
    out = format::KcgEncoding::Snappy;
  else if (text == "webp")
    out = format::KcgEncoding::Webp;
  else
    return false;
  return true;
}

Status decode_picture(const std::string& name, format::Bytes file, Image& out) {
  const int kind = kind_from_signature(file);
  if (kind == data::kKindOther) return Status::failure(name + ": not a BMP, PNG, JPEG, GIF, WebP or .kcg file");
  RunState run;
  ErrorReporter errors(run);
  std::string messages;
  // Error texts are Shift-JIS; the terminal reads UTF-8.
  errors.set_log([&](int code, const std::string& text) {
    messages += "error " + std::to_string(code) + ": " + platform::sjis_to_utf8(text);
  });
  data::DecodeEnv env{errors, [&](const std::string& text) { messages += text; }};
  data::OwnedBytes bytes;
  // decode_image takes an OwnedBytes, so the file is copied into its own buffer; the copy is
  // skipped for an empty file so memcpy never gets a possibly null pointer.
  if (!bytes.allocate(file.size())) return Status::failure(name + ": out of memory");
  if (!file.empty()) std::memcpy(bytes.data(), file.data(), file.size());
  data::DecodedImage decoded;
  const int result = data::decode_image(env, name, bytes, kind, decoded);
  // A zero result with no pixels also fails; when the decoder said nothing, the text names the
  // result code instead.
  if (result != 0 || decoded.pixels.empty()) {
    if (messages.empty()) messages = "the picture cannot be decoded (result " + std::to_string(result) + ")";
    return Status::failure(name + ": " + messages);
  }
  data::normalize_transparent(decoded.pixels);
  out.width = decoded.width();
  out.height = decoded.height();
  out.use_alpha = decoded.use_alpha == data::UseAlpha::Yes;
  // Only width × height × 4 bytes are copied, e.g. 3200 for a 40 × 20 picture.
  const size_t size = size_t(out.width) * size_t(out.height) * 4;
  out.bgra.assign(decoded.pixels.data(), decoded.pixels.data() + size);
  return {};
}

Status encode_kcg(const Image& image, format::KcgEncoding encoding, int webp_quality, std::vector<uint8_t>& out) {
  // A zero width or height passes; only negative sides and sides above kKcgMaxSide are refused.
  if (image.width < 0 || image.height < 0 || image.width > format::kKcgMaxSide || image.height > format::kKcgMaxSide)
    return Status::failure("a .kcg image is at most 8192 x 8192 pixels");
  // Both bands are read straight out of bgra, so its length must match before any offset is taken.
  if (image.bgra.size() != size_t(image.width) * size_t(image.height) * 4)
    return Status::failure("pixel data does not match the image size");
  // The picture is stored as two bands encoded separately: the first rows0 rows as kcg_split_rows
  // gives them, then the rest, which starts rows0 × width × 4 bytes into bgra.
  const int rows0 = format::kcg_split_rows(image.height);
  const int rows1 = image.height - rows0;
  const size_t row_bytes = size_t(image.width) * 4;
  std::vector<uint8_t> parts[2];
  Status s = encode_part(encoding, image.bgra.data(), image.width, rows0, webp_quality, parts[0]);
  if (!s.ok) return s;
  s = encode_part(encoding, image.bgra.data() + row_bytes * rows0, image.width, rows1, webp_quality, parts[1]);
  if (!s.ok) return s;
  format::KcgHeader header;
  header.width = image.width;
  header.height = image.height;
  header.encoding = int32_t(encoding);
  // Each decoded_size is the raw BGRA byte count of its band; width 100 with rows0 240 gives
  // 96000.
  header.parts[0].decoded_size = uint32_t(row_bytes * rows0);
  header.parts[1].decoded_size = uint32_t(row_bytes * rows1);
  // out is written only after both parts have encoded, so a failure leaves it as it was.
  out = format::write_kcg(header, parts[0], parts[1]);
  return {};
}

Status encode_png(const Image& image, std::vector<uint8_t>& out) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  // The deleter frees the encoder on every return path.
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Status::failure("PNG encoder cannot start");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Without use_alpha the alpha byte is dropped and a three-channel PNG is written.
  const int channels = image.use_alpha ? 4 : 3;
  std::vector<uint8_t> rgb(size_t(image.width) * size_t(image.height) * channels);
  for (size_t i = 0, n = size_t(image.width) * size_t(image.height); i < n; ++i) {
    const uint8_t* p = &image.bgra[i * 4];
    uint8_t* q = &rgb[i * channels];
    // PNG samples go R, G, B, so bytes 2 and 0 of each BGRA pixel trade places.
    q[0] = p[2];
    q[1] = p[1];
    q[2] = p[0];
    if (channels == 4) q[3] = p[3];
  }
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(image.width);
  ihdr.height = uint32_t(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = image.use_alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return Status::failure(spng_strerror(rc));
  if (int rc = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE); rc != 0)
    return Status::failure(spng_strerror(rc));
  size_t length = 0;
  int error = 0;
  // With SPNG_ENCODE_TO_BUFFER set above, the finished file is returned here in a buffer the
  // caller must free.
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  if (!buffer) return Status::failure(spng_strerror(error));
  out.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  std::free(buffer);
  return {};
}

}  // namespace koromi::kcgtool
