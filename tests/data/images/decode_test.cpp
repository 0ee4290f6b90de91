// Each decoder against pictures made by the format's own encoder: pixels, the
// use-alpha-channel flag, and the errors of damaged or oversized files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "data/decode.h"
#include "format/hash.h"
#include "image_fixtures.h"

namespace koromi::data {
namespace {

using test::DecodeHarness;
using test::pixel;

// Alpha 0 with 0x80 in each colour channel; normalize_transparent gives this value to invisible
// pixels.
constexpr uint32_t kTransparentGrey = 0x00808080u;

// ---------------------------------------------------------------- BMP

TEST(BmpDecode, TrueColourRowsComeOutTopDown) {
  // 5 pixels of 3 bytes: rows padded to 16 bytes, so stride errors show.
  test::BmpSpec spec = test::bmp_spec(5, 3, 24);
  // Each row of 15 bytes is padded to 16, so a decoder that ignores the padding shifts every row
  // after the first.
  spec.picture = test::gradient(5, 3, false);
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_bmp(h.env, "a.bmp", test::make_bmp(spec), out), 0);
  EXPECT_EQ(out.use_alpha, UseAlpha::No);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixel(out.pixels, x, y), spec.picture.at(x, y) | 0xFF000000u) << x << "," << y;
}

TEST(BmpDecode, ThirtyTwoBitsKeepTheirAlphaAndUseIt) {
  test::BmpSpec spec = test::bmp_spec(4, 4, 32);
  spec.picture = test::gradient(4, 4, true);
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_bmp(h.env, "a.bmp", test::make_bmp(spec), out), 0);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
  // The alpha channel comes through unchanged, transparent pixels included, until the
  // normalisation step.
  EXPECT_EQ(pixel(out.pixels, 0, 0) >> 24, 0u);  // (x + y) % 5 == 0 is transparent in the gradient
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(out.pixels, x, y), spec.picture.at(x, y));
  // The decoder thread's normalisation turns the invisible pixels grey.
  normalize_transparent(out.pixels);
  // normalize_transparent turns only the invisible pixels grey, so pixel (1, 0) keeps its colour.
  EXPECT_EQ(pixel(out.pixels, 0, 0), kTransparentGrey);
  EXPECT_EQ(pixel(out.pixels, 1, 0), spec.picture.at(1, 0));
}

// The widths make rows end inside a byte: 13 pixels at 1 bit need 2 bytes and 7 pixels at 4 bits
// need 3.5 bytes, before the rows are padded.
TEST(BmpDecode, PaletteDepthsLookUpOpaqueColours) {
  struct Case {
    int bits;
    int width;
  };
  for (Case c : {Case{1, 13}, Case{4, 7}, Case{8, 5}}) {
    SCOPED_TRACE(c.bits);
    const int colours = 1 << c.bits;
    test::BmpSpec spec = test::bmp_spec(c.width, 3, c.bits);
    // Colours are masked to 24 bits, and the decoder must add the opaque alpha itself.
    for (int i = 0; i < colours; ++i) spec.palette.push_back(uint32_t(i * 0x010203 + 0x102030) & 0xFFFFFF);
    // Indices cycle through the whole table, so every depth uses high and low palette entries.
    for (int i = 0; i < c.width * 3; ++i) spec.indices.push_back(uint8_t((i * 7 + 1) % colours));
    DecodeHarness h;
    DecodedImage out;
    ASSERT_EQ(decode_bmp(h.env, "p.bmp", test::make_bmp(spec), out), 0);
    EXPECT_EQ(out.use_alpha, UseAlpha::No);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < c.width; ++x)
        EXPECT_EQ(pixel(out.pixels, x, y), 0xFF000000u | spec.palette[spec.indices[size_t(y) * c.width + x]]);
  }
}

// An index past the end of the table is not an error; the pixel becomes opaque black.
TEST(BmpDecode, IndexPastTheColourTableIsOpaqueBlack) {
  test::BmpSpec spec = test::bmp_spec(2, 1, 8);
  spec.palette = {0x112233, 0x445566};
  spec.indices = {1, 200};
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_bmp(h.env, "p.bmp", test::make_bmp(spec), out), 0);
  EXPECT_EQ(pixel(out.pixels, 0, 0), 0xFF445566u);
  EXPECT_EQ(pixel(out.pixels, 1, 0), 0xFF000000u);
}

// Offsets 10, 18, 22, 28 and 30 are the BMP pixel offset, width, height, bit count and
// compression. Each case damages a fresh copy of the same file, and every failure must return -1,
// record its code and stop the run.
TEST(BmpDecode, DamagedHeadersGiveTheirErrorAndStop) {
  test::BmpSpec good = test::bmp_spec(4, 2, 24);
  good.picture = test::gradient(4, 2, false);
  const std::vector<uint8_t> base = test::make_bmp(good);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int code;
  };
  const Case cases[] = {
      {"not BM", [](auto& b) { b[0] = 'X'; }, 100070},
      {"two bytes", [](auto& b) { b.resize(2); }, 100070},
      {"cut in the info header", [](auto& b) { b.resize(20); }, 100070},
      {"pixel offset 10", [](auto& b) { format::store_u32(&b[10], 10); }, 100080},
      {"top-down", [](auto& b) { format::store_u32(&b[22], uint32_t(-2)); }, 100092},
      {"zero width", [](auto& b) { format::store_u32(&b[18], 0); }, 100092},
      {"8193 wide", [](auto& b) { format::store_u32(&b[18], 8193); }, 100091},
      {"8193 high", [](auto& b) { format::store_u32(&b[22], 8193); }, 100091},
      {"16 bits run-length", [](auto& b) { format::store_u16(&b[28], 16), format::store_u32(&b[30], 1); }, 100090},
      {"16 bits, masks cut off",
       [](auto& b) { format::store_u16(&b[28], 16), format::store_u32(&b[30], 3), b.resize(56); }, 100070},
      {"pixels cut short", [](auto& b) { b.resize(b.size() - 1); }, 100080},
      {"pixel offset past the end", [](auto& b) { format::store_u32(&b[10], 0x7FFFFFF0); }, 100080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = base;
    c.damage(bytes);
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_bmp(h.env, "bad.bmp", bytes, out), -1);
    EXPECT_EQ(h.errors.last_code(), c.code);
    EXPECT_TRUE(h.run.quit);
  }
}

// Run-length bitmaps (compression 1 for 8 bits, 2 for 4 bits) are refused with the same code as 16
// bits with compression 1.
TEST(BmpDecode, CompressedPaletteBitmapsAreRefused) {
  for (int bits : {4, 8}) {
    test::BmpSpec spec = test::bmp_spec(2, 2, bits);
    spec.palette = {0, 0xFFFFFF};
    spec.indices = {0, 1, 1, 0};
    spec.compression = bits == 8 ? 1 : 2;  // RLE8, RLE4
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_bmp(h.env, "rle.bmp", test::make_bmp(spec), out), -1);
    EXPECT_EQ(h.errors.last_code(), 100090);
  }
}

// A 16-bit bitmap of 2 x 2 pixels (rows bottom-up, 4 bytes each); with masks, the
// BI_BITFIELDS form with the three masks behind the 40-byte header.
std::vector<uint8_t> bmp16(const uint16_t (&top_down)[4], const uint32_t* masks) {
  // 54 bytes is the 14-byte file header plus the 40-byte info header; the three masks add 12
  // bytes. Two pixels of 2 bytes make a 4-byte row, which needs no padding.
  const size_t offset = 54 + (masks ? 12 : 0);
  std::vector<uint8_t> b(offset + 8, 0);
  b[0] = 'B', b[1] = 'M';
  format::store_u32(&b[2], uint32_t(b.size()));
  format::store_u32(&b[10], uint32_t(offset));
  format::store_u32(&b[14], 40);
  format::store_u32(&b[18], 2);
  format::store_u32(&b[22], 2);
  format::store_u16(&b[26], 1);
  format::store_u16(&b[28], 16);
  format::store_u32(&b[30], masks ? 3 : 0);
  if (masks)
    for (int k = 0; k < 3; ++k) format::store_u32(&b[54 + size_t(k) * 4], masks[k]);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) format::store_u16(&b[offset + size_t(1 - y) * 4 + size_t(x) * 2], top_down[y * 2 + x]);
  return b;
}

// A channel is widened as value * 255 / max, rounded down. In 0x4210, each 5-bit channel is 16,
// and 16 * 255 / 31 = 131.6 gives 0x83. The 4-bit blue 8 gives 8 * 255 / 15 = 136, which is 0x88.
TEST(BmpDecode, SixteenBitsReadAsFiveFiveFiveOrThroughTheirMasks) {
  const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
  const uint32_t masks444[3] = {0x0F00, 0x00F0, 0x000F};
  struct Case {
    const char* what;
    uint16_t pixels[4];
    const uint32_t* masks;
    uint32_t expected[4];  // 0xAARRGGBB, opaque
  } cases[] = {
      {"5-5-5", {0x7C00, 0x03E0, 0x001F, 0x4210}, nullptr, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF838383u}},
      {"5-6-5 masks", {0xF800, 0x07E0, 0x001F, 0xFFFF}, masks565, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}},
      {"4-4-4 masks", {0x0F00, 0x00F0, 0x0008, 0xF000}, masks444, {0xFFFF0000u, 0xFF00FF00u, 0xFF000088u, 0xFF000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeHarness h;
    DecodedImage out;
    ASSERT_EQ(decode_bmp(h.env, "s.bmp", bmp16(c.pixels, c.masks), out), 0) << h.errors.last_code();
    EXPECT_EQ(out.use_alpha, UseAlpha::No);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pixel(out.pixels, k % 2, k / 2), c.expected[k]) << k;
  }
  // Masks whose bits are not one run cannot be widened to a channel.
  const uint32_t scattered[3] = {0xA000, 0x07E0, 0x001F};
  DecodeHarness h;
  DecodedImage out;
  EXPECT_EQ(decode_bmp(h.env, "s.bmp", bmp16({0, 0, 0, 0}, scattered), out), -1);
  EXPECT_EQ(h.errors.last_code(), 100090);
}

// The limit is inclusive: 8192 pixels load, and 8193 fails in the damaged-header cases.
TEST(BmpDecode, WidestImageLoadsAndOneMoreIsRefused) {
  test::BmpSpec spec = test::bmp_spec(8192, 1, 24);
  spec.picture = test::gradient(8192, 1, false);
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_bmp(h.env, "wide.bmp", test::make_bmp(spec), out), 0);
  EXPECT_EQ(out.width(), 8192);
  EXPECT_EQ(pixel(out.pixels, 8191, 0), spec.picture.at(8191, 0));
}

// ---------------------------------------------------------------- PNG

TEST(PngDecode, AlphaDecidesTheFlagAndPixelsMatch) {
  // use_alpha follows whether the file was written with an alpha channel, and the pixels match
  // exactly in both cases.
  for (bool alpha : {true, false}) {
    SCOPED_TRACE(alpha);
    test::Picture p = test::gradient(9, 6, alpha);
    DecodeHarness h;
    DecodedImage out;
    ASSERT_EQ(decode_png(h.env, "a.png", test::make_png(p, alpha), out), 0);
    EXPECT_EQ(out.use_alpha, alpha ? UseAlpha::Yes : UseAlpha::No);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(pixel(out.pixels, x, y), p.at(x, y));
  }
}

// Junk and a cut file give kResultPngError, while a valid header with an oversized width gives
// kResultTooLarge.
TEST(PngDecode, BrokenFilesGiveThePluginResults) {
  const std::vector<uint8_t> good = test::make_png(test::gradient(4, 4, true), true);
  DecodeHarness h;
  DecodedImage out;
  std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
  EXPECT_EQ(decode_png(h.env, "j.png", junk, out), kResultPngError);
  std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() - 20);
  EXPECT_EQ(decode_png(h.env, "c.png", cut, out), kResultPngError);

  // IHDR width 8193 with a correct checksum: the header is fine, the size is not.
  std::vector<uint8_t> wide = good;
  // Bytes 16 to 19 are the IHDR width, after the 8-byte signature and the chunk length and type;
  // 0x00002001 is 8193.
  wide[16] = 0, wide[17] = 0, wide[18] = 0x20, wide[19] = 0x01;
  // The CRC covers the chunk type and its 13 data bytes (17 bytes from offset 12), and is stored
  // at 29 to 32. The header therefore passes its own check and only the size is wrong.
  const uint32_t crc = format::crc32(&wide[12], 17);
  wide[29] = uint8_t(crc >> 24), wide[30] = uint8_t(crc >> 16), wide[31] = uint8_t(crc >> 8), wide[32] = uint8_t(crc);
  EXPECT_EQ(decode_png(h.env, "w.png", wide, out), kResultTooLarge);
}

TEST(PngDecode, AWrongChecksumOnThePictureDataIsRefused) {
  const std::vector<uint8_t> good = test::make_png(test::gradient(16, 16, false), false);
  size_t at = 8;
  // Each chunk takes 12 bytes of length, type and CRC on top of its data, so this walk stops at
  // the first IDAT.
  while (at + 8 <= good.size() && std::memcmp(&good[at + 4], "IDAT", 4) != 0)
    at += 12 + ((size_t(good[at]) << 24) | (size_t(good[at + 1]) << 16) | (size_t(good[at + 2]) << 8) | good[at + 3]);
  ASSERT_LT(at + 8, good.size());
  const size_t length =
      (size_t(good[at]) << 24) | (size_t(good[at + 1]) << 16) | (size_t(good[at + 2]) << 8) | good[at + 3];
  struct Case {
    const char* what;
    size_t offset;  // the byte flipped
  } cases[] = {
      {"the checksum itself", at + 8 + length},
      {"a byte of the data", at + 8 + length / 2},
  };
  // A flipped byte either in the data or in its CRC must make the whole file fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    bytes[c.offset] ^= 0x01;
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_png(h.env, "crc.png", bytes, out), kResultPngError);
  }
}

// ---------------------------------------------------------------- JPEG

TEST(JpegDecode, GreyscaleBecomesOpaqueGrey) {
  // Flat 8 x 8 blocks survive the transform exactly at quality 100.
  std::vector<uint8_t> samples(16 * 16);
  // The four 8 x 8 blocks take the values 40, 100, 160 and 220, since (x / 8) + 2 * (y / 8) runs
  // from 0 to 3.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) samples[size_t(y) * 16 + x] = uint8_t(40 + 60 * ((x / 8) + 2 * (y / 8)));
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_jpeg(h.env, "g.jpg", test::make_grey_jpeg(16, 16, samples), out), 0);
  EXPECT_EQ(out.use_alpha, UseAlpha::No);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t v = pixel(out.pixels, x, y);
      const int s = samples[size_t(y) * 16 + x];
      EXPECT_EQ(v >> 24, 0xFFu);
      EXPECT_EQ(v & 0xFF, (v >> 8) & 0xFF);
      EXPECT_EQ(v & 0xFF, (v >> 16) & 0xFF);
      // Greyscale comes out with R = G = B, opaque, and within 1 of the sample.
      EXPECT_NEAR(int(v & 0xFF), s, 1);
    }
}

TEST(JpegDecode, ColourComesOutInBlueGreenRedOrder) {
  test::Picture p{16, 8, std::vector<uint32_t>(128)};
  // Columns 0 to 7 are red and 8 to 15 are blue. Pixel (2, 2) lies in the red half and pixel (13,
  // 5) in the blue half.
  for (int i = 0; i < 128; ++i) p.pixels[i] = (i % 16) < 8 ? 0xFFE01010u : 0xFF1010E0u;  // red | blue
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_jpeg(h.env, "c.jpg", test::make_rgb_jpeg(p, 100), out), 0);
  const uint32_t red = pixel(out.pixels, 2, 2), blue = pixel(out.pixels, 13, 5);
  // Red shows up in bits 16 to 23, so the result is 0xAARRGGBB, stored in memory as blue, green,
  // red, alpha.
  EXPECT_GT(int((red >> 16) & 0xFF), 200);
  EXPECT_LT(int(red & 0xFF), 40);
  EXPECT_GT(int(blue & 0xFF), 200);
  EXPECT_LT(int((blue >> 16) & 0xFF), 40);
  EXPECT_EQ(red >> 24, 0xFFu);
}

// A broken stream shows one message and does not stop the run. A size over 8192 records the code
// 100091, leaves no pixels and, when the library's own limit is passed, sets the quit flag without
// any message of its own.
TEST(JpegDecode, DamagedAndOversizedFiles) {
  const std::vector<uint8_t> good = test::make_rgb_jpeg(test::gradient(64, 64, false), 90);
  {
    DecodeHarness h;
    DecodedImage out;
    std::vector<uint8_t> junk = {0xFF, 0xD8, 0x00, 0x01, 0x02};
    EXPECT_EQ(decode_jpeg(h.env, "bad.jpg", junk, out), -1);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0].rfind("JPEG Decode Error. = bad.jpg", 0), 0u);
    EXPECT_FALSE(h.run.quit);
  }
  {
    // A stream cut inside the picture data still decodes what is there.
    DecodeHarness h;
    DecodedImage out;
    std::vector<uint8_t> cut(good.begin(), good.end() - 300);
    EXPECT_EQ(decode_jpeg(h.env, "cut.jpg", cut, out), 0) << (h.messages.empty() ? "" : h.messages[0]);
    EXPECT_EQ(out.width(), 64);
  }
  {
    // Patch the frame header's width to 9000.
    std::vector<uint8_t> wide = good;
    // The SOF0 frame header follows 0xFF 0xC0: two length bytes and one precision byte, then
    // height at i+5 and width at i+7, each in two bytes, high byte first.
    for (size_t i = 2; i + 8 < wide.size(); ++i)
      if (wide[i] == 0xFF && wide[i + 1] == 0xC0) {
        wide[i + 7] = 9000 >> 8;
        wide[i + 8] = 9000 & 0xFF;
        break;
      }
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_jpeg(h.env, "wide.jpg", wide, out), -1);
    EXPECT_EQ(h.errors.last_code(), 100091);
    EXPECT_TRUE(out.pixels.empty());
  }
  {
    // Beyond the library's own limit: its error comes back through the error manager as
    // the engine's size error, with no message of the library's own.
    std::vector<uint8_t> huge = good;
    for (size_t i = 2; i + 8 < huge.size(); ++i)
      if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
        huge[i + 5] = 0xFF, huge[i + 6] = 0xFF, huge[i + 7] = 0xFF, huge[i + 8] = 0xFF;
        break;
      }
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_jpeg(h.env, "huge.jpg", huge, out), -1);
    EXPECT_EQ(h.errors.last_code(), 100091);
    EXPECT_TRUE(h.messages.empty()) << h.messages[0];
    EXPECT_TRUE(h.run.quit);
  }
}

// ---------------------------------------------------------------- GIF

test::GifSpec interlaced_spec() {
  // An 11-row interlaced image uses every pass: rows 0 and 8 in the first, row 4 in the second,
  // rows 2, 6 and 10 in the third and the odd rows in the fourth. The image sits at (2, 1) on a 10
  // x 14 screen and uses a local palette.
  test::GifSpec s;
  s.screen_width = 10, s.screen_height = 14;
  s.left = 2, s.top = 1, s.width = 6, s.height = 11;  // 11 rows: every interlace pass is used
  s.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int i = 0; i < s.width * s.height; ++i) s.indices.push_back(uint8_t((i * 5 + i / 6) % 4));
  s.local_palette = true;
  s.interlaced = true;
  s.transparent_index = 3;
  return s;
}

TEST(GifDecode, InterlacedImageLandsAtItsOffsetWithTransparentIndex) {
  const test::GifSpec s = interlaced_spec();
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_gif(h.env, "i.gif", test::make_gif(s), out), 0);
  EXPECT_EQ(out.width(), 10);
  EXPECT_EQ(out.height(), 14);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 10; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // Screen pixels that the image does not cover stay 0, transparent black.
      const bool inside = x >= 2 && x < 8 && y >= 1 && y < 12;
      if (!inside) {
        EXPECT_EQ(pixel(out.pixels, x, y), 0u);
        continue;
      }
      // Pixels are checked in display order, so the interlaced rows must have been put back in
      // their places.
      const uint8_t index = s.indices[size_t(y - 1) * 6 + (x - 2)];
      // The transparent index keeps its palette colour with alpha 0; every other index is opaque.
      const uint32_t expected = index == 3 ? (s.palette[3] & 0xFFFFFF) : (0xFF000000u | s.palette[index]);
      EXPECT_EQ(pixel(out.pixels, x, y), expected);
    }
}

// The use_alpha flag follows the last control extension in the file, while the first image's
// pixels follow only their own. In {3, {false}}, the first image keeps transparent pixels but the
// flag is No.
TEST(GifDecode, LastControlExtensionOfTheFileDecidesTheFlag) {
  struct Case {
    int first_transparent;
    std::vector<bool> later;
    UseAlpha expected;
  };
  const Case cases[] = {
      {3, {}, UseAlpha::Yes},
      {-1, {}, UseAlpha::No},
      {3, {false}, UseAlpha::No},
      {-1, {true}, UseAlpha::Yes},
  };
  for (const Case& c : cases) {
    test::GifSpec s = interlaced_spec();
    s.transparent_index = c.first_transparent;
    s.later_frames_transparent = c.later;
    DecodeHarness h;
    DecodedImage out;
    ASSERT_EQ(decode_gif(h.env, "f.gif", test::make_gif(s), out), 0);
    EXPECT_EQ(out.use_alpha, c.expected);
    // Transparency of the first image's pixels follows its own control extension only.
    const uint8_t index = s.indices[0];
    // Pixel (2, 1) shows the first image index, which sits at the image's top-left corner.
    EXPECT_EQ(pixel(out.pixels, 2, 1) >> 24, (index == 3 && c.first_transparent == 3) ? 0u : 0xFFu);
  }
}

// A 6 x 11 image at (2, 1) on a 4 x 3 screen is cut at the screen's edge. Screen pixel (3, 2) is
// image pixel (1, 1), which is index entry 1 * 6 + 1.
TEST(GifDecode, ImageReachingPastTheScreenIsClipped) {
  test::GifSpec s = interlaced_spec();
  s.screen_width = 4, s.screen_height = 3;
  s.interlaced = false;
  s.transparent_index = -1;
  DecodeHarness h;
  DecodedImage out;
  ASSERT_EQ(decode_gif(h.env, "clip.gif", test::make_gif(s), out), 0);
  EXPECT_EQ(pixel(out.pixels, 3, 2), 0xFF000000u | s.palette[s.indices[size_t(1) * 6 + 1]]);
}

TEST(GifDecode, DamagedFilesFailWithAMessage) {
  const std::vector<uint8_t> good = test::make_gif(interlaced_spec());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Byte 3 is the first digit of the version, and the last byte is the trailer, here replaced with
  // an introducer that the decoder does not know.
  const Case cases[] = {
      {"signature", [](auto& b) { b[3] = '9'; }},
      {"cut in the screen descriptor", [](auto& b) { b.resize(9); }},
      {"cut in the first image", [](auto& b) { b.resize(b.size() - 12); }},
      {"unknown block introducer", [](auto& b) { b.back() = 0x99; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_gif(h.env, "d.gif", bytes, out), -1);
    // Each failure shows exactly one message and does not record an error code.
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0], "GIF Decode Error. = d.gif");
  }
}

// Once the first image has decoded, a missing trailer byte does not make the file fail.
TEST(GifDecode, MissingTrailerAfterTheFirstImageStillShowsIt) {
  std::vector<uint8_t> bytes = test::make_gif(interlaced_spec());
  bytes.pop_back();  // the trailer
  DecodeHarness h;
  DecodedImage out;
  EXPECT_EQ(decode_gif(h.env, "t.gif", bytes, out), 0);
}

// The size fields checked are the screen width at offset 6 and the frame width and height at 5 and
// 7 bytes past the image separator. A frame too big is refused with 100091 even on a small screen.
TEST(GifDecode, ScreenOrFrameLargerThan8192IsRefused) {
  // The first image descriptor follows the 13-byte header and the 8-byte control
  // extension (the picture has no global colour table).
  const std::vector<uint8_t> good = test::make_gif(interlaced_spec());
  ASSERT_EQ(good[21], 0x2C);
  struct Case {
    const char* what;
    size_t offset;  // a 16-bit size field
    uint16_t value;
  } cases[] = {
      {"screen 8193 wide", 6, 8193},
      {"frame 65535 wide on a small screen", 21 + 5, 65535},
      {"frame 65535 high on a small screen", 21 + 7, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    format::store_u16(&bytes[c.offset], c.value);
    DecodeHarness h;
    DecodedImage out;
    EXPECT_EQ(decode_gif(h.env, "w.gif", bytes, out), -1);
    EXPECT_EQ(h.errors.last_code(), 100091);
  }
}

// ---------------------------------------------------------------- WebP, PSD, PSB

TEST(WebpDecode, LosslessPixelsAndFileCheck) {
  test::Picture p = test::gradient(7, 5, true);
  DecodeHarness h;
  DecodedImage out;
  // Lossless WebP keeps the exact pixels, alpha included.
  ASSERT_EQ(decode_webp(h.env, "a.webp", test::make_webp_lossless(p), out), 0);
  EXPECT_EQ(out.use_alpha, UseAlpha::Yes);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(pixel(out.pixels, x, y), p.at(x, y));

  std::vector<uint8_t> not_riff = test::make_webp_lossless(p);
  not_riff[0] = 'X';
  std::vector<uint8_t> broken = test::make_webp_lossless(p);
  broken.resize(20);
  // A file that is not RIFF and a file cut to 20 bytes both fail with the same single message.
  for (const auto& bytes : {not_riff, broken}) {
    DecodeHarness bad;
    DecodedImage o;
    EXPECT_EQ(decode_webp(bad.env, "b.webp", bytes, o), -1);
    EXPECT_EQ(bad.messages, std::vector<std::string>{"File Check Error."});
  }
}

// The player records how many bytes it was given and returns its fixed answer. Only the answer 0
// produces a file, a shared copy of the bytes.
class RecordingPlayer final : public EmotePlayer {
 public:
  explicit RecordingPlayer(int answer) : m_answer(answer) {}
  int load(const std::string&, OwnedBytes&& bytes, EmoteFile& out) override {
    received = bytes.size();
    // The bytes are moved out of the argument, so the player owns them from here on.
    OwnedBytes taken = std::move(bytes);
    if (m_answer == 0) out = std::make_shared<const std::vector<uint8_t>>(taken.data(), taken.data() + taken.size());
    return m_answer;
  }
  size_t received = 0;

 private:
  int m_answer;
};

// A PSD file is refused with 100220. A PSB file with no player set in env.emote yields a 2 x 2
// image with no E-mote layer. With a player, the image is always marked as E-mote and the player
// gets all 3 bytes; a nonzero answer makes the decode return -1 and show one message.
TEST(DecodeDispatch, PsdIsRefusedAndPsbIsATwoByTwoStandIn) {
  DecodeHarness h;
  DecodedImage out;
  OwnedBytes psd = test::owned({'8', 'B', 'P', 'S'});
  EXPECT_EQ(decode_image(h.env, "x.psd", psd, kKindPsd, out), -1);
  EXPECT_EQ(h.errors.last_code(), 100220);

  DecodeHarness no_player;
  OwnedBytes psb = test::owned({1, 2, 3});
  DecodedImage stand_in;
  EXPECT_EQ(decode_image(no_player.env, "m.psb", psb, kKindPsb, stand_in), 0);
  EXPECT_EQ(stand_in.width(), 2);
  EXPECT_EQ(stand_in.height(), 2);
  EXPECT_EQ(stand_in.emote, EmoteLayer::No);

  for (int answer : {0, 1}) {
    DecodeHarness with_player;
    RecordingPlayer player(answer);
    with_player.env.emote = &player;
    OwnedBytes bytes = test::owned({1, 2, 3});
    DecodedImage image;
    EXPECT_EQ(decode_image(with_player.env, "m.psb", bytes, kKindPsb, image), answer == 0 ? 0 : -1);
    EXPECT_EQ(image.emote, EmoteLayer::Yes);
    EXPECT_EQ(player.received, 3u);
    if (answer == 0) {
      ASSERT_TRUE(image.emote_file);
      // On success, the image holds the player's file, so the bytes stay alive as long as the
      // image.
      EXPECT_EQ(*image.emote_file, (std::vector<uint8_t>{1, 2, 3})) << "the file travels with the image";
    } else {
      EXPECT_EQ(with_player.messages, std::vector<std::string>{"E-mote 読込に失敗しました. = m.psb"});
    }
  }
}

// allocate_image refuses a width of 8193 with a message that gives both sizes, the code 100010 and
// a stop. Its code differs from the 100091 that the decoders record.
TEST(DecodeAllocation, WidthOver8192ShowsTheSizeMessageThenStops) {
  DecodeHarness h;
  DecodedImage out;
  EXPECT_EQ(allocate_image(h.env, "big", 8193, 5, out), -1);
  EXPECT_EQ(h.messages, std::vector<std::string>{"ＣＧサイズが大きすぎます。X=8193, Y=5"});
  EXPECT_EQ(h.errors.last_code(), 100010);
  EXPECT_TRUE(h.run.quit);
}

}  // namespace
}  // namespace koromi::data
