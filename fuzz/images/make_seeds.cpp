// Writes a starting corpus for each image fuzz target: small valid pictures of every
// flavour the decoders handle (palette depths, alpha, interlacing, each .kcg encoding).
//   make_image_seeds DIR   -> DIR/bmp, DIR/png, DIR/jpeg, DIR/gif, DIR/webp, DIR/kcg
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image_fixtures.h"
#include "kcg_codec.h"

using namespace koromi;

namespace {

// Creates the folder and any missing parents before writing. The temporary stream is closed at the
// end of the statement, which flushes the bytes to the file.
void put(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument count other than one output folder ends with exit code 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  // The 7x5 opaque picture feeds the 24-bit BMP, the RGB PNG and the colour JPEG. The 6x4 alpha
  // picture feeds the RGBA PNG, the WebP file and every .kcg encoding.
  const test::Picture opaque = test::gradient(7, 5, false);
  const test::Picture alpha = test::gradient(6, 4, true);

  for (int bits : {1, 4, 8}) {
    test::BmpSpec s = test::bmp_spec(5, 3, bits);
    // The palette has one entry for each index the depth allows: 2, 16 or 256.
    for (int i = 0; i < (1 << bits); ++i) s.palette.push_back(uint32_t(i * 0x030507));
    // There are 15 indices for the 5x3 picture, and `i % (1 << bits)` keeps each one inside the
    // palette. For 1 bit the pattern is 0,1,0,1,...
    for (int i = 0; i < 15; ++i) s.indices.push_back(uint8_t(i % (1 << bits)));
    put(root / "bmp", "p" + std::to_string(bits) + ".bmp", test::make_bmp(s));
  }
  for (int bits : {24, 32}) {
    test::BmpSpec s = test::bmp_spec(7, 5, bits);
    // The 32-bit file gets its own 7x5 gradient with alpha; the 24-bit file reuses the opaque one.
    s.picture = bits == 32 ? test::gradient(7, 5, true) : opaque;
    put(root / "bmp", "t" + std::to_string(bits) + ".bmp", test::make_bmp(s));
  }

  put(root / "png", "rgb.png", test::make_png(opaque, false));
  put(root / "png", "rgba.png", test::make_png(alpha, true));

  put(root / "jpeg", "rgb.jpg", test::make_rgb_jpeg(opaque, 80));
  // An 8x8 grey picture whose 64 samples all have the value 90.
  put(root / "jpeg", "grey.jpg", test::make_grey_jpeg(8, 8, std::vector<uint8_t>(64, 90)));

  test::GifSpec g;
  // The 5x7 frame sits at (1,1) inside an 8x9 screen, so it fits with a margin on every side.
  // There are 35 indices, one per frame pixel, cycling through the four palette entries.
  g.screen_width = 8, g.screen_height = 9;
  g.left = 1, g.top = 1, g.width = 5, g.height = 7;
  g.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int i = 0; i < 35; ++i) g.indices.push_back(uint8_t(i % 4));
  put(root / "gif", "plain.gif", test::make_gif(g));
  // The second GIF reuses `g`, so its geometry and pixels are the same as plain.gif; only the
  // flags set below differ.
  g.interlaced = true;
  g.transparent_index = 2;
  g.local_palette = true;
  g.later_frames_transparent = {false};
  put(root / "gif", "interlaced.gif", test::make_gif(g));

  put(root / "webp", "lossless.webp", test::make_webp_lossless(alpha));

  // The 6x4 size matches `alpha`. The buffer holds four bytes per element of `alpha.pixels`, so
  // the memcpy below fills it exactly with every pixel.
  kcgtool::Image image{6, 4, std::vector<uint8_t>(alpha.pixels.size() * 4), true};
  std::memcpy(image.bgra.data(), alpha.pixels.data(), image.bgra.size());
  // Each encoding name is parsed into a KcgEncoding, and the encoded file is written under that
  // same name.
  for (const char* e : {"raw", "zlib", "snappy", "webp"}) {
    format::KcgEncoding encoding;
    kcgtool::parse_encoding(e, encoding);
    std::vector<uint8_t> out;
    kcgtool::encode_kcg(image, encoding, kcgtool::kLossless, out);
    put(root / "kcg", std::string(e) + ".kcg", out);
  }
  return 0;
}
