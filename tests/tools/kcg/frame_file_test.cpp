// Frame files written by the tool: the tables point at each picture, the pictures come
// back as JPEG streams once unscrambled, and damaged tables are caught by the reader.
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/error_reporter.h"
#include "data/decode.h"
#include "format/kcg_frames.h"
#include "kcg_codec.h"

namespace koromi::kcgtool {
namespace {

// Each pixel gets the same four bytes, copied from `bgra` in host byte order. On a little-endian
// host 0x80FF0000u lands as blue 0, green 0, red 0xFF and alpha 0x80, which is why the first test
// calls that colour red and half transparent.
Image flat(int width, int height, uint32_t bgra) {
  Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4), true};
  for (size_t i = 0; i < image.bgra.size(); i += 4) std::memcpy(&image.bgra[i], &bgra, 4);
  return image;
}

// The colour picture is always encoded at quality 95. The alpha picture is encoded only when
// `alpha` is set, so a frame built with false keeps an empty alpha stream.
format::FramePictures frame(const Image& image, bool alpha) {
  format::FramePictures f;
  EXPECT_TRUE(encode_jpeg(image, 95, f.colour).ok);
  if (alpha) {
    EXPECT_TRUE(encode_alpha_jpeg(image, 95, f.alpha).ok);
  }
  return f;
}

// Decodes one stored stream with the engine's JPEG decoder after unscrambling it.
data::DecodedImage decode_stream(format::Bytes file, size_t offset, size_t size) {
  // The stored bytes are copied out because the scramble works in place. The offset and size come
  // from tables that read_frame_file has already accepted.
  std::vector<uint8_t> stream(file.begin() + offset, file.begin() + offset + size);
  format::scramble_frame_stream(stream.data(), stream.size());
  RunState run;
  ErrorReporter errors(run);
  data::DecodeEnv env{errors, nullptr};
  data::DecodedImage out;
  // decode_jpeg reports success with 0, which can only happen if unscrambling turned the stored
  // bytes back into a plain JPEG stream.
  EXPECT_EQ(data::decode_jpeg(env, "frame", stream, out), 0);
  return out;
}

TEST(FrameFile, TablesLeadToEachFramesPictures) {
  const Image a = flat(16, 8, 0x80FF0000u);   // red, half transparent
  const Image b = flat(24, 16, 0xFF0000FFu);  // blue, opaque
  // Two frames of different sizes, both with alpha, plus three header values (one of them
  // negative) that must be stored exactly as given.
  const std::vector<uint8_t> file = format::write_frame_file({frame(a, true), frame(b, true)}, {7, -1, 300});

  format::FrameFile parsed;
  ASSERT_EQ(format::read_frame_file(file, parsed), format::FrameFileStatus::Ok);
  ASSERT_EQ(parsed.frames.size(), 2u);
  EXPECT_EQ(parsed.alpha_flag, 1u);
  EXPECT_EQ(parsed.values, (std::array<int32_t, 3>{7, -1, 300}));

  const auto& f1 = parsed.frames[1];
  data::DecodedImage colour = decode_stream(file, f1.offset, f1.colour_size);
  EXPECT_EQ(colour.width(), 24);
  // This reads row 3, column 5. In BGRA order blue is the low byte and red is bits 16 to 23, and
  // the bounds leave room for JPEG loss.
  const uint32_t px = colour.pixels.pixels32(3)[5];
  EXPECT_GT(int(px & 0xFF), 240);         // blue
  EXPECT_LT(int((px >> 16) & 0xFF), 16);  // no red

  const auto& f0 = parsed.frames[0];
  // A frame's alpha stream follows its colour stream directly, so it starts at offset +
  // colour_size.
  data::DecodedImage alpha = decode_stream(file, f0.offset + f0.colour_size, f0.alpha_size);
  // Frame 0's alpha of 0x80 comes back as a grey level in the decoded alpha picture. It is read
  // from the low byte, with a tolerance of 2 for the lossy encoding.
  EXPECT_NEAR(int(alpha.pixels.pixels32(2)[2] & 0xFF), 0x80, 2);
}

TEST(FrameFile, AlphaFlagNeedsEveryFrameToHaveAlpha) {
  const Image a = flat(8, 8, 0xFF00FF00u);
  format::FrameFile parsed;
  // The second frame has no alpha picture, so the file-wide flag drops to 0 and that frame's alpha
  // size is stored as 0. An empty value list is accepted too.
  const std::vector<uint8_t> mixed = format::write_frame_file({frame(a, true), frame(a, false)}, {});
  ASSERT_EQ(format::read_frame_file(mixed, parsed), format::FrameFileStatus::Ok);
  EXPECT_EQ(parsed.alpha_flag, 0u);
  EXPECT_EQ(parsed.frames[1].alpha_size, 0u);
}

TEST(FrameFile, DamagedTablesAreCaught) {
  const Image a = flat(8, 8, 0xFF00FF00u);
  // Each damage below patches byte 8 (the frame count) or the words at 32 and 36. The cases treat
  // those two words as the stored offsets of frames 0 and 1.
  const std::vector<uint8_t> good = format::write_frame_file({frame(a, false), frame(a, false)}, {});
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    format::FrameFileStatus status;
  };
  const Case cases[] = {
      {"cut in the header", [](auto& b) { b.resize(20); }, format::FrameFileStatus::Truncated},
      {"count past the tables", [](auto& b) { format::store_u32(&b[8], 0x40000000u); },
       format::FrameFileStatus::Truncated},
      {"offset past the end", [](auto& b) { format::store_u32(&b[32], 0xFFFFFFF0u); },
       format::FrameFileStatus::BadFrame},
      {"picture cut short", [](auto& b) { b.resize(b.size() - 1); }, format::FrameFileStatus::BadFrame},
      {"picture over the header", [](auto& b) { format::store_u32(&b[32], 0); }, format::FrameFileStatus::Overlap},
      {"picture over the size tables", [](auto& b) { format::store_u32(&b[36], 40); },
       format::FrameFileStatus::Overlap},
      {"two frames share their bytes", [](auto& b) { format::store_u32(&b[36], format::load_u32(&b[32]) + 4); },
       format::FrameFileStatus::Overlap},
  };
  // Every case damages its own copy of the good file, so one damage never leaks into the next. The
  // trace names the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    format::FrameFile parsed;
    EXPECT_EQ(format::read_frame_file(bytes, parsed), c.status);
  }
}

}  // namespace
}  // namespace koromi::kcgtool
