// Windows bitmaps: the core (12-byte) and the info (40-byte and longer) headers,
// 1/4/8 bits through the colour table, 16 bits (5-5-5, or the masks of BI_BITFIELDS) and
// 24 bits opaque, 32 bits copied as they are.
#include <algorithm>
#include <bit>
#include <cstring>

#include "data/decode.h"

namespace koromi::data {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr int kBiRgb = 0;
constexpr int kBiBitfields = 3;

// One colour channel of a 16-bit pixel: where its bits are and how to widen them to 8.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;  // the channel's largest value; 0 for a channel the file leaves out
  // False for a mask whose bits are not one run.
  bool set(uint32_t m) {
    mask = m & 0xFFFFu;
    if (mask == 0) return true;
    shift = std::countr_zero(mask);
    max = mask >> shift;
    return (max & (max + 1)) == 0;
  }
  uint8_t of(uint32_t pixel) const { return max == 0 ? 0 : uint8_t(((pixel & mask) >> shift) * 255u / max); }
};

struct BmpInfo {
  uint32_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;
  int bits = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
};

}  // namespace

int decode_bmp(const DecodeEnv& env, const std::string& name, format::Bytes file, DecodedImage& out) {
  auto fail = [&](int code) { return env.errors.report_formatted(code, Stop::Yes, {name}); };

  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return fail(kErrBmpMagic);
  // Too short to hold the size fields of an info header: not a bitmap we can read.
  if (file.size() < kFileHeaderSize + 4) return fail(kErrBmpMagic);
  const uint32_t pixel_offset = format::load_u32(file.data() + 10);
  if (pixel_offset < 11) return fail(kErrBmpOffset);

  BmpInfo info;
  format::Reader r(file.subspan(kFileHeaderSize));
  info.header_size = r.u32();
  if (info.header_size == 12) {
    info.width = r.u16();
    info.height = int16_t(r.u16());
    r.u16();
    info.bits = r.u16();
  } else if (info.header_size >= 40) {
    info.width = r.i32();
    info.height = r.i32();
    r.u16();
    info.bits = r.u16();
    info.compression = r.u32();
    r.skip(12);
    info.colours_used = r.u32();
  } else {
    return fail(kErrBmpMagic);
  }
  if (!r.ok()) return fail(kErrBmpMagic);
  if (info.height <= 0 || info.width <= 0) return fail(kErrBmpTopDown);
  if (info.width > kMaxImageWidth || info.height > kMaxImageWidth) return report_too_large(env, name);

  const bool palette_bits = info.bits == 1 || info.bits == 4 || info.bits == 8;
  if (!palette_bits && info.bits != 16 && info.bits != 24 && info.bits != 32) return fail(kErrBmpCompressed);
  if ((info.bits == 4 || info.bits == 8) && info.compression != kBiRgb) return fail(kErrBmpCompressed);
  // 16 bits: plain 5-5-5, or three masks right after the 40-byte part of the header
  // (where the longer headers keep them too).
  Channel red, green, blue;
  if (info.bits == 16) {
    if (info.compression == kBiRgb) {
      red.set(0x7C00), green.set(0x03E0), blue.set(0x001F);
    } else if (info.compression == kBiBitfields && info.header_size >= 40) {
      format::Reader masks(file.subspan(std::min(file.size(), kFileHeaderSize + 40)));
      const uint32_t r_mask = masks.u32(), g_mask = masks.u32(), b_mask = masks.u32();
      if (!masks.ok()) return fail(kErrBmpMagic);
      if (!red.set(r_mask) || !green.set(g_mask) || !blue.set(b_mask)) return fail(kErrBmpCompressed);
    } else {
      return fail(kErrBmpCompressed);
    }
  }

  const int width = int(info.width);
  const int height = int(info.height);
  const size_t stride = ((size_t(width) * size_t(info.bits) + 31) / 32) * 4;
  if (pixel_offset > file.size() || stride * size_t(height) > file.size() - pixel_offset) return fail(kErrBmpOffset);

  // The colour table sits between the info header and the pixels; entries the file does
  // not hold stay opaque black.
  uint32_t palette[256];
  for (uint32_t& c : palette) c = 0xFF000000u;
  if (palette_bits) {
    const size_t entry_size = info.header_size == 12 ? 3 : 4;
    const size_t table_start = kFileHeaderSize + size_t(info.header_size);
    size_t entries = size_t(1) << info.bits;
    if (info.colours_used != 0 && info.colours_used < entries) entries = info.colours_used;
    const size_t table_end = pixel_offset;
    const size_t available = table_end > table_start ? (table_end - table_start) / entry_size : 0;
    if (entries > available) entries = available;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = file.data() + table_start + i * entry_size;
      palette[i] = 0xFF000000u | uint32_t(e[0]) | (uint32_t(e[1]) << 8) | (uint32_t(e[2]) << 16);
    }
  }

  if (allocate_image(env, name, width, height, out) != 0) return -1;
  if (info.bits == 32) out.use_alpha = UseAlpha::Yes;

  const uint8_t* pixels = file.data() + pixel_offset;
  for (int y = 0; y < height; ++y) {
    // The file stores rows bottom-up.
    const uint8_t* src = pixels + size_t(height - 1 - y) * stride;
    uint8_t* dst = out.pixels.row(y);
    switch (info.bits) {
      case 32:
        std::memcpy(dst, src, size_t(width) * 4);
        break;
      case 16:
        for (int x = 0; x < width; ++x, src += 2, dst += 4) {
          const uint32_t v = uint32_t(src[0]) | (uint32_t(src[1]) << 8);
          dst[0] = blue.of(v);
          dst[1] = green.of(v);
          dst[2] = red.of(v);
          dst[3] = 255;
        }
        break;
      case 24:
        for (int x = 0; x < width; ++x, src += 3, dst += 4) {
          dst[0] = src[0];
          dst[1] = src[1];
          dst[2] = src[2];
          dst[3] = 255;
        }
        break;
      default: {
        const int bits = info.bits;
        const int per_byte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (int x = 0; x < width; ++x, dst += 4) {
          const int shift = 8 - bits * (x % per_byte + 1);
          const unsigned index = (src[x / per_byte] >> shift) & mask;
          std::memcpy(dst, &palette[index], 4);
        }
        break;
      }
    }
  }
  return 0;
}

}  // namespace koromi::data
