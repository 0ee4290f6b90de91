// Frame files attached to layers by script: the requested frame (clamped to the file's
// frames) fills the layer at the picture's size with its alpha picture, queries read the
// header, release forgets the file, and hostile files stop with a numbered error.
#include <gtest/gtest.h>

#include "format/bytes.h"
#include "format/kcg_frames.h"
#include "movie_rig.h"

namespace koromi::movie::testing {
namespace {

// Encodes one frame's colour picture as a JPEG at quality 95, and its alpha picture only when
// asked. A failed encode is recorded as a test failure, but the pictures are still returned.
format::FramePictures frame(const kcgtool::Image& image, bool alpha) {
  format::FramePictures f;
  EXPECT_TRUE(kcgtool::encode_jpeg(image, 95, f.colour).ok);
  if (alpha) {
    EXPECT_TRUE(kcgtool::encode_alpha_jpeg(image, 95, f.alpha).ok);
  }
  return f;
}

// Three frames of different sizes and colours; with alpha, each has its own opacity.
const kcgtool::Image kPictures[] = {flat(8, 8, 0x40FF0000u), flat(24, 16, 0x8000FF00u), flat(40, 8, 0xC00000FFu)};

// Writes the three pictures in order, with 11, -22 and 33 as the file's three header values that
// the header1, header2 and header3 queries read back.
std::vector<uint8_t> clip(bool alpha) {
  std::vector<format::FramePictures> frames;
  for (const auto& p : kPictures) frames.push_back(frame(p, alpha));
  return format::write_frame_file(frames, {11, -22, 33});
}

// Globals are count 0, h1 1, h2 2, h3 3 and after 4. The layer starts as a 4 x 4 canvas, and
// `frame` is appended to the frames command, such as ", frame = 1".
std::string show_script(const std::string& frame) {
  return "global int count = 0\nglobal int h1 = 0\nglobal int h2 = 0\nglobal int h3 = 0\nglobal int after = 0\n"
         "label SYSTEM_START\n"
         "layer.set \"f\", image = \"\", width = 4, height = 4, priority = 1\n"
         "frames \"f\", file = \"clip.kfr\"" +
         frame +
         "\n"
         "frames.query \"f\", into = count, count = 1\n"
         "frames.query \"f\", into = h1, header1 = 1\n"
         "frames.query \"f\", into = h2, header2 = 1\n"
         "frames.query \"f\", into = h3, header3 = 1\n"
         "after = 1\n"
         "label spin\nwait 1\njump spin\n";
}

TEST(FrameFileScript, ShowsTheRequestedFrameAtItsSizeWithItsAlpha) {
  struct Case {
    const char* what;
    std::string frame_argument;
    bool alpha;
    int shown;  // -1: the layer keeps its own canvas
  };
  // With three frames, -5 clamps to frame 0 and 99 clamps to frame 2, the last.
  const Case cases[] = {
      {"frame 1 with alpha", ", frame = 1", true, 1},
      {"below 0 shows the first", ", frame = -5", true, 0},
      {"past the end shows the last", ", frame = 99", true, 2},
      {"without alpha pictures every frame is opaque", ", frame = 2", false, 2},
      {"attached, no frame asked", "", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptGame game(show_script(c.frame_argument));
    game.game.write("clip.kfr", clip(c.alpha));
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(game.step());
    EXPECT_EQ(game.last_error(), 0);
    EXPECT_EQ(game.global(4), 1);
    EXPECT_EQ(game.global(0), 3);
    EXPECT_EQ(game.global(1), 11);
    EXPECT_EQ(game.global(2), -22);
    EXPECT_EQ(game.global(3), 33);
    graphics::LayerRecord* layer = game.layer("f");
    ASSERT_NE(layer, nullptr);
    if (c.shown < 0) {
      EXPECT_EQ(layer->width, 4);
      continue;
    }
    const kcgtool::Image& want = kPictures[c.shown];
    EXPECT_EQ(layer->width, want.width);
    EXPECT_EQ(layer->height, want.height);
    ASSERT_EQ(layer->base_pixels.width(), want.width);
    EXPECT_EQ(layer->use_alpha_channel, c.alpha);
    // Every pixel of a flat picture has the same colour, so its first four bytes give the expected
    // value. Without alpha pictures the alpha byte is forced opaque, so 0xC00000FF becomes
    // 0xFF0000FF.
    uint32_t expected;
    std::memcpy(&expected, want.bgra.data(), 4);
    if (!c.alpha) expected |= 0xFF000000u;
    // The bottom-right pixel shows that the frame fills the layer's whole new size; a tolerance of
    // 6 per channel allows for JPEG loss.
    const uint32_t got = layer->base_pixels.pixels32(want.height - 1)[want.width - 1];
    EXPECT_TRUE(near_colour(got, expected, 6)) << std::hex << got << " for " << expected;
    // The screen shows the frame too (blended by its alpha when it has one).
    const uint32_t on_screen = game.screen().pixels32(2)[2];
    // Pixel (2,2) lies inside even the smallest frame, which is 8 x 8.
    EXPECT_NE(on_screen & 0xFFFFFF, 0u);
  }
}

// Globals are count 0 (starting at 5), name 1 and the text words 2 (starting as "x"). The release
// without a layer name also ends without an error.
TEST(FrameFileScript, ReleaseForgetsTheFileAndTheLayerKeepsItsPicture) {
  ScriptGame game(
      "global int count = 5\nglobal int name = 0\nglobal text words = \"x\"\n"
      "label SYSTEM_START\n"
      "layer.set \"f\", image = \"\", width = 4, height = 4, priority = 1\n"
      "frames \"f\", file = \"clip.kfr\", frame = 1\n"
      "frames.release \"f\"\n"
      "frames.release\n"
      "frames.query \"f\", into = count, count = 1\n"
      "frames.query \"f\", into = words, count = 1\n"
      "frames \"f\", frame = 0\n"
      "name = 1\n"
      "label spin\nwait 1\njump spin\n");
  game.game.write("clip.kfr", clip(true));
  ASSERT_TRUE(game.start());
  ASSERT_TRUE(game.step());
  EXPECT_EQ(game.last_error(), 0);
  EXPECT_EQ(game.global(0), 0) << "a layer without a frame file clears the variable";
  EXPECT_EQ(game.global(1), 1);
  // The text variable is cleared to empty in the same way.
  EXPECT_EQ(game.text(2), "");
  graphics::LayerRecord* layer = game.layer("f");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->frame_file, nullptr);
  EXPECT_EQ(layer->width, 24) << "frame 1 stays; without a file a frame number shows nothing";
}

TEST(FrameFileScript, HostileFilesAndMissingLayersStopWithTheirErrors) {
  const std::vector<uint8_t> good = clip(true);
  // Returns a copy of the good file with `change` applied to its bytes.
  auto damaged = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  // An alpha picture of another size than its colour picture.
  std::vector<format::FramePictures> mismatched{frame(kPictures[0], false)};
  ASSERT_TRUE(kcgtool::encode_alpha_jpeg(kPictures[1], 90, mismatched[0].alpha).ok);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string layer;
    int error;
  };
  // The first cases overwrite the 32-bit values at bytes 32 and 36 or cut the file after 40 bytes.
  // Every damaged file gives 104010, a missing file gives 104060 and a missing layer gives 101250.
  const Case cases[] = {
      {"offset past the file", damaged([](auto& b) { format::store_u32(&b[32], 0xFFFFFF00u); }), "f", 104010},
      {"offsets overlapping", damaged([](auto& b) { format::store_u32(&b[36], format::load_u32(&b[32])); }), "f",
       104010},
      {"picture over the tables", damaged([](auto& b) { format::store_u32(&b[32], 8); }), "f", 104010},
      {"cut in the tables", std::vector<uint8_t>(good.begin(), good.begin() + 40), "f", 104010},
      {"alpha picture of another size", format::write_frame_file(mismatched, {}), "f", 104010},
      {"no frames to show", format::write_frame_file({}, {}), "f", 104010},
      {"missing file", {}, "f", 104060},
      {"missing layer", good, "nolayer", 101250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptGame game(
        "global int after = 0\nlabel SYSTEM_START\n"
        "layer.set \"f\", image = \"\", width = 4, height = 4, priority = 1\n"
        "frames \"" +
        c.layer +
        "\", file = \"clip.kfr\", frame = 0\n"
        "after = 1\nlabel spin\nwait 1\njump spin\n");
    // Only the missing-file case skips the write, so any other case whose bytes are empty would
    // still be written as an empty file.
    if (!c.file.empty() || std::string(c.what) != "missing file") game.game.write("clip.kfr", c.file);
    ASSERT_TRUE(game.start());
    game.step();
    EXPECT_EQ(game.last_error(), c.error);
    EXPECT_EQ(game.global(0), 0) << "the error stops the script";
  }
}

}  // namespace
}  // namespace koromi::movie::testing
