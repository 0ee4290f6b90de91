// The image effects through the layer image command: sizes, destinations, the use alpha
// channel flag, repeatable shuffles and bad requests.
#include <gtest/gtest.h>

#include "layer_rig.h"

namespace koromi::graphics {
namespace {

using testing::LayerRig;
using testing::Picture;

// A 4 x 3 picture whose pixels are all different: 0xFF0000xy with x the column and y the row.
Picture grid() {
  // Every pixel is unique, for example (3, 2) is 0xFF000032. Tests can therefore tell which source
  // pixel landed where.
  Picture p = Picture::filled(4, 3, 0);
  for (int y = 0; y < 3; ++y) {
    // Column and row each fit in one hex digit (x < 4, y < 3), so they never collide.
    for (int x = 0; x < 4; ++x) p.at(x, y) = 0xFF000000u | uint32_t(x << 4 | y);
  }
  return p;
}

// Returns the layer's base pixels row by row, or an empty vector for a missing layer, so a
// comparison fails instead of crashing.
std::vector<uint32_t> pixels(LayerRig& rig, const std::string& name) {
  std::vector<uint32_t> out;
  const LayerRecord* r = rig.layer(name);
  if (!r) return out;
  for (int y = 0; y < r->base_pixels.height(); ++y) {
    for (int x = 0; x < r->base_pixels.width(); ++x) out.push_back(r->base_pixels.pixels32(y)[x]);
  }
  return out;
}

// One checked result: the layer that should hold it, its expected size, and one chosen pixel with
// its value.
struct Outcome {
  std::string layer;
  int width, height;
  int x, y;
  uint32_t pixel;
};

// Each case loads the grid into layer "a", runs one effect line and checks the named layer. For
// the first case, the 8 x 6 nearest scale maps (7, 5) to source column 7*(4<<16)/8>>16 = 3 and row
// 5*(3<<16)/6>>16 = 2, which is 0xFF000032.
TEST(LayerEffects, EachEffectGivesItsResultSizeAndChosenPixel) {
  struct Case {
    std::string line;
    Outcome out;
  } cases[] = {
      {"scale = 1, dest = \"b\", dest_width = 8, dest_height = 6", {"b", 8, 6, 7, 5, 0xFF000032u}},
      {"scale = 1, dest_width = 2, dest_height = 1, left = 2, right = 3", {"a", 2, 1, 1, 0, 0xFF000030u}},
      {"scale = 1, dest = \"b\", dest_width = 1, dest_height = 1, left = -4, top = -3", {"b", 1, 1, 0, 0, 0u}},
      {"scale_bilinear = 1, dest = \"b\", dest_width = 4, dest_height = 3", {"b", 4, 3, 3, 2, 0xFF000032u}},
      {"scale_bicubic = 1, dest = \"b\", dest_width = 4, dest_height = 3", {"b", 4, 3, 2, 1, 0xFF000021u}},
      {"scale_smooth = 1, dest = \"b\", fine_dest_width = 400, fine_dest_height = 300", {"b", 4, 3, 0, 0, 0xFF000000u}},
      {"scale_lanczos = 1, dest = \"b\", dest_width = 2, dest_height = 2", {"b", 2, 2, 0, 0, 0xFF00000Cu}},
      {"scale = 1, dest = \"b\", dest_width = 8192, dest_height = 1", {"b", 8192, 1, 8191, 0, 0xFF000030u}},
      {"rotate = 1, value = 180", {"a", 4, 3, 0, 0, 0xFF000032u}},
      {"rotate = 2, value = -540", {"a", 4, 3, 3, 2, 0xFF000000u}},
      {"rotate_smooth = 1, value = 9223372036854775807", {"a", 4, 3, 2, 1, 0xFF000021u}},  // 7 degrees
      // The grid runs through column 2 and row 1: the top-left block is (0, 0) and (1, 0).
      {"mosaic = 1, value = 256", {"a", 4, 3, 0, 0, 0xFF000008u}},
      {"soft_blur = 1, value = 256, left = 1", {"a", 3, 3, 0, 0, 0xFF000021u}},
      {"blur_h = 1, value = 1, top = 1, bottom = 1", {"a", 4, 1, 0, 0, 0xFF000009u}},
      {"blur_v = 1, value = 0, left = 3, right = 3", {"a", 1, 3, 0, 0, 0xFF000030u}},
      {"blur = 1, value = 256", {"a", 4, 3, 3, 2, 0xFF000019u}},  // the mean of all twelve
      {"soft_shadow = 1, value = 1", {"a", 4, 3, 0, 0, 0xFF000000u}},
      {"box_shadow = 1, value = 1, left = 99, top = 99", {"a", 1, 1, 0, 0, 0xFF000032u}},
      {"shuffle = 1, value = 0", {"a", 4, 3, 1, 2, 0xFF000012u}},
      {"wave_h = 1, value = 1, value2 = 90", {"a", 4, 3, 0, 0, 0xFF000000u}},
      {"wave_v = 1, value = 100", {"a", 4, 3, 1, 2, 0xFF000010u}},
      {"wave = 1, value = -9223372036854775807", {"a", 4, 3, 1, 1, 0xFF000032u}},
      {"twirl = 1, value = 0", {"a", 4, 3, 1, 2, 0xFF000012u}},
  };
  // A fresh rig per case, so that no effect leaks into the next.
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", grid());
    // Without dest the effect writes back into "a"; cases naming dest "b" create that layer.
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " + c.line));
    // An empty codes list means nothing was reported; on failure the first message text is
    // printed.
    EXPECT_TRUE(rig.codes.empty()) << c.line << ": " << (rig.texts.empty() ? "" : rig.texts.front());
    const LayerRecord* r = rig.layer(c.out.layer);
    ASSERT_NE(r, nullptr) << c.line;
    EXPECT_EQ(r->width, c.out.width) << c.line;
    EXPECT_EQ(r->height, c.out.height) << c.line;
    EXPECT_EQ(rig.pixel(c.out.layer, c.out.x, c.out.y), c.out.pixel) << c.line;
  }
}

// For each effect, writing into "a" as an explicit destination must give the same pixels as
// writing into "a" by default. The effect therefore has to read the source before it overwrites
// it.
TEST(LayerEffects, ASourceThatIsAlsoTheDestinationReadsItsOldPixels) {
  const std::string lines[] = {
      "rotate_smooth = 1, value = 33, dest = \"a\"", "rotate = 1, value = 180, dest = \"a\"",
      "blur = 1, value = 2, dest = \"a\"",           "scale_smooth = 1, dest = \"a\", dest_width = 4, dest_height = 3",
      "twirl = 1, value = 900, dest = \"a\"",
  };
  for (const std::string& line : lines) {
    LayerRig alone, same;
    alone.image("p", grid());
    same.image("p", grid());
    // Builds the same line without the ', dest = "a"' part, by joining the text before it with the
    // text after it.
    ASSERT_TRUE(alone.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " +
                          line.substr(0, line.find(", dest = \"a\"")) +
                          line.substr(line.find(", dest = \"a\"") + std::string(", dest = \"a\"").size())));
    ASSERT_TRUE(same.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " + line));
    EXPECT_TRUE(same.codes.empty()) << line;
    EXPECT_EQ(pixels(same, "a"), pixels(alone, "a")) << line;
  }
}

// Rotates the grid three ways. By 45 degrees onto a same-size white layer, by 45 onto a smaller
// layer, and by 180 into a new layer.
TEST(LayerEffects, RotationDrawsIntoADestinationOfTheSourcesSize) {
  LayerRig rig;
  rig.image("p", grid());
  rig.image("white", Picture::filled(4, 3, 0xFFFFFFFFu));
  rig.image("small", Picture::filled(2, 2, 0xFFFFFFFFu));
  ASSERT_TRUE(
      rig.run("layer.set \"a\", image = \"p\", priority = 1\n"
              "layer.set \"b\", image = \"white\", priority = 1\n"
              "layer.set \"c\", image = \"small\", priority = 1\n"
              "layer.image \"a\", rotate = 2, value = 45, dest = \"b\"\n"
              "layer.image \"a\", rotate = 2, value = 45, dest = \"c\"\n"
              "layer.image \"a\", rotate = 1, value = 180, dest = \"d\""));
  EXPECT_TRUE(rig.codes.empty());
  // The drawn-over form keeps the destination's pixels outside the turned picture.
  EXPECT_EQ(rig.pixel("b", 0, 0), 0xFFFFFFFFu);
  // A turn about the centre keeps the centre pixel (2, 1), whose grid value is 0xFF000021.
  EXPECT_EQ(rig.pixel("b", 2, 1), 0xFF000021u);
  EXPECT_TRUE(rig.layer("b")->use_alpha_channel);
  // Another size: a new buffer of the source's size, cleared outside.
  EXPECT_EQ(rig.layer("c")->width, 4);
  EXPECT_EQ(rig.pixel("c", 0, 0), 0u);
  // A multiple of 180 takes the source's flag (a 24-bit picture: no alpha channel).
  EXPECT_FALSE(rig.layer("d")->use_alpha_channel);
  EXPECT_EQ(rig.pixel("d", 3, 2), 0xFF000000u);
}

// Two runs with the same seed must shuffle alike, and the result must differ from the unshuffled
// grid.
TEST(LayerEffects, ASeededShuffleRepeats) {
  std::vector<uint32_t> runs[2];
  for (auto& run : runs) {
    LayerRig rig;
    // The seed is set before the script runs, so both runs draw the same random sequence.
    rig.graphics.layer_commands().random.seed(2024);
    rig.image("p", grid());
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", shuffle = 1, value = 6"));
    EXPECT_TRUE(rig.codes.empty());
    run = pixels(rig, "a");
  }
  EXPECT_EQ(runs[0], runs[1]);
  LayerRig plain;
  plain.image("p", grid());
  ASSERT_TRUE(plain.run("layer.set \"a\", image = \"p\", priority = 1"));
  EXPECT_NE(runs[0], pixels(plain, "a"));
}

// Each bad request must report its listed code and leave "a" untouched. The width stays 4 and (1,
// 1) keeps its grid value 0xFF000011.
TEST(LayerEffects, BadRequestsStopWithTheirCodes) {
  struct Case {
    std::string line;
    int code;
  } cases[] = {
      {"scale = 1, dest = \"b\", dest_width = 8193, dest_height = 1", 101000},
      {"scale_lanczos = 1, dest = \"b\", dest_width = 1, dest_height = 0", 101000},
      {"blur = 1, value = 257", 101000},
      {"soft_blur = 1, value = -1", 101000},
      {"shuffle = 1, value = 300", 101000},
      {"mosaic = 1, value = 2, left = 1", 101281},
      {"shuffle = 1, value = 2, bottom = 1", 101284},
      {"rotate = 1, value = 30, top = 1", 101282},
      {"rotate_smooth = 1, value = 30, right = 1", 101283},
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.image("p", grid());
    ASSERT_TRUE(rig.run("layer.set \"a\", image = \"p\", priority = 1\nlayer.image \"a\", " + c.line));
    // first_code is the first code reported during the run.
    EXPECT_EQ(rig.first_code(), c.code) << c.line;
    EXPECT_EQ(rig.layer("a")->width, 4) << c.line;
    EXPECT_EQ(rig.pixel("a", 1, 1), 0xFF000011u) << c.line;
  }
}

}  // namespace
}  // namespace koromi::graphics
