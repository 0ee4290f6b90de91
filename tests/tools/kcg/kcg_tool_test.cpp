// The image tool end to end: PNG in, .kcg in each encoding, PNG out, through the library
// and through the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "format/kcg_frames.h"
#include "kcg_codec.h"

namespace koromi::kcgtool {
namespace {

// The channels are the pixel index n times 7, 13 and 3, wrapped to a byte. Alpha is 0 on every
// fourth pixel and 80 + n otherwise. 80 + n wraps to 0 only at n = 176, 432 and so on, all
// multiples of 4, so the transparent pixels are exactly those with n % 4 == 0.
Image sample(int width, int height) {
  Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4), true};
  for (size_t i = 0; i < image.bgra.size(); i += 4) {
    const size_t n = i / 4;
    image.bgra[i] = uint8_t(n * 7);
    image.bgra[i + 1] = uint8_t(n * 13);
    image.bgra[i + 2] = uint8_t(n * 3);
    image.bgra[i + 3] = n % 4 == 0 ? 0 : uint8_t(80 + n);
    // Transparent pixels get grey 128 because the round trips below compare every byte, including
    // those of invisible pixels.
    if (image.bgra[i + 3] == 0)
      image.bgra[i] = image.bgra[i + 1] = image.bgra[i + 2] = 128;  // as the engine keeps them
  }
  return image;
}

TEST(KcgTool, PngToKcgAndBackInEveryEncoding) {
  const Image original = sample(23, 9);
  std::vector<uint8_t> png;
  // The PNG path must be exact before the .kcg encodings are judged against it.
  ASSERT_TRUE(encode_png(original, png).ok);
  Image from_png;
  ASSERT_TRUE(decode_picture("in.png", png, from_png).ok);
  ASSERT_EQ(from_png.bgra, original.bgra);

  for (const char* name : {"raw", "zlib", "snappy", "webp"}) {
    SCOPED_TRACE(name);
    format::KcgEncoding encoding;
    ASSERT_TRUE(parse_encoding(name, encoding));
    std::vector<uint8_t> kcg;
    // kLossless is passed for every encoding, webp included, so each one must give back the exact
    // bytes checked below.
    ASSERT_TRUE(encode_kcg(from_png, encoding, kLossless, kcg).ok);
    format::KcgHeader header;
    ASSERT_EQ(format::read_kcg_header(kcg, header), format::KcgHeaderStatus::Ok);
    EXPECT_EQ(header.encoding, int(encoding));
    // A 9-row picture is stored in two parts. The upper part takes 5 rows (9 / 2 rounded up) and
    // the lower part 4, so the decoded sizes are 23 x 5 x 4 = 460 and 23 x 4 x 4 = 368 bytes.
    EXPECT_EQ(header.parts[0].decoded_size, 23u * 5 * 4);  // the upper half, rounded up
    EXPECT_EQ(header.parts[1].decoded_size, 23u * 4 * 4);

    Image back;
    Status s = decode_picture("out.kcg", kcg, back);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(back.bgra, original.bgra);
    std::vector<uint8_t> png_again;
    ASSERT_TRUE(encode_png(back, png_again).ok);
    Image final_image;
    // After decoding the .kcg, a second trip through PNG must still land on the original bytes.
    ASSERT_TRUE(decode_picture("again.png", png_again, final_image).ok);
    EXPECT_EQ(final_image.bgra, original.bgra);
  }
}

TEST(KcgTool, LossyWebpStaysClose) {
  Image opaque = sample(16, 16);
  // Alpha is forced to 255 first. At quality 95 only the width and an opaque alpha are required to
  // survive, not the exact colours.
  for (size_t i = 3; i < opaque.bgra.size(); i += 4) opaque.bgra[i] = 255;
  std::vector<uint8_t> kcg;
  ASSERT_TRUE(encode_kcg(opaque, format::KcgEncoding::Webp, 95, kcg).ok);
  Image back;
  ASSERT_TRUE(decode_picture("q.kcg", kcg, back).ok);
  EXPECT_EQ(back.width, 16);
  EXPECT_EQ(back.bgra[3], 255);
}

TEST(KcgTool, RefusesWhatItCannotRead) {
  Image out;
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  // A file that is neither PNG nor .kcg is refused, and the error text names the file.
  Status s = decode_picture("notes.txt", text, out);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("notes.txt"), std::string::npos);
  // A width of 8193 is refused by encode_kcg, and an unknown encoding name is refused by
  // parse_encoding.
  Image too_wide{8193, 1, std::vector<uint8_t>(8193 * 4), true};
  std::vector<uint8_t> kcg;
  EXPECT_FALSE(encode_kcg(too_wide, format::KcgEncoding::Raw, kLossless, kcg).ok);
  format::KcgEncoding e;
  EXPECT_FALSE(parse_encoding("lzma", e));
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(KcgTool, CommandLineRoundTrip) {
  // The random suffix keeps repeated or parallel runs from sharing one folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kcg_tool_test_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const Image original = sample(10, 7);
  std::vector<uint8_t> png;
  ASSERT_TRUE(encode_png(original, png).ok);
  std::ofstream(dir / "in.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  for (const char* encoding : {"raw", "zlib", "snappy", "webp"}) {
    SCOPED_TRACE(encoding);
    // KCG_TOOL is the tool's path, defined where the test is built. std::system returns 0 when the
    // command exits successfully.
    const std::string tool = KCG_TOOL;
    const std::string kcg = (dir / "x.kcg").string(), out = (dir / "out.png").string();
    ASSERT_EQ(
        std::system((tool + " encode --encoding " + encoding + " " + (dir / "in.png").string() + " " + kcg).c_str()),
        0);
    // info must succeed on each encoded file; its printed report is discarded.
    ASSERT_EQ(std::system((tool + " info " + kcg + " > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((tool + " decode " + kcg + " " + out).c_str()), 0);
    Image back;
    ASSERT_TRUE(decode_picture("out.png", read_all(out), back).ok);
    EXPECT_EQ(back.bgra, original.bgra);
  }
  // Frame files: two frames with alpha pictures and the header values given.
  const std::string frm = (dir / "anim.frm").string(), in = (dir / "in.png").string();
  // The frames command takes its options first, then the output file, then one input per frame
  // (here the same PNG twice).
  ASSERT_EQ(
      std::system((std::string(KCG_TOOL) + " frames --alpha --values 1,2,3 " + frm + " " + in + " " + in).c_str()), 0);
  format::FrameFile frames;
  ASSERT_EQ(format::read_frame_file(read_all(frm), frames), format::FrameFileStatus::Ok);
  EXPECT_EQ(frames.frames.size(), 2u);
  EXPECT_EQ(frames.alpha_flag, 1u);
  EXPECT_EQ(frames.values, (std::array<int32_t, 3>{1, 2, 3}));

  // A missing input file must make the tool exit with a non-zero status. Its error text goes to
  // /dev/null.
  EXPECT_NE(std::system((std::string(KCG_TOOL) + " encode " + (dir / "missing.png").string() + " " +
                         (dir / "y.kcg").string() + " 2> /dev/null")
                            .c_str()),
            0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace koromi::kcgtool
