// Theora movies played into a layer by script: the pictures on screen follow the movie
// clock (30 frames per second of wall time, frames dropped when the engine is slower),
// the end comes at the movie's length whatever the engine's frame rate, and damaged or
// hostile files are refused with an error instead of playing.
#include <gtest/gtest.h>

#include <algorithm>

#include <ogg/ogg.h>

#include "movie/theora_decoder.h"
#include "movie_rig.h"
#include "theora_writer.h"

namespace koromi::movie::testing {
namespace {

// Twelve well separated colours, one per frame.
constexpr uint32_t kColours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF,
                                 0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFF804000, 0xFF004080, 0xFF408000};
constexpr int kFrames = 12;
constexpr int kTolerance = 24;  // 4:2:0 and the codec's quantiser on flat colours

std::vector<uint8_t> colour_movie(int keyframe_every = 4) {
  std::vector<kcgtool::Image> frames;
  for (uint32_t c : kColours) frames.push_back(flat(32, 16, c));
  kcgtool::TheoraOptions options;
  options.quality = 63;
  options.keyframe_every = keyframe_every;
  std::vector<uint8_t> out;
  EXPECT_TRUE(kcgtool::encode_theora(frames, options, out).ok);
  return out;
}

// The frame whose colour the pixel is nearest to; -1 when it is near none.
int frame_of(uint32_t pixel) {
  for (int i = 0; i < kFrames; ++i)
    if (near_colour(pixel | 0xFF000000u, kColours[i], kTolerance)) return i;
  return -1;
}

TEST(TheoraDecoder, ReachesAnyFrameForwardsBackwardsAndAcrossKeyframes) {
  const std::vector<uint8_t> file = colour_movie();
  TheoraDecoder d;
  ASSERT_EQ(d.open(file), TheoraOpen::Ok);
  EXPECT_EQ(d.total_frames(), kFrames);
  EXPECT_EQ(d.width(), 32);
  EXPECT_EQ(d.height(), 16);
  PixelBuffer frame;
  for (int n : {0, 1, 2, 7, 3, 11, 0, 5, 5}) {
    SCOPED_TRACE(n);
    const bool produced = d.decode_frame(n, frame);
    if (!produced) continue;  // the same frame twice is not decoded again
    EXPECT_EQ(frame_of(frame.pixels32(8)[16]), n);
  }
  EXPECT_FALSE(d.decode_frame(kFrames, frame)) << "past the end";
  EXPECT_FALSE(d.decode_frame(-1, frame));
}

TEST(TheoraDecoder, DecodesIntoALayerOfAnySizeAsFarAsBothReach) {
  // The picture converted straight into a layer's pixels: a smaller layer takes its
  // top-left part (nothing written past it), a larger one keeps what lies outside.
  const std::vector<uint8_t> file = colour_movie();
  TheoraDecoder reference;
  ASSERT_EQ(reference.open(file), TheoraOpen::Ok);
  PixelBuffer picture;
  ASSERT_TRUE(reference.decode_frame(5, picture));
  const struct { int width, height; } sizes[] = {{32, 16}, {7, 3}, {20, 16}, {32, 5}, {45, 23}, {1, 1}};
  constexpr uint32_t kMarker = 0x12345678;
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    TheoraDecoder d;
    ASSERT_EQ(d.open(file), TheoraOpen::Ok);
    PixelBuffer layer;
    ASSERT_TRUE(layer.allocate(size.width, size.height));
    for (int y = 0; y < size.height; ++y) std::fill_n(layer.pixels32(y), size.width, kMarker);
    ASSERT_TRUE(d.decode_into(5, layer));
    EXPECT_EQ(layer.width(), size.width) << "the layer keeps its size";
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        const uint32_t want = x < 32 && y < 16 ? picture.pixels32(y)[x] : kMarker;
        ASSERT_EQ(layer.pixels32(y)[x], want) << x << "," << y;
      }
    EXPECT_FALSE(d.decode_into(5, layer)) << "the frame already shown";
  }
}

TEST(TheoraDecoder, ConvertsEverySamplingAndPictureOffset) {
  // Planes of 61 x 5 samples with neighbours different, wrapping through every byte value
  // (so luma below 16 and above 235 and chroma at both ends, where the channels clamp);
  // the chroma planes are read as the sampling says. Each output pixel must use the chroma
  // sample that covers its own position. Narrow pictures go through the pixel-pair loop,
  // wide ones through the vector runs and then the pair loop for what is left.
  constexpr int kW = 61;
  uint8_t luma[5][kW], cb[5][kW], cr[5][kW];
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < kW; ++x) {
      luma[y][x] = uint8_t(20 + 23 * x + 7 * y);
      cb[y][x] = uint8_t(40 + 19 * x + 31 * y);
      cr[y][x] = uint8_t(200 - 17 * x - 13 * y);
    }
  struct Case {
    int xdec, ydec, x0, y0, width, height;
  };
  const Case cases[] = {{1, 1, 0, 0, 8, 4},  {1, 1, 1, 1, 7, 3},  {1, 1, 1, 0, 6, 4},  {1, 0, 3, 2, 5, 3},
                        {0, 0, 2, 1, 7, 4},  {1, 1, 0, 0, 61, 5}, {1, 1, 1, 1, 59, 4}, {1, 0, 2, 0, 48, 5},
                        {1, 1, 3, 0, 33, 5}, {0, 0, 0, 0, 61, 5}, {0, 0, 5, 2, 50, 3}, {0, 1, 1, 0, 16, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xdec << c.ydec << " at " << c.x0 << "," << c.y0 << " " << c.width);
    const PlaneView planes[3] = {{&luma[0][0], kW}, {&cb[0][0], kW}, {&cr[0][0], kW}};
    PixelBuffer out;
    ASSERT_TRUE(out.allocate(c.width, c.height));
    ycbcr_to_pixels(planes, c.xdec, c.ydec, c.x0, c.y0, out);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int ly = c.y0 + y, lx = c.x0 + x;
        const int k = 298 * (luma[ly][lx] - 16) + 128;
        const int d = cb[ly >> c.ydec][lx >> c.xdec] - 128, e = cr[ly >> c.ydec][lx >> c.xdec] - 128;
        auto ch = [](int v) { return uint32_t(std::clamp(v >> 8, 0, 255)); };
        const uint32_t want = 0xFF000000u | ch(k + 409 * e) << 16 | ch(k - 100 * d - 208 * e) << 8 | ch(k + 516 * d);
        ASSERT_EQ(out.pixels32(y)[x], want) << x << "," << y;
      }
  }
}

TEST(TheoraDecoder, RefusesWhatIsNotAPlayableMovie) {
  const std::vector<uint8_t> good = colour_movie();
  // A header claiming a 65535 x 65535 picture: the identification header's frame size
  // (in macroblocks, 16 bits each) and picture size (24 bits each), big-endian, follow
  // "\x80theora" and three version bytes.
  std::vector<uint8_t> huge = good;
  const uint8_t id[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
  const size_t at = size_t(std::search(huge.begin(), huge.end(), std::begin(id), std::end(id)) - huge.begin());
  ASSERT_LT(at, huge.size());
  const uint8_t sizes[] = {0x10, 0x00, 0x10, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF};
  std::copy(std::begin(sizes), std::end(sizes), huge.begin() + ptrdiff_t(at) + 10);
  // The page checksum must still match, or the page is skipped as damaged.
  auto fix_crc = [](std::vector<uint8_t>& file) {
    ogg_page page{file.data(), 27 + file[26], nullptr, 0};
    page.body = page.header + page.header_len;
    long body = 0;
    for (int i = 0; i < file[26]; ++i) body += file[27 + i];
    page.body_len = body;
    ogg_page_checksum_set(&page);
  };
  fix_crc(huge);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TheoraOpen status;
  };
  const Case cases[] = {
      {"empty", {}, TheoraOpen::NotTheora},
      {"not Ogg", std::vector<uint8_t>(4096, 0x41), TheoraOpen::NotTheora},
      {"headers cut off", std::vector<uint8_t>(good.begin(), good.begin() + 60), TheoraOpen::NotTheora},
      {"65535 x 65535 picture", huge, TheoraOpen::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TheoraDecoder d;
    EXPECT_EQ(d.open(c.bytes), c.status);
    PixelBuffer frame;
    EXPECT_FALSE(d.decode_frame(0, frame));
  }
}

TEST(TheoraDecoder, DamagedPacketsGiveAPictureNotACrash) {
  std::vector<uint8_t> file = colour_movie(64);
  // Scribble over the second half of the file; pages whose checksum fails are dropped,
  // and whatever survives decodes to some picture.
  for (size_t i = file.size() / 2; i < file.size(); i += 7) file[i] ^= 0x5A;
  TheoraDecoder d;
  if (d.open(file) != TheoraOpen::Ok) return;
  PixelBuffer frame;
  for (int64_t n = 0; n < d.total_frames(); ++n) d.decode_frame(n, frame);
}

std::string movie_script(int fps) {
  return "global int is_playing = 0\n"
         "global int started = 0\n"
         "label SYSTEM_START\n"
         "framerate fps = " +
         std::to_string(fps) +
         "\n"
         "layer.set \"mv\", image = \"\", width = 32, height = 16, priority = 1\n"
         "theora \"mv\", file = \"movie.ogv\"\n"
         "started = 1\n"
         "label spin\n"
         "theora.query playing, into = is_playing\n"
         "wait 1\n"
         "jump spin\n";
}

TEST(TheoraScript, PicturesFollowTheMovieClockAndTheEndComesOnTime) {
  // At 60 frames per second every movie frame is shown; at 12 frames per second the
  // engine is slower than the movie and frames are dropped, but the end is the same.
  for (int fps : {60, 12}) {
    SCOPED_TRACE(fps);
    ScriptGame game(movie_script(fps));
    game.game.write("movie.ogv", colour_movie());
    ASSERT_TRUE(game.start());
    const uint32_t start = game.now();  // the movie starts in the first frame's scripts
    ASSERT_TRUE(game.step());
    ASSERT_EQ(game.global(1), 1) << "the script ran past the movie command";
    EXPECT_EQ(game.global(0), 1);
    EXPECT_EQ(frame_of(game.screen().pixels32(8)[16]), 0);
    std::vector<int> shown;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      const uint32_t now = game.now();  // what the movie clock reads in this step
      ASSERT_TRUE(game.step());
      const int64_t expected = int64_t(now - start) * 30 / 1000;
      if (expected >= kFrames) {
        EXPECT_EQ(game.global(0), 0) << "still playing at " << now - start << " ms";
        EXPECT_GE(now - start, 400u);
        ended = true;
        break;
      }
      ASSERT_EQ(game.global(0), 1) << "ended early at " << now - start << " ms";
      const int seen = frame_of(game.screen().pixels32(8)[16]);
      EXPECT_EQ(seen, expected) << "at " << now - start << " ms";
      if (shown.empty() || shown.back() != seen) shown.push_back(seen);
    }
    EXPECT_TRUE(ended);
    if (fps == 60) {
      EXPECT_EQ(shown.size(), size_t(kFrames)) << "every frame shown once";
    } else {
      EXPECT_LT(shown.size(), size_t(kFrames)) << "a slow engine drops frames";
    }
    // The last picture stays in the layer after the end.
    EXPECT_EQ(frame_of(game.screen().pixels32(8)[16]), shown.back());
    EXPECT_TRUE(game.boxes().empty());
  }
}

TEST(TheoraScript, CommandsReportTheirErrorsAndSkipMissingMovies) {
  struct Case {
    const char* what;
    std::string command;
    std::vector<uint8_t> file;
    int error;     // 0: none
    bool runs_on;  // the script goes on to the next line
  };
  const Case cases[] = {
      {"missing movie file: nothing happens", "theora \"mv\", file = \"none.ogv\"", {}, 0, true},
      {"missing layer", "theora \"nolayer\", file = \"movie.ogv\"", colour_movie(), 101250, false},
      {"not a movie", "theora \"mv\", file = \"movie.ogv\"", std::vector<uint8_t>(300, 7), 104010, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptGame game(
        "global int after = 0\nglobal int is_playing = 5\nlabel SYSTEM_START\n"
        "layer.set \"mv\", image = \"\", width = 32, height = 16, priority = 1\n" +
        c.command + "\ntheora.query playing, into = is_playing\nafter = 1\nlabel spin\nwait 1\njump spin\n");
    if (!c.file.empty()) game.game.write("movie.ogv", c.file);
    ASSERT_TRUE(game.start());
    game.step();
    game.step();
    EXPECT_EQ(game.last_error(), c.error);
    EXPECT_EQ(game.global(0), c.runs_on ? 1 : 0);
    if (c.runs_on) {
      EXPECT_EQ(game.global(1), 0) << "no movie plays";
    }
  }
}

TEST(TheoraScript, StopEndsTheMovieAndQueriesReadTheStoredValues) {
  ScriptGame game(
      "global int is_playing = 9\nglobal int stored_height = 0\nglobal int stored_volume = 0\nglobal int file_kind = "
      "0\n"
      "global int audio_sample = 7\n"
      "label SYSTEM_START\n"
      "layer.set \"mv\", image = \"\", width = 32, height = 16, priority = 1\n"
      "theora \"mv\", file = \"movie.ogv\", height = 100\n"
      "theora \"mv\", height += 20\n"
      "wait 3\n"
      "theora.stop\n"
      "theora.query playing, into = is_playing\n"
      "theora.query height, into = stored_height\n"
      "theora.query volume, into = stored_volume\n"
      "theora.query sample, into = audio_sample\n"
      "theora.query kind = \"movie.ogv\", into = file_kind\n"
      "label spin\nwait 1\njump spin\n");
  game.game.write("movie.ogv", colour_movie());
  ASSERT_TRUE(game.start());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(game.step());
  EXPECT_EQ(game.last_error(), 0);
  EXPECT_EQ(game.global(0), 0);
  EXPECT_EQ(game.global(1), 120);
  EXPECT_EQ(game.global(2), 256);
  EXPECT_EQ(game.global(3), 255) << "an Ogg file is no MPEG stream";
  EXPECT_EQ(game.global(4), 0) << "no sound stream, no sample position";
}

}  // namespace
}  // namespace koromi::movie::testing
